// qvOSGetAppVersion: whether the update site names a newer release of a
// product than the host's.
//
// Settings ("Quorvex\Advanced"):
//   AppVersionSite            the maker's update site; its root holds
//                             "versions.json" (default: none, so a host
//                             that names no site sends nothing anywhere)
//   AppVersionSiblingProduct  the product served from a site of its own
//                             (default: none)
//   AppVersionSiblingSite     that product's site
//   AppVersionTimeoutMs       the whole request's time limit, 1 to 15000 ms
//                             (default 15000)
// A site must be https; plain http only to a loopback host.
#include <cstring>
#include <string>

#include "cloud/http/http_common.h"
#include "qvutil/cloud.h"
#include "qvutil/memory.h"
#include "runtime/json_doc.h"

namespace {

using namespace qv_cloud;
using qv_json::JsonDoc;

constexpr const char kSettingsKey[] = "Quorvex\\Advanced";
constexpr const char kDocumentName[] = "versions.json";
constexpr uint32_t kMaxTimeoutMs = 15000;
constexpr size_t kTokenBudget = 700;
// The keys of an entry lie within this many tokens after "windows".
constexpr int kEntryWindow = 15;
constexpr uint32_t kNoAnswer = 0xFFFFFFFFu;

constexpr const char kNoInformation[] = "Error: No information returned from server";
constexpr const char kNoEntry[] = "Error: could not find product name or operating system";
constexpr const char kUpToDate[] = "Up to date with the latest version";

// The calling thread's answers; the outputs point into them until the
// thread calls again.
thread_local std::string t_version;
thread_local std::string t_address;
thread_local std::string t_message;

std::string Setting(const char* name, const char* fallback) {
  std::string value;
  if (!ReadSettingString(kSettingsKey, name, &value) || value.empty()) return fallback;
  return value;
}

// The document's address for the product; empty (and the message set)
// when the site is not one a request may go to.
std::string DocumentAddress(const char* product) {
  const std::string sibling = Setting("AppVersionSiblingProduct", "");
  std::string site =
      !sibling.empty() && sibling == product ? Setting("AppVersionSiblingSite", "") : Setting("AppVersionSite", "");
  if (site.empty()) {
    t_message = "Error: no update site configured for this product";
    return {};
  }
  if (!AddressMayCarrySecrets(site)) {
    // An answer over plain http could be anyone's.
    t_message = "Error: update site must use https";
    return {};
  }
  if (site.back() != '/') site += '/';
  return site + kDocumentName;
}

uint32_t TimeLimitMs() {
  const uint32_t value = ReadSettingDword(kSettingsKey, "AppVersionTimeoutMs", kMaxTimeoutMs);
  return value == 0 || value > kMaxTimeoutMs ? kMaxTimeoutMs : value;
}

// A version part: 1 to 5 decimal digits, at most 65535.
bool ParsePart(const std::string& text, uint16_t* out) {
  uint64_t v = 0;
  if (!qv_json::ParseUnsigned(text, 5, 0xFFFF, &v)) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

struct Entry {
  std::string major, minor, build;
};

// The entry of the product for Windows: the first string equal to the
// product name, the first "windows" after it, and the keys in the tokens
// that follow.
void FindEntry(const JsonDoc& doc, const char* product, Entry* e) {
  int i = 0;
  while (i < doc.count() && !doc.StringEquals(i, product)) ++i;
  while (i < doc.count() && !doc.StringEquals(i, "windows")) ++i;
  if (i >= doc.count()) return;
  const int windows = i;
  for (int k = windows + 1; k + 1 <= windows + kEntryWindow && k + 1 < doc.count(); ++k) {
    std::string* target = nullptr;
    if (doc.StringEquals(k, "version_major"))
      target = &e->major;
    else if (doc.StringEquals(k, "version_minor"))
      target = &e->minor;
    else if (doc.StringEquals(k, "version_build"))
      target = &e->build;
    else if (doc.StringEquals(k, "url"))
      target = &t_address;
    else if (doc.StringEquals(k, "description"))
      target = &t_message;
    if (target == nullptr) continue;
    doc.Text(k + 1, target);
    ++k;  // the value is no key
  }
}

bool Newer(uint16_t major, uint16_t minor, uint16_t build, uint16_t host_major, uint16_t host_minor,
           uint16_t host_build) {
  // An odd minor number marks a line whose first build is counted from 1.
  if ((minor & 1) != 0 && build != 0) --build;
  if (major != host_major) return major > host_major;
  if (minor != host_minor) return minor > host_minor;
  return build > host_build;
}

}  // namespace

uint32_t qvOSGetAppVersion(const char* product, uint16_t major, uint16_t minor, uint16_t build, const char** version,
                           const char** address, const char** message) {
  t_version.clear();
  t_address.clear();
  t_message.clear();
  if (product == nullptr || version == nullptr || address == nullptr || message == nullptr) return kNoAnswer;
  *version = t_version.c_str();
  *address = t_address.c_str();
  *message = t_message.c_str();

  const std::string document_address = DocumentAddress(product);
  if (document_address.empty()) {
    *message = t_message.c_str();
    return kNoAnswer;
  }
  char* response = nullptr;
  uint32_t length = 0;
  const int32_t ok = qvOSHTTPCommand(document_address.c_str(), "GET", "Accept: application/json", nullptr, 0, &response,
                                     &length, TimeLimitMs());
  if (ok == 0 || response == nullptr) {
    if (response != nullptr) QVFree(response);
    t_message = kNoInformation;
    *message = t_message.c_str();
    return kNoAnswer;
  }
  const std::string text(response, length);
  QVFree(response);

  JsonDoc doc;
  const JsonDoc::Status status = doc.Parse(text, kTokenBudget);
  Entry entry;
  if (status == JsonDoc::Status::kOk) FindEntry(doc, product, &entry);
  uint16_t doc_major = 0, doc_minor = 0, doc_build = 0;
  uint32_t result = kNoAnswer;
  if (status == JsonDoc::Status::kTooLarge) {
    t_message = "Error: version document from server is too large";
  } else if (status != JsonDoc::Status::kOk) {
    t_message = "Error: version document from server is not JSON";
  } else if (entry.major.empty() || entry.minor.empty() || entry.build.empty()) {
    t_message = kNoEntry;
  } else if (!ParsePart(entry.major, &doc_major) || !ParsePart(entry.minor, &doc_minor) ||
             !ParsePart(entry.build, &doc_build)) {
    // A part that is no number from 0 to 65535 would wrap into some other
    // version.
    t_message = "Error: version document holds no valid version number for this product";
  } else {
    t_version = entry.major + "." + entry.minor + "." + entry.build;
    if (Newer(doc_major, doc_minor, doc_build, major, minor, build)) {
      result = 1;
    } else {
      t_message = kUpToDate;
      result = 0;
    }
  }
  if (result == kNoAnswer) {
    t_version.clear();
    t_address.clear();
  }
  *version = t_version.c_str();
  *address = t_address.c_str();
  *message = t_message.c_str();
  return result;
}
