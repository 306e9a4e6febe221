// Cloud Storage paths.
#include "cloud/gcs/gcs_paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qvutil/config.h"
#include "qvutil/text.h"

namespace qv_cloud {

namespace {

// The value of the query parameter of that exact name, up to the next "&".
std::optional<std::string> QueryParam(std::string_view query, std::string_view name) {
  size_t at = 0;
  while (at <= query.size()) {
    const size_t amp = query.find('&', at);
    const size_t end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view param = query.substr(at, end - at);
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
    const std::string head = "https://" + std::string(host) + "/";
    if (path.starts_with(head)) return path.substr(head.size());
  }
  return std::nullopt;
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

bool GcsIsPath(const char* path) {
  if (path == nullptr) return false;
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
    bucket->clear();
    object->reset();
    if (token != nullptr) token->reset();
    return -1;
  }
  return 0;
}

bool IsGcsBucketName(std::string_view name) {
  if (name.empty() || name.size() > 222 || name == "." || name == "..") return false;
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

std::string GcsApiHost() {
  // A private endpoint (or a test server) is a setting, as the Azure
  // service domain is; the paths still name the service's own hosts.
  char text[QVCFG_MAX_TEXT] = {};
  uint32_t length = 0;
  if (qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "GcsApiHost", text, &length, 0) == 0 && text[0] != '\0')
    return text;
  return std::string(kGcsApiHost);
}

bool GcsPathIsWebAddress(const char* path) {
  return path != nullptr && std::strncmp(path, "https://", 8) == 0 && RestOf(path).has_value();
}

std::string GcsPercentDecoded(std::string_view text) {
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool GcsObjectIdentity(const char* path, std::string* out) {
  std::string bucket;
  std::optional<std::string> object;
  if (GcsParseUrl(path, &bucket, &object, nullptr) != 0 || bucket.empty() || !object || object->empty()) return false;
  if (GcsPathIsWebAddress(path)) *object = GcsPercentDecoded(*object);
  *out = bucket + '\n' + *object;
  return true;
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
