// Playlist, manifest and timerange parsers and segment-name resolution.
#include "file/hls_parse.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "qvutil/file.h"
#include "qvutil/text.h"
#include "runtime/json_doc.h"

namespace qv_hls {
namespace {

// Reads the text of media playlists and JSON manifests into entries, and turns the names in those
// entries into paths or addresses that can be opened. ParsePlaylist goes line by line and
// ParseManifest walks a flat token array; both empty the caller's result before filling it. Names
// are left unresolved by the parsers: a caller makes one NameBase per list with MakeNameBase, then
// passes each name through ResolveSegmentName. For network lists that leads to ResolveReference,
// which splits, merges and rebuilds addresses. The helpers work on string views, so the text
// behind them must outlive the call, and no state is kept between calls.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A decimal u64 that is the whole of s (no sign, no base prefix: HLS
// numbers are decimal, so "0100" is one hundred).
bool ParseDecimal(std::string_view s, uint64_t* out) {
  // Digits must reach the end of s: "12x" fails on the end test, and a number above the u64 range
  // fails on ec.
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, 10);
  return ec == std::errc() && end == s.data() + s.size();
}

// "#EXT-X-BYTERANGE:<n>[@<o>]".
bool ParseByteRange(std::string_view value, uint64_t* length, bool* has_offset, uint64_t* offset) {
  // "1000@500" gives length 1000 and offset 500. With no '@', find returns npos and substr(0,
  // npos) is the whole value.
  size_t at = value.find('@');
  *has_offset = at != std::string_view::npos;
  if (!ParseDecimal(Trim(value.substr(0, at)), length)) return false;
  // Without '@' the offset is left untouched, and ParsePlaylist works it out from the previous
  // entry.
  return !*has_offset || ParseDecimal(Trim(value.substr(at + 1)), offset);
}

double ParseDuration(std::string_view value) {
  // The title after the comma is dropped: "9.009,Intro" leaves "9.009".
  value = Trim(value.substr(0, value.find(',')));
  double d = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
  (void)end;
  // from_chars also accepts "inf" and "nan", so a finite test is needed before the value may be
  // used as seconds. An unreadable duration becomes 0 and does not reject the segment.
  if (ec != std::errc() || !std::isfinite(d) || d < 0) return 0;
  return d;
}

// ---- JSON ----

// Index just past the subtree of token i. Every token's children are
// counted in its size (an object's keys, a key's value), so a running count
// of pending tokens finds the end without recursion.
int SkipSubtree(const std::vector<jsmntok_t>& t, int i) {
  const int n = static_cast<int>(t.size());
  // Each token settles one pending place and adds its children. For {"a":1} the sizes are 1, 1, 0,
  // so pending goes 1, 1, 0 and the result is i + 3.
  long pending = 1;
  while (pending > 0 && i < n) {
    pending += t[static_cast<size_t>(i)].size;
    --pending;
    ++i;
  }
  return i;
}

std::string_view TokenText(std::string_view text, const jsmntok_t& t) {
  // The offsets are signed, so they are checked before the casts to size_t; a token that does not
  // fit the text reads as empty.
  if (t.start < 0 || t.end < t.start || static_cast<size_t>(t.end) > text.size()) return {};
  return text.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.end - t.start));
}

// Seconds with an optional ":<nanoseconds>" part, as TAMS writes them.
bool ParseTimestamp(std::string_view s, double* out) {
  uint64_t secs = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), secs, 10);
  if (ec != std::errc()) return false;
  double v = static_cast<double>(secs);
  // The part after ':' is a count of nanoseconds, not a decimal fraction: "10:500000000" is 10.5,
  // while "10:5" is 10.000000005.
  if (end < s.data() + s.size() && *end == ':') {
    uint64_t ns = 0;
    const char* p = end + 1;
    auto [nend, nec] = std::from_chars(p, s.data() + s.size(), ns, 10);
    // More than nine digits would be a second or more, so such a part is ignored and the whole
    // seconds still count.
    if (nec == std::errc() && nend - p <= 9) v += static_cast<double>(ns) / 1e9;
  }
  *out = v;
  return true;
}

// ---- RFC 3986 ----

