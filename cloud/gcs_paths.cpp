// Cloud Storage paths and hosts.
#include "cloud/gcs_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qvutil/text.h"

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

// The index after the token at i and everything nested in it (an object's
// size counts its keys, and each key holds its value).
int SkipToken(const jsmntok_t* tokens, int i, int count) {
  int pending = 1;
  while (pending > 0 && i < count) {
    pending += tokens[i].size - 1;
    ++i;
  }
  return i;
}

// The object's size from its metadata: the top-level "size", a decimal
// number written as a string or as a bare number.
bool SizeOfMetadataImpl(std::string_view body, uint64_t* size) {
  jsmn_parser parser;
  jsmn_init(&parser);
  if (body.empty()) return false;
  const int needed = jsmn_parse(&parser, body.data(), body.size(), nullptr, 0);
  if (needed <= 0) return false;
  std::string storage(static_cast<size_t>(needed) * sizeof(jsmntok_t), '\0');
  auto* tokens = reinterpret_cast<jsmntok_t*>(storage.data());
  jsmn_init(&parser);
  const int count = jsmn_parse(&parser, body.data(), body.size(), tokens, static_cast<unsigned>(needed));
  if (count <= 0 || tokens[0].type != JSMN_OBJECT) return false;
  // Walk the top-level members only: a custom metadata entry named "size"
  // must not stand for the object's.
  int i = 1;
  for (int member = 0; member < tokens[0].size && i + 1 < count; ++member) {
    const jsmntok_t& key = tokens[i];
    const jsmntok_t& value = tokens[i + 1];
    const std::string_view name(body.data() + key.start, static_cast<size_t>(key.end - key.start));
    if (key.type == JSMN_STRING && name == "size" && (value.type == JSMN_STRING || value.type == JSMN_PRIMITIVE)) {
      const std::string digits(body.data() + value.start, static_cast<size_t>(value.end - value.start));
      if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
      errno = 0;
      char* end = nullptr;
      const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
      if (errno != 0) return false;
      *size = parsed;
      return true;
    }
    i = SkipToken(tokens, i + 1, count);
  }
  return false;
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

bool GcsSizeOfMetadata(std::string_view body, uint64_t* size) {
  return size != nullptr && SizeOfMetadataImpl(body, size);
}

int64_t GcsPersistedBytes(const char* range) {
  if (range == nullptr) return 0;
  if (std::strncmp(range, "bytes=0-", 8) != 0) return -1;
  const char* p = range + 8;
  if (*p < '0' || *p > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const unsigned long long last = std::strtoull(p, &end, 10);
  if (errno != 0 || *end != '\0' || last >= static_cast<unsigned long long>(INT64_MAX)) return -1;
  return static_cast<int64_t>(last) + 1;
}

}  // namespace qv_cloud
