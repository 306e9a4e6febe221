// Paged folder listings of the cloud kinds (S3, Azure Blob, Cloud Storage).
//
// A listing asks its service for one folder level at a time (delimiter "/"),
// page by page; each page is parsed into a ListingPage and handed out entry
// by entry in the Windows find-data form. A ListingState is what a kind's
// listing table keeps between its first, next and close calls.
//
// A path's last component may be a pattern ("clip*.mov"): the service is
// asked for the folder plus the pattern's literal text up to its first
// wildcard, and the file names it answers are then matched against the
// pattern with strCompareWithWildcards, so a cloud folder lists what a local
// one would. Sub-folders (common prefixes) are listed whenever the service
// answers them.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sigv4.h"
#include "qvutil/file.h"

namespace qv_cloud {

// A FindFileData name holds 259 bytes and its terminator.
constexpr size_t kListNameBytes = 259;
// A page body larger than this is refused: no service sends one that large
// for a page, and it is never held in memory.
constexpr size_t kListBodyLimit = 64u << 20;

// The entries of one page, in the order the service gave them: full names
// (keys, blob names, object names; common prefixes end in "/"), one size
// and one folder bit per name.
struct ListingPage {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  std::vector<bool> folders;
  size_t index = 0;        // next entry to hand out
  size_t offered = 0;      // names the service listed on the page, taken or not
  bool done = false;       // no page follows this one
  std::string next_token;  // continuation token, marker or page token; empty: none
};

// Appends one entry to all three sequences or to none of them: false (page
// unchanged) when memory runs out.
bool ListAddEntry(ListingPage* page, std::string_view name, uint64_t size, bool folder) noexcept;
// Empties the page's entries, its count of names and its position (the
// token and done stay).
void ListClearEntries(ListingPage* page) noexcept;

// libcurl write callback collecting a body into a std::string (the user
// pointer). Answers size * count, or 0 (libcurl then ends the transfer with
// a write error) for null arguments, a product that overflows, a body that
// would pass kListBodyLimit, or memory running out.
size_t CurlWriteToString(char* bytes, size_t size, size_t count, void* text);

// The text percent-encoded by libcurl on the handle (every byte but
// A-Z a-z 0-9 - . _ ~); empty for empty text. False when escaping failed.
bool ListEscape(CURL* easy, std::string_view text, std::string* out);

// The leading bytes of text that hold at most max bytes without splitting
// a UTF-8 sequence.
std::string_view CutAtCharBoundary(std::string_view text, size_t max);

// A listed path part (S3 key, blob path, object name) taken apart. The
// folder is literal (cloud names may hold "*" and "?"); only the last
// component is a pattern.
struct ListPattern {
  std::string folder;   // "" or ends in "/"; removed from the names handed out
  std::string pattern;  // the last component; "" lists everything
  std::string prefix;   // folder + the pattern's text before its first "*" or "?"
};
// A leading "/" of the part is left out.
ListPattern SplitListPattern(std::string_view part);

enum class ListingKind : uint8_t { kS3, kAzure, kGcs };

// What an S3 page request needs; the find-first fills it from the path, the
// credentials and the bucket's region.
struct S3ListTarget {
  SigV4Credentials credentials;  // the session token travels with the keys
  std::string region;
  std::string bucket;  // S3ListBucket() form
  std::string host;    // S3ListHost() form
  bool https = true;
};

struct AzureListTarget {
  // Scheme and host of the account's blob service, and for emulators the
  // account's path ("http://127.0.0.1:10000/devstoreaccount1"); empty: the
  // account's host on the public service.
  std::string service_base;
  std::string account;
  std::string container;
  std::string sas;  // the path's query, without "?"; "" for public containers
};

struct GcsListTarget {
  std::string api_base;  // empty: "https://" and the JSON interface's host
  std::string bucket;
  std::string access_token;  // "" sends no Authorization header
};

// Bounds of one listing, from "Quorvex\\Advanced" (0 or missing: the
// default). A service that keeps answering "there is more" would otherwise
// be asked for ever.
constexpr uint32_t kDefaultMaxPages = 100000;     // CloudListMaxPages
constexpr uint32_t kDefaultMaxEmptyPages = 1000;  // CloudListMaxEmptyPages: pages in a row without a name
struct ListingLimits {
  uint32_t max_pages = kDefaultMaxPages;
  uint32_t max_empty_pages = kDefaultMaxEmptyPages;
};
ListingLimits ReadListingLimits();

struct ListingState;
// Fetches the next page into state->page (its entries already cleared):
// 0 when a page was fetched and parsed, -1 otherwise.
using ListFetchFn = int (*)(ListingState* state);

struct ListingState {
  ListingKind kind = ListingKind::kS3;
  ListPattern pattern;
  S3ListTarget s3;
  AzureListTarget azure;
  GcsListTarget gcs;
  ListingPage page;
  // The transfer handle: made by the first fetch and reused for every page
  // until ListingFree.
  CURL* easy = nullptr;
  // The kind's fetch; tests put a fake in its place.
  ListFetchFn fetch = nullptr;
  // Pages fetched so far.
  uint32_t pages = 0;
  // Pages fetched in a row that listed no name.
  uint32_t empty_run = 0;
  ListingLimits limits;
  // Set when a bound ended the listing before the service did: the end
  // then answers this (59) in place of "no more files".
  uint32_t cut_error = 0;
};

// A new state of that kind for the path part (S3 key, blob path or object
// name), with the kind's fetch and the limits of the settings; null when
// memory runs out. The caller fills the target.
ListingState* ListingNew(ListingKind kind, std::string_view part) noexcept;
// Releases the state, its names and its transfer handle. Null is ignored.
void ListingFree(ListingState* state) noexcept;

// The next entry of the listing, fetching pages as they run out: 1 with
// the entry in *data (attributes 16 or 128, the size, the name relative to
// the listed folder cut to 259 bytes at a character boundary, everything
// else 0), or 0 at the end (last error 18) or when a page cannot be had
// (59; the listing then stays ended). Names that become empty (the folder's own
// marker object) are passed over, fetching on when one ends a page. S3
// folder names keep their trailing "/"; Azure and Cloud Storage ones lose
// it. A listing that reaches limits.max_pages pages, or fetches
// limits.max_empty_pages pages in a row that list no name, ends with a
// report and last error 59 (the entries before handed out); so does one
// whose service answers the token it was asked with.
int32_t ListingNextEntry(ListingState* state, FindFileData* data);

// True when the file name (a full name of the page) matches the listing's
// pattern; applied to files, never to folders.
bool ListAcceptFile(const ListingState& state, std::string_view name);

// Takes one name a page lists: counts it on the page and appends it unless
// it cannot be handed out (empty, or holding a zero byte, which would cut
// it short) or is a file the pattern does not match. False only when memory
// runs out.
bool ListTakeEntry(ListingState* state, std::string_view name, uint64_t size, bool folder) noexcept;

// The text of a JSON string token (without its quotes) with its escapes
// decoded: "\u" escapes become UTF-8 (a surrogate pair one character; a
// lone surrogate or U+0000, which would end a name, U+FFFD). False for a
// cut escape.
bool JsonDecodeString(std::string_view raw, std::string* out);

// ---- page parsers: append the page's entries and set its token and done
// flag. False when the text is not a document of that kind (nothing is then
// taken from it; entries appended before the failure are not handed out,
// since a failed page ends the listing) or memory runs out.
bool S3ParseListResult(std::string_view text, ListingState* state);
bool AzureParseBlobList(std::string_view text, ListingState* state);
bool GcsParseObjectList(std::string_view text, ListingState* state);

// ---- page requests: the address of the state's next page; false when the
// target cannot be addressed safely (a missing credential, a bucket, account
// or container that is not a plain name) or escaping fails.
bool S3ListRequestUrl(const ListingState& state, time_t now, std::string* url);
bool AzureListRequestUrl(CURL* easy, const ListingState& state, std::string* url);
bool GcsListRequestUrl(CURL* easy, const ListingState& state, std::string* url);

// One GET of a page on the state's transfer handle (made on first use, its
// options reset per page): the connection options every transfer of the
// library gets (the peer always verified), the headers when not null, the
// body into *body. The transfer's result, with the response code in *code.
CURLcode ListGet(ListingState* state, const std::string& url, curl_slist* headers, std::string* body, long* code);

// ---- page fetches (ListFetchFn): one GET over libcurl, verified, then the
// kind's parser. Failures write one line without the address.
int S3RestList(ListingState* state);
int AzureListBlobs(ListingState* state);
int GcsListObjects(ListingState* state);

}  // namespace qv_cloud
