// S3 listing pages: the presigned ListObjectsV2 request and its result.
#include <strings.h>

#include <ctime>
#include <new>

#include "cloud/listing_page.h"
#include "cloud/listing_xml.h"
#include "cloud/transfer.h"
#include "qvutil/diag.h"

namespace qv_cloud {

namespace {

// Text other than "1" or "true" in whatever letter case, empty text included, counts as false,
// which makes the page the last one.
bool IsTrueText(const std::string& text) { return text == "1" || strcasecmp(text.c_str(), "true") == 0; }

}  // namespace

// Entries go into the state as they are met, so a false return partway can follow entries already
// taken. The token and done flag are written only after both loops.
bool S3ParseListResult(std::string_view text, ListingState* state) {
  if (state == nullptr) return false;
  TiXmlDocument doc;
  if (!ParseListingXml(text, &doc)) return false;
  const TiXmlElement* root = doc.RootElement();
  // ListObjectsV2 and ListObjects answer with the same root; anything else
  // (an error document) is no page.
  if (root->ValueStr() != "ListBucketResult") return false;
  ListingPage& page = state->page;
  for (const TiXmlElement* e = root->FirstChildElement("Contents"); e != nullptr;
       e = e->NextSiblingElement("Contents")) {
    const std::string key = ElementText(ChildElement(e, "Key"));
    if (!ListTakeEntry(state, key, ParseListSize(ElementText(ChildElement(e, "Size"))), false)) return false;
  }
  // Prefixes one level down are taken after the page's objects, with size 0 because they have none
  // of their own.
  for (const TiXmlElement* e = root->FirstChildElement("CommonPrefixes"); e != nullptr;
       e = e->NextSiblingElement("CommonPrefixes")) {
    if (!ListTakeEntry(state, ElementText(ChildElement(e, "Prefix")), 0, true)) return false;
  }
  // Drops the token that asked for this page, so a final page cannot request itself again. With
  // IsTruncated "true" and token "abc", done becomes false and S3ListRequestUrl sends "abc" next.
  page.next_token.clear();
  page.done = true;
  if (IsTrueText(ElementText(ChildElement(root, "IsTruncated")))) {
    // A truncated page without a token cannot be continued.
    try {
      page.next_token = ElementText(ChildElement(root, "NextContinuationToken"));
    } catch (const std::bad_alloc&) {
      return false;
    }
    page.done = page.next_token.empty();
  }
  return true;
}

bool S3ListRequestUrl(const ListingState& state, time_t now, std::string* url) {
  const S3ListTarget& t = state.s3;
  if (t.bucket.empty() || t.host.empty()) return false;
  S3ListPresignInput in;
  in.credentials = t.credentials;
  in.region = t.region;
  in.bucket = t.bucket;
  in.host = t.host;
  in.prefix = state.pattern.prefix;
  in.continuation_token = state.page.next_token;
  const std::string base = std::string(t.https ? "https://" : "http://") + t.host + "/" + t.bucket;
  return S3PresignListUrl(in, base, now, url) && !url->empty();
}

// Fetches one page per call, returning 0 on success and -1 on failure; the next call continues
// from the token the parse stored.
int S3RestList(ListingState* state) {
  if (state == nullptr || !TransferGlobalInit()) return -1;
  std::string url;
  try {
    if (!S3ListRequestUrl(*state, std::time(nullptr), &url)) {
      // Says what is missing, never a value.
      ErrOut("S3 List Objects request not signed (key id %s, secret %s, bucket or host not usable)",
             state->s3.credentials.access_key_id.empty() ? "<unset>" : "<set>",
             state->s3.credentials.secret_key.empty() ? "<unset>" : "<set>");
      return -1;
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::string body;
  long code = 0;
  const CURLcode rc = ListGet(state, url, nullptr, &body, &code);
  // A completed transfer can still carry a refusal such as 403, so both results must be good
  // before the body is parsed.
  if (rc != CURLE_OK || code != 200) {
    ErrOut("S3 List Objects CURL error: %s HTTP %ld", curl_easy_strerror(rc), code);
    return -1;
  }
  if (!S3ParseListResult(body, state)) {
    ErrOut("S3 List Objects parse failed");
    return -1;
  }
  return 0;
}

}  // namespace qv_cloud
