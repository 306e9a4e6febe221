// Cloud Storage listing pages: the JSON interface's objects list of one
// folder level and its result.
#include <new>
#include <vector>

#include "cloud/gcs/gcs_paths.h"
#include "cloud/listing_page.h"
#include "cloud/listing_xml.h"
#include "cloud/transfer.h"
#include "qvutil/diag.h"
#include "qvutil/text.h"  // the library's own jsmn
#include "runtime/json_doc.h"

namespace qv_cloud {

namespace {

using Tokens = std::vector<jsmntok_t>;

// The index after the token at i and everything inside it (a key's size is
// 1, its value).
size_t SkipValue(const Tokens& t, size_t i) {
  // pending counts the tokens still to pass: each one adds its children and takes itself away. For
  // the pair "size":"5" the key (size 1) leaves pending at 1 and the value (size 0) brings it to
  // 0, so the result is i + 2. Started at a key, the walk thus passes the whole pair, however deep
  // the value nests.
  size_t pending = 1;
  while (pending > 0 && i < t.size()) {
    pending += static_cast<size_t>(t[i].size);
    pending--;
    i++;
  }
  return i;
}

std::string_view TokenText(std::string_view js, const jsmntok_t& t) {
  // The sign is checked before the casts, since a negative offset would turn into a huge size_t.
  if (t.start < 0 || t.end < t.start || static_cast<size_t>(t.end) > js.size()) return {};
  return js.substr(static_cast<size_t>(t.start), static_cast<size_t>(t.end - t.start));
}

bool IsKey(std::string_view js, const jsmntok_t& t, std::string_view key) {
  return t.type == JSMN_STRING && TokenText(js, t) == key;
}

}  // namespace

// Parses in two passes, one to count the tokens and one to fill them, then hands each entry to
// ListTakeEntry. page.next_token and page.done change only once all entries are taken, so a failed
// page leaves the paging position as it was.
bool GcsParseObjectList(std::string_view text, ListingState* state) {
  if (state == nullptr || text.size() > kListBodyLimit) return false;
  jsmn_parser parser;
  jsmn_init(&parser);
  // Without a token array jsmn only counts. Zero (nothing but blanks) and the negative error codes
  // both end here.
  int n = jsmn_parse(&parser, text.data(), text.size(), nullptr, 0);
  if (n <= 0) return false;
  ListingPage& page = state->page;
  try {
    // Sized to this document: jsmn stops part way when the array is short.
    Tokens t(static_cast<size_t>(n));
    // The parser remembers its position, so the second pass has to start from a fresh one.
    jsmn_init(&parser);
    n = jsmn_parse(&parser, text.data(), text.size(), t.data(), static_cast<unsigned>(t.size()));
    if (n <= 0 || t[0].type != JSMN_OBJECT) return false;
    t.resize(static_cast<size_t>(n));
    std::string token;
    std::string name;
    // Top-level keys only: items' metadata may hold keys of the same names.
    size_t items = 0, prefixes = 0;
    // Token 0 is the root object, so its first key is token 1, and index 0 can mean "not found"
    // for both arrays. The bound i + 1 keeps t[value] inside the array.
    size_t i = 1;
    for (int k = 0; k < t[0].size && i + 1 < t.size(); k++) {
      const size_t value = i + 1;
      if (IsKey(text, t[i], "items") && t[value].type == JSMN_ARRAY && items == 0) {
        items = value;
      } else if (IsKey(text, t[i], "prefixes") && t[value].type == JSMN_ARRAY && prefixes == 0) {
        prefixes = value;
      } else if (IsKey(text, t[i], "nextPageToken") && t[value].type == JSMN_STRING) {
        // A failed decode leaves partial text behind, which must not go out as the next page's
        // token.
        if (!JsonDecodeString(TokenText(text, t[value]), &token)) token.clear();
      }
      i = SkipValue(t, i);
    }
    // Objects first, then the folders.
    const size_t items_end = items == 0 ? 0 : SkipValue(t, items);
    for (size_t item = items + 1; items != 0 && item < items_end; item = SkipValue(t, item)) {
      // The loop's own step still runs on continue, so an element of another type is passed with
      // everything inside it.
      if (t[item].type != JSMN_OBJECT) continue;
      const size_t item_end = SkipValue(t, item);
      bool have_name = false;
      uint64_t size = 0;
      // Steps from key to key of this item; a nested object is passed whole, so a "name" inside it
      // is not seen. The entry is taken after the loop because "size" may come before or after
      // "name".
      for (size_t f = item + 1; f + 1 < item_end; f = SkipValue(t, f)) {
        const jsmntok_t& v = t[f + 1];
        if (IsKey(text, t[f], "name") && v.type == JSMN_STRING) {
          have_name = JsonDecodeString(TokenText(text, v), &name);
        } else if (IsKey(text, t[f], "size") && (v.type == JSMN_STRING || v.type == JSMN_PRIMITIVE)) {
          size = ParseListSize(TokenText(text, v));
        }
      }
      if (have_name && !ListTakeEntry(state, name, size, false)) return false;
    }
    const size_t prefixes_end = prefixes == 0 ? 0 : SkipValue(t, prefixes);
    for (size_t p = prefixes + 1; prefixes != 0 && p < prefixes_end; p = SkipValue(t, p)) {
      if (t[p].type != JSMN_STRING || !JsonDecodeString(TokenText(text, t[p]), &name)) continue;
      // A folder has no size of its own: it is handed over with 0 and the last argument true,
      // where an object has false.
      if (!ListTakeEntry(state, name, 0, true)) return false;
    }
    page.next_token = std::move(token);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Without a token there is no further page to ask for.
  page.done = page.next_token.empty();
  return true;
}

namespace {

// Four hexadecimal digits at s[i..]; -1 when they are not.
int32_t Hex4(std::string_view s, size_t i) {
  // The digits may be cut off by the end of the text, so the length is checked before any is read.
  // "00e9" gives 14 * 16 + 9 = 233.
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = i; k < i + 4; k++) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

constexpr uint32_t kReplacement = 0xFFFD;

}  // namespace

// Decodes the text between the quotes; bytes outside an escape, UTF-8 included, are copied as they
// are. out is cleared first, so raw must not point into it, and after false it holds whatever was
// decoded up to the bad escape.
bool JsonDecodeString(std::string_view raw, std::string* out) {
  out->clear();
  out->reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    const char c = raw[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= raw.size()) return false;
    switch (raw[i]) {
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        int32_t u = Hex4(raw, i + 1);
        if (u < 0) return false;
        // i stood on the "u"; now it is on the last digit, and the loop's step moves past it.
        i += 4;
        uint32_t cp = static_cast<uint32_t>(u);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A high surrogate pairs with a following low one.
          const int32_t low = i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u' ? Hex4(raw, i + 3) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            i += 6;
          } else {
            // Only the high surrogate is replaced. i stays put, so whatever follows is decoded in
            // its own turn.
            cp = kReplacement;
          }
        } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
          // A lone low surrogate has no character; a NUL would end the name.
          cp = kReplacement;
        }
        qv_json::AppendUtf8(cp, out);
        break;
      }
      default:
        out->push_back(raw[i]);
        break;  // \" \\ \/ and the rest stand for themselves
    }
  }
  return true;
}

