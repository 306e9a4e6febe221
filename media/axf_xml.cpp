// The AXF reader's XML tokenizer and lookups.
#include "media/axf_xml.h"

#include <cstring>
#include <deque>
#include <unordered_map>

namespace axf {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Same-name nesting deeper than this is counted but not remembered: such a
// document is hostile, and its innermost elements are not worth memory.
constexpr size_t kMaxElementDepth = 4096;
constexpr size_t kLinearAttributes = 8;

// Library-private element type: keeps the container's code out of the
// shared library's exported names.
struct OpenTag {
  size_t text_start;
};

}  // namespace

std::string_view XmlLocalName(std::string_view name) {
  size_t c = name.find(':');
  return c == std::string_view::npos ? name : name.substr(c + 1);
}

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = Lower(c);
  return s;
}

bool XmlNameIs(std::string_view token_name, std::string_view lower_name) {
  if (token_name.size() != lower_name.size()) return false;
  for (size_t i = 0; i < token_name.size(); i++)
    if (Lower(token_name[i]) != lower_name[i]) return false;
  return true;
}

std::string XmlDecodeEntities(std::string_view t) {
  if (t.find('&') == std::string_view::npos) return std::string(t);
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '&') {
      bool done = false;
      for (const auto& e : kEntities) {
        size_t n = std::strlen(e.entity);
        if (t.compare(i, n, e.entity) == 0) {
          out += e.c;
          i += n;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += t[i++];
  }
  return out;
}

bool XmlNextToken(std::string_view doc, size_t* pos, XmlToken* tok) {
  for (;;) {
    *tok = XmlToken{};
    size_t lt = doc.find('<', *pos);
    if (lt == std::string_view::npos) return false;
    if (doc.compare(lt, 4, "<!--") == 0) {
      size_t e = doc.find("-->", lt + 4);
      if (e == std::string_view::npos) return false;
      *pos = e + 3;
      continue;
    }
    if (lt + 1 < doc.size() && doc[lt + 1] == '?') {
      size_t e = doc.find("?>", lt + 2);
      if (e == std::string_view::npos) return false;
      *pos = e + 2;
      continue;
    }
    if (doc.compare(lt, 9, "<![CDATA[") == 0) {
      size_t e = doc.find("]]>", lt + 9);
      if (e == std::string_view::npos) return false;
      *pos = e + 3;
      continue;
    }
    size_t gt = lt + 1;
    char quote = 0;
    for (; gt < doc.size(); gt++) {
      char c = doc[gt];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (gt >= doc.size()) return false;
    *pos = gt + 1;
    std::string_view text = doc.substr(lt + 1, gt - lt - 1);
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) i++;
    if (i == text.size() || text[i] == '!') continue;
    if (text[i] == '/') {
      tok->end_tag = true;
      i++;
      while (i < text.size() && IsSpace(text[i])) i++;
    }
    size_t ns = i;
    while (i < text.size() && !IsSpace(text[i]) && text[i] != '/') i++;
    if (i == ns) continue;
    tok->name = XmlLocalName(text.substr(ns, i - ns));
    tok->begin = lt;
    tok->end = gt + 1;
    if (tok->end_tag) return true;
    size_t last = text.size();
    while (last > 0 && IsSpace(text[last - 1])) last--;
    tok->empty_element = last > i && text[last - 1] == '/';
    std::unordered_map<std::string, size_t> index;
    while (i < text.size()) {
      while (i < text.size() && (IsSpace(text[i]) || text[i] == '/')) i++;
      if (i >= text.size()) break;
      size_t an = i;
      while (i < text.size() && text[i] != '=' && !IsSpace(text[i]) && text[i] != '/') i++;
      if (i == an) break;  // "=" where a name should begin
      std::string key = LowerCase(XmlLocalName(text.substr(an, i - an)));
      size_t j = i;
      while (j < text.size() && IsSpace(text[j])) j++;
      std::string value;
      if (j < text.size() && text[j] == '=') {
        j++;
        while (j < text.size() && IsSpace(text[j])) j++;
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
          char q = text[j++];
          size_t vs = j;
          while (j < text.size() && text[j] != q) j++;
          value = XmlDecodeEntities(text.substr(vs, j - vs));
          if (j < text.size()) j++;
        } else {
          size_t vs = j;
          while (j < text.size() && !IsSpace(text[j]) && text[j] != '/') j++;
          value = XmlDecodeEntities(text.substr(vs, j - vs));
        }
        i = j;
      }
      // A repeated attribute keeps its first place and takes the last value.
      // Past a few attributes an index finds the repeats, so a tag with a
      // great many of them costs linear time.
      auto& list = tok->attributes;
      size_t found = list.size();
      if (index.empty() && list.size() < kLinearAttributes) {
        for (size_t k = 0; k < list.size(); k++)
          if (list[k].first == key) {
            found = k;
            break;
          }
      } else {
        if (index.empty())
          for (size_t k = 0; k < list.size(); k++) index.emplace(list[k].first, k);
        auto [it, added] = index.emplace(key, list.size());
        if (!added) found = it->second;
      }
      if (found < list.size())
        list[found].second = std::move(value);
      else
        list.emplace_back(std::move(key), std::move(value));
    }
    return true;
  }
}

