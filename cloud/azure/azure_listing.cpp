// Azure Blob listing pages: the List Blobs request of one container level
// and its result.
#include <new>

#include "cloud/azure/azure_paths.h"
#include "cloud/listing_page.h"
#include "cloud/listing_xml.h"
#include "cloud/transfer.h"
#include "qvutil/diag.h"

namespace qv_cloud {

namespace {

// Gives 0 to 15 for a hex digit of either case and -1 for any other character, so a caller tests
// for a result of at least 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name the service sent percent-encoded (Encoded="true": it holds
// characters XML cannot carry).
std::string PercentDecoded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    int hi = 0, lo = 0;
    // The length test keeps both digits inside the text. A "%" without two hex digits after it is
    // copied as it stands, so "50%" stays "50%", while "a%2Fb" gives 2 * 16 + 15 = 47 and becomes
    // "a/b".
    if (text[i] == '%' && i + 2 < text.size() && (hi = HexValue(text[i + 1])) >= 0 &&
        (lo = HexValue(text[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string NameOf(const TiXmlElement* item) {
  const TiXmlElement* name = ChildElement(item, "Name");
  std::string text = ElementText(name);
  const char* encoded = name == nullptr ? nullptr : name->Attribute("Encoded");
  // Without the attribute a "%" belongs to the blob's real name, and decoding it would name a
  // different blob.
  if (encoded != nullptr && std::string_view(encoded) == "true") text = PercentDecoded(text);
  return text;
}

}  // namespace

// Hands each entry of one page to ListTakeEntry, then stores the marker of the next page. False
// means the page failed as a whole, yet entries taken before the failure are not withdrawn here.
bool AzureParseBlobList(std::string_view text, ListingState* state) {
  if (state == nullptr) return false;
  TiXmlDocument doc;
  if (!ParseListingXml(text, &doc)) return false;
  const TiXmlElement* root = doc.RootElement();
  if (root->ValueStr() != "EnumerationResults") return false;
  ListingPage& page = state->page;
  try {
    // Blobs and prefixes in document order.
    for (const TiXmlElement* e = ChildElement(ChildElement(root, "Blobs"), nullptr); e != nullptr;
         e = e->NextSiblingElement()) {
      // With the request's delimiter "/", a BlobPrefix stands for a folder below the listed level;
      // it has no size of its own, hence 0.
      if (e->ValueStr() == "BlobPrefix") {
        if (!ListTakeEntry(state, NameOf(e), 0, true)) return false;
      } else if (e->ValueStr() == "Blob") {
        const uint64_t size = ParseListSize(ElementText(ChildElement(ChildElement(e, "Properties"), "Content-Length")));
        if (!ListTakeEntry(state, NameOf(e), size, false)) return false;
      }
    }
    // Stored only after the loop has taken the entries, so a failure there does not move the
    // listing on. An empty marker means the last page.
    page.next_token = ElementText(ChildElement(root, "NextMarker"));
  } catch (const std::bad_alloc&) {
    return false;
  }
  page.done = page.next_token.empty();
  return true;
}

// The account and container enter the address unescaped, which is why both are checked first; *url
// is not touched until the checks and the escaping have succeeded.
bool AzureListRequestUrl(CURL* easy, const ListingState& state, std::string* url) {
  const AzureListTarget& t = state.azure;
  if (!IsAzureAccountName(t.account) || !IsAzureContainerName(t.container)) return false;
  std::string prefix, marker;
  if (!ListEscape(easy, state.pattern.prefix, &prefix) || !ListEscape(easy, state.page.next_token, &marker))
    return false;
  *url = t.service_base.empty() ? "https://" + t.account + "." + std::string(kAzureBlobDomain) : t.service_base;
  *url += "/" + t.container + "?restype=container&comp=list&delimiter=/";
  if (!prefix.empty()) *url += "&prefix=" + prefix;
  // AzureParseUrl has already encoded the signature's value, so the SAS goes in as it is; escaping
  // it again would spoil it.
  if (!t.sas.empty()) *url += "&" + t.sas;
  if (!marker.empty()) *url += "&marker=" + marker;
  return true;
}

// Fetches one page, 0 on success and -1 on failure. The state carries the marker from one call to
// the next, so repeated calls walk the listing until page.done is set.
int AzureListBlobs(ListingState* state) {
  if (state == nullptr || !TransferGlobalInit()) return -1;
  // Made on the first page and kept in the state for the following ones; it is not released here,
  // not even on failure.
  if (state->easy == nullptr) state->easy = curl_easy_init();
  std::string url, body;
  try {
    if (state->easy == nullptr) return -1;
    if (!AzureListRequestUrl(state->easy, *state, &url)) {
      ErrOut("Azure List Blobs: account or container name not usable");
      return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  long code = 0;
  const CURLcode rc = ListGet(state, url, nullptr, &body, &code);
  if (rc != CURLE_OK) {
    ErrOut("Azure List Blobs CURL error: %s", curl_easy_strerror(rc));
    return -1;
  }
  // ListGet's result covers only the transfer; a refusal by the service arrives as a completed
  // transfer with another status.
  if (code != 200) {
    ErrOut("Azure List Blobs HTTP error: %ld", code);
    return -1;
  }
  if (!AzureParseBlobList(body, state)) {
    ErrOut("Azure List Blobs parse failed");
    return -1;
  }
  return 0;
}

}  // namespace qv_cloud
