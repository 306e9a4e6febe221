// Redaction of web addresses for log lines.
//
// Each blank-separated word of the text is treated as an address: the user
// and password before its host are hidden, and so is the value of every
// parameter of its query and of its fragment whose name is a known secret
// (OAuth2 hands tokens over in the fragment). A password may hold "/", "?"
// or "#" when its writer did not encode it (S3 secret keys hold "/"), so a
// colon before the first "/" of the authority makes the scan look further
// for the "@" that ends the user part, unless what follows the colon is a
// port number.
#include "diag/redact.h"

#include <algorithm>
#include <cstring>

#include "runtime/json_dump.h"

namespace qv_diag {

namespace {

constexpr const char* kRedacted = kRedactedMark;

constexpr std::string_view kSensitiveKeys[] = {
    "access_token", "awsaccesskeyid", "credential", "password", "secret", "sig", "signature", "token",
    "x-amz-credential", "x-amz-security-token", "x-amz-signature",
    // Google signed addresses, OAuth2 client and token parameters, API keys.
    "x-goog-signature", "x-goog-credential", "client_secret", "refresh_token", "id_token", "code", "key", "api_key",
    "apikey", "x-api-key"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name lower-cased with its %XX escapes decoded, so "X%2DAmz%2DSignature"
// is seen as the signature it is.
std::string NormalisedKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '%' && i + 2 < key.size()) {
      int hi = HexValue(key[i + 1]), lo = HexValue(key[i + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        i += 2;
      }
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out += c;
  }
  return out;
}

size_t FindFirstOf(std::string_view s, size_t from, const char* set) {
  size_t p = s.find_first_of(set, from);
  return p == std::string_view::npos ? s.size() : p;
}

// Index of the last '@' in [from, to), or npos.
size_t LastAt(std::string_view s, size_t from, size_t to) {
  for (size_t i = to; i > from; --i)
    if (s[i - 1] == '@') return i - 1;
  return std::string_view::npos;
}

// Where the user part of the address in word ends (its '@'), or npos.
size_t UserPartEnd(std::string_view word, size_t authority) {
  size_t end = FindFirstOf(word, authority, "/?#");
  size_t at = LastAt(word, authority, end);
  if (at != std::string_view::npos) return at;
  size_t colon = word.find(':', authority);
  if (colon == std::string_view::npos || colon >= end) return std::string_view::npos;
  bool port = colon + 1 < end;
  for (size_t i = colon + 1; i < end && port; ++i) port = word[i] >= '0' && word[i] <= '9';
  // "host:8080/path@x": only the path up to the query is looked at.
  size_t limit = port ? FindFirstOf(word, authority, "?#") : word.size();
  return LastAt(word, authority, limit);
}

// Appends word with its parameters' secret values replaced; the scan starts
// at the first '?' or '#' at or after from.
void AppendParameters(std::string& out, std::string_view word, size_t from) {
  size_t i = FindFirstOf(word, from, "?#");
  out.append(word.substr(0, i));
  while (i < word.size()) {
    out += word[i];  // '?', '&' or '#'
    size_t key = i + 1;
    size_t end = FindFirstOf(word, key, "&#?");
    size_t eq = word.find('=', key);
    if (eq != std::string_view::npos && eq < end && IsSensitiveQueryKey(NormalisedKey(word.substr(key, eq - key)))) {
      // A secret may hold '#' or '?' unencoded: it runs to the next '&'.
      size_t value_end = FindFirstOf(word, eq + 1, "&");
      out.append(word.substr(key, eq + 1 - key));
      out += kRedacted;
      i = value_end;
    } else {
      out.append(word.substr(key, end - key));
      i = end;
    }
  }
}

void AppendRedactedWord(std::string& out, std::string_view word) {
  size_t scheme = word.size() >= 3 ? word.find("://") : std::string_view::npos;
  if (scheme == std::string_view::npos) {
    AppendParameters(out, word, 0);
    return;
  }
  size_t authority = scheme + 3;
  size_t at = UserPartEnd(word, authority);
  if (at == std::string_view::npos) {
    AppendParameters(out, word, authority);
    return;
  }
  out.append(word.substr(0, authority));
  out += kRedacted;
  std::string_view rest = word.substr(at);
  AppendParameters(out, rest, 0);
}

std::string RedactForJson(const std::string& url) { return RedactUrlForLog(url.c_str()); }

// jsmn_dump prints string tokens that look like addresses through this
// redactor; it is installed when the library is loaded.
__attribute__((constructor)) void InstallJsonRedactor() { qv_json::SetUrlRedactor(&RedactForJson); }

}  // namespace

bool IsSensitiveQueryKey(std::string_view lower_key) {
  for (std::string_view k : kSensitiveKeys)
    if (k == lower_key) return true;
  return false;
}

std::string RedactUrlForLog(const char* text) {
  if (text == nullptr) return "<null>";
  std::string_view s(text);
  std::string out;
  out.reserve(s.size() + 32);
  size_t i = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      out += s[i++];
      continue;
    }
    size_t end = i;
    while (end < s.size() && !IsBlank(s[end])) ++end;
    AppendRedactedWord(out, s.substr(i, end - i));
    i = end;
  }
  return out;
}

std::string RedactPeerTextForLog(std::string_view text, const std::vector<std::string_view>& secrets,
                                 size_t max_bytes) {
  // The longest first: a secret that holds a shorter one is hidden whole.
  std::vector<std::string_view> order;
  for (std::string_view secret : secrets)
    if (!secret.empty()) order.push_back(secret);
  std::sort(order.begin(), order.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string hidden(text);
  for (std::string_view secret : order) {
    std::string next;
    size_t from = 0;
    for (size_t at = hidden.find(secret); at != std::string::npos; at = hidden.find(secret, from)) {
      next.append(hidden, from, at - from);
      next += kRedacted;
      from = at + secret.size();
    }
    next.append(hidden, from, std::string::npos);
    hidden.swap(next);
  }
  for (char& c : hidden)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::string out = RedactUrlForLog(hidden.c_str());
  if (out.size() > max_bytes) {
    constexpr std::string_view kCut = "...";
    size_t keep = max_bytes > kCut.size() ? max_bytes - kCut.size() : 0;
    // Back to the start of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
    out += kCut.substr(0, std::min(kCut.size(), max_bytes));
  }
  return out;
}

}  // namespace qv_diag
