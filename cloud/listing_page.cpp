// Listing pages: entries, the body buffer, pattern handling and the hand-out
// loop shared by the S3, Azure and Cloud Storage listings.
#include "cloud/listing_page.h"

#include <cstring>
#include <new>

#include "cloud/http/http_common.h"
#include "cloud/listing_xml.h"
#include "cloud/transfer.h"
#include "config/xml_guard.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/diag.h"
#include "qvutil/text.h"

namespace qv_cloud {

namespace {

constexpr uint32_t kAttrFolder = 16;
constexpr uint32_t kAttrNormal = 128;
constexpr uint32_t kNoMoreFiles = 18;
constexpr uint32_t kErrorMask = 0xC0000000u;
constexpr const char kListSettingsKey[] = "Quorvex\\Advanced";
// A listing page is four or five levels deep.
constexpr int kMaxXmlDepth = 32;

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Copies text[i..] through the first occurrence of end (or to the end of
// the text) and answers the position after it.
size_t CopyThrough(std::string_view text, size_t i, std::string_view end, std::string* out) {
  size_t stop = text.find(end, i);
  stop = stop == std::string_view::npos ? text.size() : stop + end.size();
  out->append(text.substr(i, stop - i));
  return stop;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF). The services write their pages in UTF-8: text that is not is
// no page, and its names would reach hosts changed.
bool IsUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; k++) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

bool ListAddEntry(ListingPage* page, std::string_view name, uint64_t size, bool folder) noexcept {
  if (page == nullptr) return false;
  try {
    std::string copy(name);
    const size_t n = page->names.size() + 1;
    page->names.reserve(n);
    page->sizes.reserve(n);
    page->folders.reserve(n);
    // Nothing below allocates: the three sequences grow together.
    page->names.push_back(std::move(copy));
    page->sizes.push_back(size);
    page->folders.push_back(folder);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

void ListClearEntries(ListingPage* page) noexcept {
  std::vector<std::string>().swap(page->names);
  std::vector<uint64_t>().swap(page->sizes);
  std::vector<bool>().swap(page->folders);
  page->index = 0;
  page->offered = 0;
}

bool ListTakeEntry(ListingState* state, std::string_view name, uint64_t size, bool folder) noexcept {
  if (state == nullptr) return false;
  state->page.offered++;
  // A name that decodes to nothing, or to text a zero byte would cut short,
  // would reach the host as another name: joined to the folder's path, an
  // empty one names the folder itself, and a walk would enter it again.
  if (name.empty() || name.find('\0') != std::string_view::npos) return true;
  try {
    if (!folder && !ListAcceptFile(*state, name)) return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ListAddEntry(&state->page, name, size, folder);
}

ListingLimits ReadListingLimits() {
  ListingLimits l;
  const uint32_t pages = ReadSettingDword(kListSettingsKey, "CloudListMaxPages", 0);
  const uint32_t empty = ReadSettingDword(kListSettingsKey, "CloudListMaxEmptyPages", 0);
  if (pages != 0) l.max_pages = pages;
  if (empty != 0) l.max_empty_pages = empty;
  return l;
}

size_t CurlWriteToString(char* bytes, size_t size, size_t count, void* text) {
  if (bytes == nullptr || text == nullptr) return 0;
  size_t n = 0;
  if (__builtin_mul_overflow(size, count, &n)) return 0;
  auto* body = static_cast<std::string*>(text);
  if (n > kListBodyLimit - body->size()) return 0;
  try {
    body->append(bytes, n);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return n;
}

bool ListEscape(CURL* easy, std::string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  if (easy == nullptr || text.size() > INT32_MAX) return false;
  char* escaped = curl_easy_escape(easy, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return false;
  out->assign(escaped);
  curl_free(escaped);
  return true;
}

std::string_view CutAtCharBoundary(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = max;
  // Back off while the first byte left out continues a sequence.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

ListPattern SplitListPattern(std::string_view part) {
  if (!part.empty() && part.front() == '/') part.remove_prefix(1);
  ListPattern p;
  const size_t slash = part.rfind('/');
  const size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  p.folder.assign(part.substr(0, name_at));
  p.pattern.assign(part.substr(name_at));
  const size_t wild = p.pattern.find_first_of("*?");
  p.prefix = p.folder + p.pattern.substr(0, wild);
  return p;
}

bool ListAcceptFile(const ListingState& state, std::string_view name) {
  const std::string& pattern = state.pattern.pattern;
  if (pattern.empty()) return true;
  const std::string& folder = state.pattern.folder;
  if (name.substr(0, folder.size()) != folder) return false;
  const std::string relative(name.substr(folder.size()));
  return strCompareWithWildcards(relative.c_str(), pattern.c_str()) == 0;
}

ListingState* ListingNew(ListingKind kind, std::string_view part) noexcept {
  try {
    auto* state = new ListingState();
    state->kind = kind;
    state->pattern = SplitListPattern(part);
    state->limits = ReadListingLimits();
    state->fetch = kind == ListingKind::kS3      ? S3RestList
                   : kind == ListingKind::kAzure ? AzureListBlobs
                                                 : GcsListObjects;
    return state;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void ListingFree(ListingState* state) noexcept {
  if (state == nullptr) return;
  if (state->easy != nullptr) curl_easy_cleanup(state->easy);
  delete state;
}

namespace {

const char* KindName(ListingKind kind) {
  return kind == ListingKind::kS3 ? "S3" : kind == ListingKind::kAzure ? "Azure" : "Cloud Storage";
}

// Ends the listing before its service did, with a report; the entries of
// the page in hand are still handed out.
void CutListing(ListingState* state, const char* why) {
  state->page.done = true;
  state->cut_error = ERROR_UNEXP_NET_ERR;
  ErrFmtOut(kErrorMask, nullptr, 0, "ERROR(qvFind): %s listing ended after %u pages: %s\n", KindName(state->kind),
            state->pages, why);
}

// Asks for the next page in place of the used-up one. False ends the
// listing: a failed fetch, or a bound reached.
bool FetchNextPage(ListingState* state) {
  ListingPage& page = state->page;
  if (state->pages >= state->limits.max_pages) {
    ListClearEntries(&page);
    CutListing(state, "the service has more (CloudListMaxPages)");
    return false;
  }
  const std::string asked = page.next_token;
  ListClearEntries(&page);
  if (state->fetch == nullptr || state->fetch(state) != 0) {
    // The fetch wrote why. A listing cut short by a failed page is no
    // complete one: it ends as one that could not be had.
    ListClearEntries(&page);
    page.done = true;
    state->cut_error = ERROR_UNEXP_NET_ERR;
    return false;
  }
  state->pages++;
  if (page.next_token.empty()) page.done = true;
  if (page.done) return true;
  // A service that answers the token it was given would be asked the same
  // page for ever; one that answers page after page without a name under
  // new tokens is ended after a run of them.
  if (page.next_token == asked) {
    CutListing(state, "the service answered the token it was asked with");
  } else if (page.offered == 0 && page.names.empty()) {
    if (++state->empty_run >= state->limits.max_empty_pages)
      CutListing(state, "pages in a row list nothing (CloudListMaxEmptyPages)");
  } else {
    state->empty_run = 0;
  }
  return true;
}

void FillEntry(std::string_view name, uint64_t size, bool folder, FindFileData* data) {
  std::memset(data, 0, sizeof(*data));
  data->dwFileAttributes = folder ? kAttrFolder : kAttrNormal;
  data->nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  data->nFileSizeLow = static_cast<uint32_t>(size);
  const std::string_view cut = CutAtCharBoundary(name, kListNameBytes);
  std::memcpy(data->cFileName, cut.data(), cut.size());
}

}  // namespace

int32_t ListingNextEntry(ListingState* state, FindFileData* data) {
  if (state == nullptr || data == nullptr) return 0;
  ListingPage& page = state->page;
  const std::string& folder = state->pattern.folder;
  for (;;) {
    if (page.index >= page.names.size()) {
      if (page.done || !FetchNextPage(state)) {
        plat::SetLastError(state->cut_error != 0 ? state->cut_error : kNoMoreFiles);
        return 0;
      }
      continue;
    }
    const size_t i = page.index++;
    std::string_view name = page.names[i];
    bool is_folder = page.folders[i];
    // A name outside the folder asked for is not in it.
    if (name.substr(0, folder.size()) != folder) continue;
    name.remove_prefix(folder.size());
    if (!name.empty() && name.back() == '/') {
      is_folder = true;
      // S3 folders keep their "/", as the S3 kind always showed them.
      if (state->kind != ListingKind::kS3) name.remove_suffix(1);
    }
    // The folder's own marker object ("folder/" listing "folder/").
    if (name.empty()) continue;
    FillEntry(name, page.sizes[i], is_folder, data);
    return 1;
  }
}

CURLcode ListGet(ListingState* state, const std::string& url, curl_slist* headers, std::string* body, long* code) {
  *code = 0;
  if (state->easy == nullptr) state->easy = curl_easy_init();
  CURL* easy = state->easy;
  if (easy == nullptr) return CURLE_FAILED_INIT;
  curl_easy_reset(easy);
  CURLcode rc = ApplyConnectionOptions(easy);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteToString);
  if (rc == CURLE_OK) rc = curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  if (rc == CURLE_OK) rc = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, code);
  // The list belongs to the caller and is freed after this call.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  return rc;
}

// ---- XML ----

bool ParseListingXml(std::string_view text, TiXmlDocument* doc) {
  if (!IsUtf8(text)) return false;
  std::string prepared;
  try {
    prepared.reserve(text.size() + text.size() / 4);
    int depth = 0;
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\0') return false;
      if (c == '<') {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
          i = CopyThrough(text, i, "-->", &prepared);
        } else if (rest.starts_with("<![CDATA[")) {
          i = CopyThrough(text, i, "]]>", &prepared);
        } else if (rest.starts_with("<?")) {
          i = CopyThrough(text, i, "?>", &prepared);
        } else if (rest.starts_with("<!")) {
          // A document type declaration with an internal subset is no page.
          if (rest.find('[') < rest.find('>')) return false;
          i = CopyThrough(text, i, ">", &prepared);
        } else {
          // A tag, up to its ">" outside quoted attribute values.
          size_t j = i + 1;
          char quote = 0;
          for (; j < text.size(); j++) {
            const char t = text[j];
            if (quote != 0) {
              if (t == quote) quote = 0;
            } else if (t == '"' || t == '\'') {
              quote = t;
            } else if (t == '>') {
              break;
            }
          }
          const bool closed = j < text.size();
          const bool end_tag = i + 1 < text.size() && text[i + 1] == '/';
          const bool empty_tag = closed && j > i + 1 && text[j - 1] == '/';
          if (end_tag) {
            depth--;
          } else if (!empty_tag) {
            if (++depth > kMaxXmlDepth) return false;
          }
          j = closed ? j + 1 : j;
          prepared.append(text.substr(i, j - i));
          i = j;
        }
        continue;
      }
      if (depth > 0 && IsXmlBlank(c)) {
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
        prepared.append(c == ' ' ? "&#32;" : c == '\t' ? "&#9;" : "&#10;");
      } else {
        prepared.push_back(c == '\r' ? '\n' : c);
      }
      i++;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return cfg::ParseXmlGuarded(&prepared, doc, TIXML_ENCODING_UTF8) && doc->RootElement() != nullptr;
}

const TiXmlElement* ChildElement(const TiXmlElement* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  return name == nullptr ? parent->FirstChildElement() : parent->FirstChildElement(name);
}

std::string ElementText(const TiXmlElement* element) {
  std::string out;
  if (element == nullptr) return out;
  for (const TiXmlNode* n = element->FirstChild(); n != nullptr; n = n->NextSibling())
    if (const TiXmlText* t = n->ToText()) out += t->ValueStr();
  return out;
}

uint64_t ParseListSize(std::string_view text) {
  while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlBlank(text.back())) text.remove_suffix(1);
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v)) return 0;
  }
  return v;
}

}  // namespace qv_cloud