bool XmlFindTag(std::string_view doc, std::string_view name, XmlToken* tok) {
  std::string lower = LowerCase(name);
  size_t pos = 0;
  while (XmlNextToken(doc, &pos, tok))
    if (!tok->end_tag && XmlNameIs(tok->name, lower)) return true;
  return false;
}

std::string XmlAttribute(const XmlToken& t, std::string_view name) {
  for (const auto& [k, v] : t.attributes)
    if (XmlNameIs(name, k)) return v;  // stored names are lower case already
  return {};
}

// Each start tag of the name is matched with the end tag that brings the
// nesting back to its level; the earliest start tag that is matched wins.
// Only the innermost kMaxElementDepth unmatched start tags are remembered;
// should an older, forgotten one be matched, the text is unknown (empty).
std::string XmlElementText(std::string_view doc, std::string_view name) {
  std::string lower = LowerCase(name);
  std::deque<OpenTag> open;  // text starts of unmatched start tags, innermost last
  size_t forgotten = 0;
  bool lost_match = false;
  size_t best_start = std::string_view::npos, best_end = 0;
  size_t pos = 0;
  XmlToken t;
  while (XmlNextToken(doc, &pos, &t)) {
    if (!XmlNameIs(t.name, lower)) continue;
    if (!t.end_tag) {
      if (t.empty_element) continue;
      open.push_back(OpenTag{t.end});
      if (open.size() > kMaxElementDepth) {
        open.pop_front();
        forgotten++;
      }
      continue;
    }
    if (open.empty()) {
      if (forgotten) {
        forgotten--;
        lost_match = true;
        break;
      }
      continue;
    }
    size_t start = open.back().text_start;
    open.pop_back();
    if (start < best_start) {
      best_start = start;
      best_end = t.begin;
    }
    if (open.empty() && !forgotten) break;  // every earlier start tag is matched: none can start sooner
  }
  if (lost_match || best_start == std::string_view::npos) return {};
  return XmlDecodeEntities(doc.substr(best_start, best_end - best_start));
}

namespace {

// Base 10 after leading white space and one sign, up to the first non-digit;
// false when no digit is read or the magnitude passes the sign's limit.
bool ReadDecimal(std::string_view t, uint64_t limit_plus, uint64_t limit_minus, bool* neg, uint64_t* magnitude) {
  size_t i = 0;
  while (i < t.size() && IsSpace(t[i])) i++;
  *neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) *neg = t[i++] == '-';
  const uint64_t limit = *neg ? limit_minus : limit_plus;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++, digits++) {
    uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  *magnitude = v;
  return digits > 0;
}

}  // namespace

int64_t ParseI64(std::string_view t, int64_t def) {
  bool neg;
  uint64_t v;
  if (!ReadDecimal(t, (uint64_t{1} << 63) - 1, uint64_t{1} << 63, &neg, &v)) return def;
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// A leading "-" negates modulo 2^64, so minus one reads as 2^64 - 1.
uint64_t ParseU64(std::string_view t, uint64_t def) {
  bool neg;
  uint64_t v;
  if (!ReadDecimal(t, UINT64_MAX, UINT64_MAX, &neg, &v)) return def;
  return neg ? 0 - v : v;
}

std::string PathLastPart(std::string_view path) {
  if (path.empty()) return {};
  if (path == "/") return "/";
  size_t s = path.rfind('/');
  return std::string(s == std::string_view::npos ? path : path.substr(s + 1));
}

std::string JoinPath(std::string_view parent, std::string_view name, bool root) {
  if (root) return "/";
  if (!name.empty() && name != "/") {
    std::string p = parent.empty() || parent == "/" ? std::string() : std::string(parent);
    p += '/';
    p += name;
    return p;
  }
  return parent.empty() ? "/" : std::string(parent);
}

std::string_view CutUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // Back off while the first byte left out continues a sequence: that
  // sequence would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

}  // namespace axf
