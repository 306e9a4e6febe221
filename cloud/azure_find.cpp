// The Azure kind's folder enumeration: an "azure://" find path becomes a
// paged List Blobs listing of one container level (cloud/azure_listing.cpp),
// signed by the container's shared access signature from the path.
#include <new>
#include <string>

#include "cloud/azure_file.h"
#include "cloud/azure_paths.h"
#include "cloud/cloud_find.h"
#include "cloud/transfer.h"
#include "file/file_kind.h"

namespace qv_cloud {

namespace {

constexpr size_t kFindPathLimit = 4096;

void* AzureFindFirst(const char* path, FindFileData* data) {
  if (std::string_view(path).size() >= kFindPathLimit) {
    plat::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  if (!TransferGlobalInit()) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ListingState* state = nullptr;
  try {
    std::string account, container, blob, sas;
    // The account becomes part of a host name and the container part of the
    // request path: only plain names are listed.
    if (AzureParseUrl(path, &account, &container, &blob, &sas) != 0 || !IsAzureAccountName(account) ||
        !IsAzureContainerName(container)) {
      plat::SetLastError(ERROR_BAD_NETPATH);
      return nullptr;
    }
    state = ListingNew(ListingKind::kAzure, blob);
    if (state == nullptr) {
      plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    AzureListTarget& t = state->azure;
    t.account = account;
    t.container = container;
    t.sas = sas;
    t.service_base = "https://" + account + "." + AzureServiceDomain();
  } catch (const std::bad_alloc&) {
    ListingFree(state);
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return ListingFirstEntry(state, data);
}

int32_t AzureFindNext(void* listing, FindFileData* data) {
  return ListingNextEntry(static_cast<ListingState*>(listing), data);
}

int32_t AzureFindClose(void* listing) {
  ListingFree(static_cast<ListingState*>(listing));
  return 1;
}

}  // namespace

}  // namespace qv_cloud

namespace qv_file {

extern const FileListOps kAzureListOps;
const FileListOps kAzureListOps{.first = qv_cloud::AzureFindFirst,
                                .next = qv_cloud::AzureFindNext,
                                .close = qv_cloud::AzureFindClose,
                                .separator = '/'};

}  // namespace qv_file
