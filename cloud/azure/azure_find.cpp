// The Azure kind's folder enumeration: an "azure://" find path becomes a
// paged List Blobs listing of one container level (cloud/azure/azure_listing.cpp),
// signed by the container's shared access signature from the path.
#include <string>

#include "cloud/azure/azure_file.h"
#include "cloud/azure/azure_paths.h"
#include "cloud/cloud_find.h"
#include "file/file_kind.h"

namespace qv_cloud {

namespace {

// The listing of the path, or null with the last error set. The state is
// held until its target is filled, so that a failed allocation leaks
// nothing.
ListingState* MakeAzureListing(const char* path) {
  std::string account, container, blob, sas;
  // The account becomes part of a host name and the container part of the
  // request path: only plain names are listed.
  if (AzureParseUrl(path, &account, &container, &blob, &sas) != 0 || !IsAzureAccountName(account) ||
      !IsAzureContainerName(container)) {
    plat::SetLastError(ERROR_BAD_NETPATH);
    return nullptr;
  }
  ListingHolder state(ListingNew(ListingKind::kAzure, blob));
  if (state == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  AzureListTarget& t = state->azure;
  t.account = account;
  t.container = container;
  t.sas = sas;
  t.service_base = "https://" + account + "." + AzureServiceDomain();
  return state.release();
}

void* AzureFindFirst(const char* path, FindFileData* data) { return CloudFindFirst(path, data, MakeAzureListing); }

}  // namespace

}  // namespace qv_cloud

namespace qv_file {

extern const FileListOps kAzureListOps;
const FileListOps kAzureListOps{.first = qv_cloud::AzureFindFirst,
                                .next = qv_cloud::CloudFindNext,
                                .close = qv_cloud::CloudFindClose,
                                .separator = '/'};

}  // namespace qv_file