struct UriParts {
  // The flags tell an absent part from an empty one: "a?" has a query of length 0 and "a" has
  // none, and resolution treats the two differently.
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
  std::string_view scheme, authority, path, query, fragment;
};

bool ValidScheme(std::string_view s) {
  // The cast matters: isalpha and isalnum are undefined for negative char values, which bytes
  // above 127 can be.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// The split of RFC 3986 appendix B, with the scheme's own syntax checked.
UriParts SplitUri(std::string_view s) {
  UriParts u;
  size_t colon = s.find(':');
  size_t stop = s.find_first_of("/?#");
  // A colon after the first '/', '?' or '#' belongs to a later part, so "a/b:c" is all path and
  // has no scheme.
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop) &&
      ValidScheme(s.substr(0, colon))) {
    u.has_scheme = true;
    u.scheme = s.substr(0, colon);
    s.remove_prefix(colon + 1);
  }
  if (StartsWith(s, "//")) {
    s.remove_prefix(2);
    // The authority runs to the next delimiter or to the end: "//host?x" gives authority "host",
    // an empty path and query "x".
    size_t end = s.find_first_of("/?#");
    u.has_authority = true;
    u.authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  // The fragment is cut off before the query is looked for, because a fragment may contain '?':
  // "p#a?b" has fragment "a?b" and no query.
  size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  size_t q = s.find('?');
  if (q != std::string_view::npos) {
    u.has_query = true;
    u.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  u.path = s;
  return u;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  // Each turn either drops a dot segment from in or moves one segment to out, so in shrinks until
  // it is empty. "/a/b/../c" builds "/a/b", the "/../" step cuts it to "/a", and "/c" then gives
  // "/a/c".
  std::string out;
  while (!in.empty()) {
    if (StartsWith(in, "../")) {
      in.remove_prefix(3);
    } else if (StartsWith(in, "./")) {
      in.remove_prefix(2);
    } else if (StartsWith(in, "/./")) {
      // Only two of the three characters go, so the slash that starts the next segment stays:
      // "/./x" becomes "/x".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (StartsWith(in, "/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Takes back the last segment with its slash. With nothing in out there is nothing to
      // remove, so "/../x" ends as "/x" and cannot climb above the root.
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts at 1 so that a leading '/' stays with its own segment.
      size_t next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view() : in.substr(next);
    }
  }
  return out;
}

std::string Recompose(std::string_view scheme, bool has_authority, std::string_view authority, std::string_view path,
                      bool has_query, std::string_view query, const UriParts& ref) {
  std::string r;
  r.append(scheme).push_back(':');
  if (has_authority) r.append("//").append(authority);
  r.append(path);
  if (has_query) r.append("?").append(query);
  // The fragment comes from the reference in every case; one on the base address is never carried
  // over.
  if (ref.has_fragment) r.append("#").append(ref.fragment);
  return r;
}

}  // namespace

bool ParsePlaylist(std::string_view text, PlaylistResult* out) {
  out->entries.clear();
  out->bad_ranges = 0;
  bool first = true;
  // These describe the segment being collected and live across lines until a URI line uses and
  // clears them.
  bool have_inf = false, have_range = false, range_ok = true, range_has_offset = false;
  double duration = 0;
  uint64_t range_length = 0, range_offset = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (first) {
      first = false;
      // Tested before trimming, so a blank ahead of the tag makes the list invalid, while text
      // after the tag is accepted.
      if (!StartsWith(line, "#EXTM3U")) return false;
      continue;
    }
    line = Trim(line);
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (StartsWith(line, "#EXTINF:")) {
        have_inf = true;
        // 8 is the length of "#EXTINF:", as 17 below is that of "#EXT-X-BYTERANGE:".
        duration = ParseDuration(line.substr(8));
      } else if (StartsWith(line, "#EXT-X-BYTERANGE:")) {
        have_range = true;
        range_ok = ParseByteRange(line.substr(17), &range_length, &range_has_offset, &range_offset);
      }
      // Other tags and comments change nothing, so they may stand between #EXTINF and its URI
      // line.
      continue;
    }
    if (have_inf) {
      PlaylistEntry e;
      e.name = std::string(line);
      e.duration = duration;
      bool keep = true;
      if (have_range) {
        // Without '@' a sub-range follows the previous one of the same file.
        if (range_ok && !range_has_offset) {
          // After "1000@0" a plain "500" for the same name starts at 1000. A different name, or a
          // previous entry without a range, starts at 0. The sum cannot overflow because kept
          // entries have passed the test below.
          range_offset = 0;
          if (!out->entries.empty()) {
            const PlaylistEntry& prev = out->entries.back();
            if (prev.ranged && prev.name == e.name) range_offset = prev.range_offset + prev.range_length;
          }
        }
        // range_ok comes first because the numbers may be left over from an earlier line when
        // parsing failed. The last test ensures that offset plus length fits in 64 bits.
        keep = range_ok && range_length > 0 && range_offset <= UINT64_MAX - range_length;
        e.ranged = true;
        e.range_length = range_length;
        e.range_offset = range_offset;
      }
      if (keep)
        out->entries.push_back(std::move(e));
      else
        ++out->bad_ranges;
    }
    // Cleared after every URI line, even one without #EXTINF, so a range cannot leak into a later
    // segment.
    have_inf = have_range = false;
    range_ok = true;
  }
  return true;
}

