// S3 regions: the default region, bucket locations and the region named in
// a server's error message.
//
// Whatever the service reports goes into host names and signatures, so a
// reported text is taken only when it has the shape of a region name.
#include "cloud/s3/s3_region.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvutil/config.h"

namespace qv_cloud {

namespace {

constexpr const char kFallbackRegion[] = "us-east-1";
constexpr const char kRegionKey[] = "Quorvex\\Default";
constexpr const char kRegionValue[] = "AWSRegion";
// Ends with the opening quote, so the text right after a match starts at the region name itself.
constexpr std::string_view kExpectingMarker = "is wrong; expecting '";
constexpr size_t kMaxRegionName = 63;

// Locations that are not the region's own name.
struct LocationAlias {
  std::string_view constraint;
  const char* region;
};
// Searched before the shape test in S3BucketLocationToRegion, because neither entry would pass it:
// one is empty and the other has capitals.
constexpr LocationAlias kLocationAliases[] = {
    {"", "us-east-1"},  // no constraint: the bucket lies in the default region
    {"EU", "eu-west-1"},
};

pthread_mutex_t g_default_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> g_default_read{false};
char g_default_region[256];

// Needs room for the terminator: "us-east-1" has 9 characters and takes a size of at least 10. A
// longer text empties out rather than being cut, since a cut region would name another one.
// Callers must rule out size 0, as the failure path writes out[0].
int32_t Put(std::string_view region, char* out, size_t size) {
  if (region.size() >= size) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, region.data(), region.size());
  out[region.size()] = '\0';
  return 0;
}

// Runs with g_default_mutex held and fills g_default_region before the caller publishes it.
void ReadDefaultRegion() {
  std::string value(QVCFG_MAX_TEXT, '\0');
  uint32_t length = 0;
  const int32_t rc = qvCFGValueString(QVCFG_PROCESS, kRegionKey, kRegionValue, value.data(), &length, 0);
  // Cuts the buffer at its first terminator, so the returned length is not relied on.
  value.resize(std::strlen(value.c_str()));
  if (rc == 0 && !value.empty()) {
    std::snprintf(g_default_region, sizeof g_default_region, "%s", value.c_str());
    return;
  }
  std::snprintf(g_default_region, sizeof g_default_region, "%s", kFallbackRegion);
  // The configuration call takes a writable buffer, so the constant is copied first. The length
  // passed with it is 9, without the terminator.
  char text[sizeof kFallbackRegion];
  std::memcpy(text, kFallbackRegion, sizeof text);
  uint32_t text_length = static_cast<uint32_t>(sizeof text - 1);
  qvCFGValueString(QVCFG_PROCESS, kRegionKey, kRegionValue, text, &text_length, 1);
  qvCFGSave(QVCFG_PROCESS, nullptr, 0);
}

}  // namespace

bool IsRegionName(std::string_view text) {
  if (text.empty() || text.size() > kMaxRegionName) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

const char* S3DefaultRegion() {
  // The acquire load pairs with the release store below: a thread that sees true also sees the
  // finished text and needs no lock.
  if (g_default_read.load(std::memory_order_acquire)) return g_default_region;
  pthread_mutex_lock(&g_default_mutex);
  // Tested again under the lock, since another thread may have done the read while this one
  // waited.
  if (!g_default_read.load(std::memory_order_relaxed)) {
    ReadDefaultRegion();
    g_default_read.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_default_mutex);
  return g_default_region;
}

int32_t S3BucketLocationToRegion(const char* constraint, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  const std::string_view text = constraint != nullptr ? constraint : "";
  for (const LocationAlias& alias : kLocationAliases)
    if (text == alias.constraint) return Put(alias.region, out, size);
  if (!IsRegionName(text)) {
    out[0] = '\0';
    return -1;
  }
  return Put(text, out, size);
}

int32_t S3RegionFromErrorMessage(const char* message, char* out, size_t size) {
  if (message == nullptr || out == nullptr || size == 0) return -1;
  const std::string_view text(message);
  const size_t at = text.find(kExpectingMarker);
  if (at == std::string_view::npos) return -1;
  const std::string_view rest = text.substr(at + kExpectingMarker.size());
  const size_t quote = rest.find('\'');
  if (quote == std::string_view::npos) return -1;
  const std::string_view region = rest.substr(0, quote);
  // The size is tested here because Put would empty out on a text that is too long, while this
  // function leaves out untouched on failure.
  if (!IsRegionName(region) || region.size() >= size) return -1;
  return Put(region, out, size);
}

}  // namespace qv_cloud
