// Azure Blob paths.
#include "cloud/azure/azure_paths.h"

#include <strings.h>

#include <cctype>
#include <new>
#include <vector>

#include "cloud/azure/azure_file.h"
#include "qvutil/text.h"

namespace qv_cloud {

namespace {

constexpr std::string_view kScheme = "azure://";

// The SAS with the value of its "sig" parameter (a parameter of that exact
// name, wherever it stands) percent-encoded; the other parameters stay as
// they are.
std::string EncodeSignature(std::string_view sas) {
  // Walks the parameters one by one, "at" standing at the start of each, so "xsig=" does not
  // match. For "sv=1&sig=a+b&se=2" the second round has at = 5 and end = 12, and only "a+b" is
  // encoded.
  size_t at = 0;
  while (at < sas.size()) {
    const size_t amp = sas.find('&', at);
    const size_t end = amp == std::string_view::npos ? sas.size() : amp;
    if (sas.substr(at, end - at).starts_with("sig=")) {
      const std::string value(sas.substr(at + 4, end - at - 4));
      // Room for the worst case, three characters for every byte, and the terminator.
      std::vector<char> encoded(3 * value.size() + 1);
      qvEncodeURLParam(value.c_str(), encoded.data());
      return std::string(sas.substr(0, at + 4)) + encoded.data() + std::string(sas.substr(end));
    }
    // After the last parameter this is one past the size, which ends the loop.
    at = end + 1;
  }
  return std::string(sas);
}

// Strictly less, because the fields are char arrays that also hold a terminator.
bool Fits(const std::string& part, size_t field) { return part.size() < field; }

}  // namespace

// The scheme matches in any letter case.
bool AzureIsPath(const char* path) { return path != nullptr && strncasecmp(path, kScheme.data(), kScheme.size()) == 0; }

int AzureParseUrl(const char* path, std::string* account, std::string* container, std::string* blob, std::string* sas) {
  if (account == nullptr || container == nullptr || blob == nullptr || sas == nullptr) return -1;
  account->clear();
  container->clear();
  blob->clear();
  sas->clear();
  if (!AzureIsPath(path)) return -1;
  try {
    std::string_view rest(path + kScheme.size());
    std::string query;
    // The query is cut off before slashes are looked for, since a signature may contain "/"
    // itself.
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
      query = EncodeSignature(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
    const size_t slash = rest.find('/');
    std::string acct(rest.substr(0, slash));
    // The blob host name may stand for the account: under the service
    // domain the addresses are built with, or under the built-in one.
    for (const std::string& domain : {AzureServiceDomain(), std::string(kAzureBlobDomain)}) {
      // "media.<domain>" becomes "media". A host under neither domain keeps its dots, which
      // IsAzureAccountName refuses later.
      if (const size_t d = acct.find("." + domain); d != std::string::npos) {
        acct.resize(d);
        break;
      }
    }
    std::string cont, name;
    if (slash != std::string_view::npos) {
      const std::string_view after = rest.substr(slash + 1);
      const size_t s2 = after.find('/');
      cont.assign(after.substr(0, s2));
      // Only the first slash after the container separates; later ones stay in the blob's name as
      // its folders.
      if (s2 != std::string_view::npos) name.assign(after.substr(s2 + 1));
    }
    // A part that is too long is refused, since cutting it could address another blob.
    if (!Fits(acct, kAzureAccountSize) || !Fits(cont, kAzureContainerSize) || !Fits(name, kAzureBlobSize) ||
        !Fits(query, kAzureSasSize))
      return -1;
    *account = std::move(acct);
    *container = std::move(cont);
    *blob = std::move(name);
    *sas = std::move(query);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The SAS is left out, so one blob reached with two different signatures has one identity.
bool AzureBlobIdentity(const char* path, std::string* out) {
  std::string account, container, blob, sas;
  if (AzureParseUrl(path, &account, &container, &blob, &sas) != 0 || account.empty() || container.empty() ||
      blob.empty())
    return false;
  // Host names ignore letter case, so the account is lowered; container and blob keep theirs.
  for (char& c : account) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  *out = account + '\n' + container + '\n' + blob;
  return true;
}

// 63 is the longest label DNS allows. Refusing dots, slashes, ":" and "@" keeps the name a single
// label of the host.
bool IsAzureAccountName(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

bool IsAzureContainerName(std::string_view name) {
  // Service containers such as "$root" and "$web" start with "$"; a "$" alone is refused as empty.
  if (!name.empty() && name.front() == '$') name.remove_prefix(1);
  if (name.empty() || name.size() >= kAzureContainerSize) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

}  // namespace qv_cloud
