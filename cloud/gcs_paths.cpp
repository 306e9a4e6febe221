// Cloud Storage paths.
#include "cloud/gcs_paths.h"

#include <cctype>
#include <cstring>
#include <new>

namespace qv_cloud {

namespace {

// The value of the query parameter of that exact name, up to the next "&".
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  // For "a=1&access_token=T" the first round sees "a=1", finds "&" at 3 and goes on at 4, where
  // the name matches and "T" is returned.
  size_t at = 0;
  while (at <= query.size()) {
    const size_t amp = query.find('&', at);
    const size_t end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view param = query.substr(at, end - at);
    // The size test makes param[name.size()] readable, and the "=" there rejects longer names that
    // begin the same. "access_token=" yields an empty text, not nullopt.
    if (param.size() > name.size() && param.starts_with(name) && param[name.size()] == '=')
      return std::string(param.substr(name.size() + 1));
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return std::nullopt;
}

// The path after its scheme and host, or nullopt for another form.
std::optional<std::string_view> RestOf(std::string_view path) {
  if (path.starts_with("gs://")) return path.substr(5);
  for (std::string_view host : {kGcsApiHost, kGcsBrowserHost}) {
    // The closing "/" is part of the match, so a longer host name with the same beginning is not
    // accepted. The view returned points into path.
    const std::string head = "https://" + std::string(host) + "/";
    if (path.starts_with(head)) return path.substr(head.size());
  }
  return std::nullopt;
}

}  // namespace

bool GcsIsPath(const char* path) {
  if (path == nullptr) return false;
  // A looser test than RestOf: a path that only contains a host name somewhere passes here, yet
  // GcsParseUrl refuses it.
  return std::strncmp(path, "gs://", 5) == 0 || std::strstr(path, kGcsApiHost.data()) != nullptr ||
         std::strstr(path, kGcsBrowserHost.data()) != nullptr;
}

int GcsParseUrl(const char* path, std::string* bucket, std::optional<std::string>* object,
                std::optional<std::string>* token) {
  if (bucket == nullptr || object == nullptr) return -1;
  bucket->clear();
  object->reset();
  if (token != nullptr) token->reset();
  if (path == nullptr) return -1;
  const std::optional<std::string_view> rest = RestOf(path);
  if (!rest) return -1;
  try {
    // The query belongs to the whole path, also to one that names only the
    // bucket ("gs://bucket?access_token=...").
    std::string_view body = *rest;
    std::string_view query;
    // The query is cut off before the "/" is looked for, so a slash in a query value cannot split
    // the path.
    const size_t q = body.find('?');
    if (q != std::string_view::npos) {
      query = body.substr(q + 1);
      body = body.substr(0, q);
    }
    const size_t slash = body.find('/');
    bucket->assign(body.substr(0, slash));
    if (slash != std::string_view::npos && slash + 1 < body.size()) object->emplace(body.substr(slash + 1));
    if (token != nullptr && q != std::string_view::npos) *token = QueryParam(query, "access_token");
  } catch (const std::bad_alloc&) {
    // A bucket already set without its object would look like a path that names only the bucket.
    bucket->clear();
    object->reset();
    if (token != nullptr) token->reset();
    return -1;
  }
  return 0;
}

bool IsGcsBucketName(std::string_view name) {
  // "." and ".." would be read as steps within the request path, not as names.
  if (name.empty() || name.size() > 222 || name == "." || name == "..") return false;
  // isalnum is undefined for negative values, hence the cast.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

bool IsBearerToken(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace qv_cloud
