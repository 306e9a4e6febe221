// The Azure Blob file kind (its row is in file/kind_table.cpp).
#pragma once

#include <string>

namespace qv_cloud {

// The Azure Blob service domain that blob addresses are built with
// (https://<account>.<domain>/...): the AzureBlobDomain value of
// "Quorvex\Default" (a host name, optionally with ":port"), or
// kAzureBlobDomain when that is missing or empty. Read at every open.
std::string AzureServiceDomain();

}  // namespace qv_cloud