bool ParseManifest(std::string_view text, std::vector<ManifestEntry>* out) {
  out->clear();
  if (text.size() > kMaxListBytes) return false;
  jsmn_parser p;
  jsmn_init(&p);
  // With a null token array jsmn only counts the tokens needed. The parser keeps its position, so
  // it is initialised again before the real pass.
  int n = jsmn_parse(&p, text.data(), text.size(), nullptr, 0);
  if (n <= 0) return false;
  // Sized to this document: a second parse into a smaller array would stop
  // with JSMN_ERROR_NOMEM part way.
  std::vector<jsmntok_t> t(static_cast<size_t>(n));
  jsmn_init(&p);
  n = jsmn_parse(&p, text.data(), text.size(), t.data(), static_cast<unsigned>(t.size()));
  if (n <= 0 || t[0].type != JSMN_ARRAY) return false;
  t.resize(static_cast<size_t>(n));
  std::string key, value;
  // Token 0 is the array itself; its first element is token 1.
  int i = 1;
  for (int element = 0; element < t[0].size && i < n; ++element) {
    const int end = SkipSubtree(t, i);
    if (t[static_cast<size_t>(i)].type == JSMN_OBJECT) {
      ManifestEntry e;
      // A flat scan over the element's tokens reaches nested objects without recursion. For
      // [{"url":"a"}] the object is token 1, end is 4, and k = 2 pairs the key with its value at
      // 3.
      for (int k = i + 1; k + 1 < end; ++k) {
        const jsmntok_t& kt = t[static_cast<size_t>(k)];
        const jsmntok_t& vt = t[static_cast<size_t>(k + 1)];
        // Keys are the strings that own a value; values of other keys that
        // happen to read "url" are not keys.
        if (kt.type != JSMN_STRING || kt.size != 1 || vt.type != JSMN_STRING) continue;
        if (!qv_json::DecodeJsonString(TokenText(text, kt), &key)) continue;
        const bool address = key == "url" || key == "s3_uri";
        const bool timerange = key == "timerange";
        if (!address && !timerange) continue;
        if (!qv_json::DecodeJsonString(TokenText(text, vt), &value)) continue;
        if (address) {
          e.addresses.push_back(value);
        } else if (!e.has_timerange) {
          // The flag stays false when the value does not parse, so a later "timerange" in the same
          // element can still supply the time.
          e.has_timerange = ParseTimeRange(value, &e.start, &e.length);
        }
        ++k;  // the value is no key
      }
      // Objects without an address are dropped, so entries need not line up with array elements.
      if (!e.addresses.empty()) out->push_back(std::move(e));
    }
    // Jumps to the next element whatever the type of this one, which keeps i on element starts.
    i = end;
  }
  return true;
}

