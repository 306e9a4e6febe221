// Azure Blob paths: "azure://" account "/" container "/" blob, with the
// container's shared access signature as the query.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv_cloud {

// The blob service's domain: an account's host is the account, a dot and
// this.
constexpr std::string_view kAzureBlobDomain = "blob.core.windows.net";

// Field sizes of an Azure record, terminator included.
constexpr size_t kAzureAccountSize = 256;
constexpr size_t kAzureContainerSize = 256;
constexpr size_t kAzureBlobSize = 4096;
constexpr size_t kAzureSasSize = 2048;

// True when the path begins with "azure://" in any letter case.
bool AzureIsPath(const char* path);

// Takes an Azure path apart: the account (cut before "." and the service
// domain, AzureServiceDomain() or kAzureBlobDomain, when the host name
// stands for it), the container, the blob (may hold "/";
// "" without one) and the query after "?" as the SAS, with the value of its
// "sig" parameter percent-encoded so that "+", "/" and "=" of a raw
// signature travel intact. 0; -1 (outputs empty) for a null argument, a
// path that is not an Azure path, or a part that does not fit its field: a
// cut name would address another blob.
int AzureParseUrl(const char* path, std::string* account, std::string* container, std::string* blob, std::string* sas);

// The blob an Azure path names, the same for every form of it: account
// (letter case folded), container and blob, without the signature. False
// for a path that names no blob.
bool AzureBlobIdentity(const char* path, std::string* out);

// An account name is one host label: letters, digits and "-".
bool IsAzureAccountName(std::string_view name);
// A container name: letters, digits and "-", after an optional leading "$"
// ("$root", "$web"); nothing that could change the request path.
bool IsAzureContainerName(std::string_view name);

}  // namespace qv_cloud
