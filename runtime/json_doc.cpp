// JSON documents tokenised with jsmn, escapes decoded.
#include "runtime/json_doc.h"

namespace qv_json {

namespace {

// Turns JSON text into a flat jsmn token array and answers questions about tokens by index. Parse
// fills the array and accepts the text only when it is one object or array, with nothing but
// blanks after it. Raw, Text, StringEquals and Skip then work on that array and on the caller's
// text, which is viewed and not copied. Escapes are decoded to UTF-8 on demand, so Raw still
// returns them undecoded.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits after "\u" at raw[at].
bool ReadUnit(std::string_view raw, size_t at, uint32_t* unit) {
  if (at + 4 > raw.size()) return false;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int h = HexValue(raw[at + k]);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  *unit = v;
  return true;
}

char SimpleEscape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      // Zero can stand for an unknown escape because none of the accepted letters decodes to a
      // zero byte.
      return 0;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// The lead byte takes the top bits and each following byte six more: 20AC hex becomes E2 82 AC.
// Surrogates and values above 10FFFF are not filtered here, so callers must pass a valid code
// point.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool ParseUnsigned(std::string_view text, size_t max_digits, uint64_t max, uint64_t* out) {
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
  // wrap and max needs only one test at the end. Leading zeros count as digits.
  if (text.empty() || text.size() > max_digits || max_digits > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool DecodeJsonString(std::string_view raw, std::string* out) {
  out->clear();
  out->reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out->push_back(raw[i]);
      continue;
    }
    if (i + 1 >= raw.size()) return false;
    const char e = raw[++i];
    if (e != 'u') {
      const char plain = SimpleEscape(e);
      if (plain == 0) return false;
      out->push_back(plain);
      continue;
    }
    uint32_t cp = 0;
    if (!ReadUnit(raw, i + 1, &cp)) return false;
    // i was on the u; this puts it on the last hex digit, and the loop's own increment steps past
    // that.
    i += 4;
    // A low surrogate seen here has no high one before it, since the branch below consumes both
    // halves of a pair.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate must be followed by "\u" and a low one.
      uint32_t low = 0;
      if (i + 2 >= raw.size() || raw[i + 1] != '\\' || raw[i + 2] != 'u' || !ReadUnit(raw, i + 3, &low) ||
          low < 0xDC00 || low > 0xDFFF)
        return false;
      i += 6;
      // Each half carries ten bits. In hex, D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(cp, out);
  }
  return true;
}

JsonDoc::Status JsonDoc::Parse(std::string_view text, size_t max_tokens) {
  text_ = text;
  tokens_.clear();
  jsmn_parser parser;
  jsmn_init(&parser);
  int n = 0;
  if (max_tokens == 0) {
    // With a null token array jsmn only counts. The pass leaves the parser at the end of the text,
    // hence the second jsmn_init before the real one.
    n = jsmn_parse(&parser, text.data(), text.size(), nullptr, 0);
    if (n <= 0) return Status::kNotJson;
    tokens_.resize(static_cast<size_t>(n));
    jsmn_init(&parser);
  } else {
    tokens_.resize(max_tokens);
  }
  n = jsmn_parse(&parser, text.data(), text.size(), tokens_.data(), static_cast<unsigned>(tokens_.size()));
  if (n == JSMN_ERROR_NOMEM) {
    tokens_.clear();
    return Status::kTooLarge;
  }
  if (n <= 0) {
    tokens_.clear();
    return Status::kNotJson;
  }
  tokens_.resize(static_cast<size_t>(n));
  // jsmn reads loosely: an HTML page or a bare word comes out as primitives.
  // A document is one object or array and nothing but blanks after it.
  const jsmntok_t& root = tokens_[0];
  size_t end = static_cast<size_t>(root.end);
  while (end < text.size() && IsBlank(text[end])) ++end;
  // Skip(0) adds up the token sizes and must end exactly at the token count, so tokens outside the
  // root are refused too.
  if ((root.type != JSMN_OBJECT && root.type != JSMN_ARRAY) || end != text.size() || Skip(0) != n) {
    // With no tokens left Valid refuses every index, so a failed parse reads as an empty document.
    tokens_.clear();
    return Status::kNotJson;
  }
  return Status::kOk;
}

std::string_view JsonDoc::Raw(int i) const {
  if (!Valid(i)) return {};
  const jsmntok_t& t = token(i);
  if (t.start < 0 || t.end < t.start || static_cast<size_t>(t.end) > text_.size()) return {};
  return text_.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.end - t.start));
}

bool JsonDoc::Text(int i, std::string* out) const {
  // This happens before the token is read, so out must not be the string that holds the document.
  out->clear();
  if (!Valid(i)) return false;
  if (token(i).type == JSMN_STRING) {
    if (DecodeJsonString(Raw(i), out)) return true;
    // A failed decode leaves the part before the bad escape in out.
    out->clear();
    return false;
  }
  out->assign(Raw(i));
  return true;
}

bool JsonDoc::StringEquals(int i, std::string_view s) const {
  if (!IsString(i)) return false;
  const std::string_view raw = Raw(i);
  if (raw.find('\\') == std::string_view::npos) return raw == s;
  std::string decoded;
  return DecodeJsonString(raw, &decoded) && decoded == s;
}

int JsonDoc::Skip(int i) const {
  // Moving on by one even here lets a loop that steps with Skip keep advancing.
  if (!Valid(i)) return i + 1;
  // Every token of a container follows it, nested ones included; count the
  // children still owed.
  int owed = 1;
  int k = i;
  while (owed > 0 && k < count()) {
    const jsmntok_t& t = token(k);
    --owed;
    // For {"a":[1,2]} owed runs 1, 1, 1, 2, 1, 0 and the result is 5. The count() bound ends the
    // walk if sizes promise more tokens than exist.
    owed += t.size;
    ++k;
  }
  return k;
}

}  // namespace qv_json