bool ParseTimeRange(std::string_view text, double* start, double* length) {
  if (text.empty() || text.size() > 255) return false;
  // Everything from the closing bracket on is ignored. "[10:0_12:500000000)" gives start 10 and
  // length 2.5; the bracket kind does not change the result.
  size_t close = text.find_first_of("])");
  text = text.substr(0, close);
  size_t us = text.find('_');
  if (us == std::string_view::npos) return false;
  std::string_view a = text.substr(0, us), b = text.substr(us + 1);
  while (!a.empty() && (a.front() == '[' || a.front() == '(' || a.front() == ' ')) a.remove_prefix(1);
  while (!b.empty() && b.front() == ' ') b.remove_prefix(1);
  double s = 0, e = 0;
  // The outputs are written only after all checks pass. Equal ends are allowed and give length 0.
  if (!ParseTimestamp(a, &s) || !ParseTimestamp(b, &e) || e < s) return false;
  *start = s;
  *length = e - s;
  return true;
}

std::string ResolveReference(std::string_view base_text, std::string_view ref_text) {
  const UriParts base = SplitUri(base_text);
  const UriParts ref = SplitUri(ref_text);
  if (ref.has_scheme) {
    return Recompose(ref.scheme, ref.has_authority, ref.authority, RemoveDotSegments(ref.path), ref.has_query,
                     ref.query, ref);
  }
  if (ref.has_authority) {
    return Recompose(base.scheme, true, ref.authority, RemoveDotSegments(ref.path), ref.has_query, ref.query, ref);
  }
  // An empty path refers to the base document itself: "?k=2" replaces the query, and "#x" alone
  // keeps the base query.
  if (ref.path.empty()) {
    return Recompose(base.scheme, base.has_authority, base.authority, base.path, ref.has_query || base.has_query,
                     ref.has_query ? ref.query : base.query, ref);
  }
  std::string path;
  if (ref.path[0] == '/') {
    path = RemoveDotSegments(ref.path);
  } else {
    // RFC 3986 section 5.2.3.
    std::string merged;
    if (base.has_authority && base.path.empty()) {
      merged = "/";
      merged.append(ref.path);
    } else {
      size_t slash = base.path.rfind('/');
      // Drops the last segment of the base: "/a/list.m3u8" and "seg.ts" merge to "/a/seg.ts".
      if (slash != std::string_view::npos) merged.assign(base.path.substr(0, slash + 1));
      merged.append(ref.path);
    }
    path = RemoveDotSegments(merged);
  }
  return Recompose(base.scheme, base.has_authority, base.authority, path, ref.has_query, ref.query, ref);
}

NameBase MakeNameBase(const char* list_path) {
  NameBase b;
  b.network = qvOSIsNetworkFile(list_path);
  std::string_view p(list_path);
  if (b.network) {
    // The whole address is kept, list name included, since ResolveReference drops the last segment
    // itself and may need the query.
    b.base.assign(p);
  } else {
    size_t sep = p.find_last_of("/\\");
    // "dir/list.m3u8" gives "dir/"; a bare file name leaves the base empty, so names stay relative
    // to the working directory.
    if (sep != std::string_view::npos) b.base.assign(p.substr(0, sep + 1));
  }
  return b;
}

bool ResolveSegmentName(const NameBase& base, std::string_view name, std::string* out) {
  // A NUL would end the name early wherever it is passed on as a C string, so a shorter name than
  // the one given would be used.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (base.network) {
    *out = ResolveReference(base.base, name);
    // A list fetched from the network names network objects only: a
    // "file:", "mem:" or drive-letter name there must not reach local files.
    return qvOSIsNetworkFile(out->c_str());
  }
  // Local lists: folder-relative unless the name is rooted ('/' or '\'),
  // has a drive letter, or has a scheme of its own (an address).
  const bool rooted = name[0] == '/' || name[0] == '\\';
  // The second character alone decides, so "C:x" is taken as it stands and the list's folder is
  // not put in front.
  const bool drive = name.size() >= 2 && name[1] == ':';
  const UriParts u = SplitUri(name);
  if (rooted || drive || qvOSIsNetworkSource(std::string(name).c_str()) || (u.has_scheme && u.scheme.size() > 1)) {
    out->assign(name);
  } else {
    *out = base.base;
    out->append(name);
  }
  return true;
}

}  // namespace qv_hls
