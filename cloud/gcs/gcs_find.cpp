// The Cloud Storage kind's folder enumeration: a "gs://" (or web address)
// find path becomes a paged objects list of one folder level
// (cloud/gcs/gcs_listing.cpp), with the path's access token as a bearer token.
#include <optional>
#include <string>

#include "cloud/cloud_find.h"
#include "cloud/gcs/gcs_paths.h"
#include "file/file_kind.h"

namespace qv_cloud {

namespace {

// The listing of the path, or null with the last error set.
ListingState* MakeGcsListing(const char* path) {
  std::string bucket;
  std::optional<std::string> object, token;
  // The bucket becomes a segment of the request path: only a plain name is
  // listed.
  if (GcsParseUrl(path, &bucket, &object, &token) != 0 || !IsGcsBucketName(bucket)) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  // An object name of a web address is written percent-encoded ("%2F" for
  // a folder's "/"); the token is a query value on every form. The listing
  // asks for the name and sends the token they stand for, as the open does.
  std::string name = object.value_or("");
  if (GcsPathIsWebAddress(path)) name = GcsPercentDecoded(name);
  ListingHolder state(ListingNew(ListingKind::kGcs, name));
  if (state == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  GcsListTarget& t = state->gcs;
  t.bucket = bucket;
  t.access_token = GcsPercentDecoded(token.value_or(""));
  t.api_base = "https://" + GcsApiHost();
  return state.release();
}

void* GcsFindFirst(const char* path, FindFileData* data) { return CloudFindFirst(path, data, MakeGcsListing); }

}  // namespace

}  // namespace qv_cloud

namespace qv_file {

extern const FileListOps kGcsListOps;
const FileListOps kGcsListOps{.first = qv_cloud::GcsFindFirst,
                              .next = qv_cloud::CloudFindNext,
                              .close = qv_cloud::CloudFindClose,
                              .separator = '/'};

}  // namespace qv_file