// The bucket goes into the path unescaped and is therefore checked first; prefix and page token
// are escaped as query values. url is written only after these steps succeed.
bool GcsListRequestUrl(CURL* easy, const ListingState& state, std::string* url) {
  const GcsListTarget& t = state.gcs;
  if (!IsGcsBucketName(t.bucket)) return false;
  std::string prefix, page_token;
  if (!ListEscape(easy, state.pattern.prefix, &prefix) || !ListEscape(easy, state.page.next_token, &page_token))
    return false;
  *url = t.api_base.empty() ? "https://" + std::string(kGcsApiHost) : t.api_base;
  *url += "/storage/v1/b/" + t.bucket + "/o?delimiter=/";
  // Empty values are left out: no prefix lists the top level, no page token asks for the first
  // page.
  if (!prefix.empty()) *url += "&prefix=" + prefix;
  if (!page_token.empty()) *url += "&pageToken=" + page_token;
  return true;
}

// Fetches one page and returns 0 or -1. The request carries the next_token stored by the previous
// parse, so repeated calls walk through the pages until page.done is set.
int GcsListObjects(ListingState* state) {
  if (state == nullptr || !TransferGlobalInit()) return -1;
  // The handle stays in the state, so later pages use it again.
  if (state->easy == nullptr) state->easy = curl_easy_init();
  std::string url, body;
  curl_slist* headers = nullptr;
  try {
    if (state->easy == nullptr) return -1;
    if (!GcsListRequestUrl(state->easy, *state, &url)) {
      ErrOut("GCS List Objects: bucket name not usable");
      return -1;
    }
    if (!state->gcs.access_token.empty()) {
      // The token goes into a header line: one with a line break or a blank
      // would add headers of its own.
      if (!IsBearerToken(state->gcs.access_token)) {
        ErrOut("GCS List Objects: access token not usable in a header");
        return -1;
      }
      // libcurl copies the line, so the temporary string may go. The earlier returns have no list
      // to free.
      headers = curl_slist_append(nullptr, ("Authorization: Bearer " + state->gcs.access_token).c_str());
      if (headers == nullptr) return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  long code = 0;
  const CURLcode rc = ListGet(state, url, headers, &body, &code);
  // Freed before the result is looked at, so none of the returns below has to do it.
  curl_slist_free_all(headers);
  if (rc != CURLE_OK) {
    ErrOut("GCS List Objects CURL error: %s", curl_easy_strerror(rc));
    return -1;
  }
  if (code != 200) {
    ErrOut("GCS List Objects HTTP error: %ld", code);
    return -1;
  }
  if (!GcsParseObjectList(body, state)) {
    ErrOut("GCS List Objects parse failed");
    return -1;
  }
  return 0;
}

}  // namespace qv_cloud
