// Cloud Storage paths and hosts.
#include "cloud/gcs_paths.h"

#include <cstdlib>
#include <cstring>

namespace qv_cloud {

namespace {

std::string HostSetting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return (value != nullptr && value[0] != '\0') ? std::string(value) : std::string(fallback);
}

char* Copy(const char* text, size_t n) {
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, n);
  out[n] = '\0';
  return out;
}

// The text after the form's prefix, or null when the path has none of the
// accepted forms.
const char* AfterPrefix(const char* path) {
  if (std::strncmp(path, "gs://", 5) == 0) return path + 5;
  if (std::strncmp(path, "https://", 8) != 0) return nullptr;
  const char* rest = path + 8;
  for (const std::string& host : {GcsApiHost(), GcsBrowserHost()}) {
    if (std::strncmp(rest, host.c_str(), host.size()) == 0 && rest[host.size()] == '/') return rest + host.size() + 1;
  }
  return nullptr;
}

}  // namespace

std::string GcsApiHost() { return HostSetting("QVUTIL_GCS_API_HOST", "storage.googleapis.com"); }
std::string GcsBrowserHost() { return HostSetting("QVUTIL_GCS_BROWSER_HOST", "storage.cloud.google.com"); }

bool GcsIsPath(const char* path) {
  if (path == nullptr) return false;
  if (std::strncmp(path, "gs://", 5) == 0) return true;
  return std::strstr(path, GcsApiHost().c_str()) != nullptr || std::strstr(path, GcsBrowserHost().c_str()) != nullptr;
}

bool GcsPathIsWebAddress(const char* path) {
  return path != nullptr && std::strncmp(path, "https://", 8) == 0 && AfterPrefix(path) != nullptr;
}

int32_t GcsParseUrl(const char* path, char** bucket, char** object, char** token) {
  if (bucket != nullptr) *bucket = nullptr;
  if (object != nullptr) *object = nullptr;
  if (token != nullptr) *token = nullptr;
  if (path == nullptr || bucket == nullptr || object == nullptr) return -1;
  const char* rest = AfterPrefix(path);
  if (rest == nullptr) return -1;
  // A bucket name never holds "?": a query right after it belongs to the path.
  const size_t bucket_len = std::strcspn(rest, "/?");
  if (bucket_len == 0) return -1;
  const char* query = nullptr;
  char* b = Copy(rest, bucket_len);
  char* o = nullptr;
  char* t = nullptr;
  bool failed = b == nullptr;
  if (rest[bucket_len] == '/') {
    const char* name = rest + bucket_len + 1;
    const size_t name_len = std::strcspn(name, "?");
    if (name_len > 0) {
      o = Copy(name, name_len);
      failed = failed || o == nullptr;
    }
    if (name[name_len] == '?') query = name + name_len + 1;
  } else if (rest[bucket_len] == '?') {
    query = rest + bucket_len + 1;
  }
  // The token is the "access_token" parameter itself, not any parameter
  // whose name merely ends in it.
  for (const char* p = query; token != nullptr && p != nullptr && *p != '\0';) {
    const size_t len = std::strcspn(p, "&");
    if (len >= 13 && std::strncmp(p, "access_token=", 13) == 0) {
      t = Copy(p + 13, len - 13);
      failed = failed || t == nullptr;
      break;
    }
    p = p[len] == '&' ? p + len + 1 : nullptr;
  }
  if (failed) {
    std::free(b);
    std::free(o);
    std::free(t);
    return -1;
  }
  *bucket = b;
  *object = o;
  if (token != nullptr) *token = t;
  return 0;
}

}  // namespace qv_cloud
