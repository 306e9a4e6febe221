// The Cloud Storage parsers over arbitrary text: the path parser (a
// bucket never holds "/" or "?", an object is never empty and never holds
// "?"), the metadata size reader and the 308 Range reader (never below -1).
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/gcs/gcs_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string bucket;
  std::optional<std::string> object;
  std::optional<std::string> token;
  if (qv_cloud::GcsParseUrl(text.c_str(), &bucket, &object, &token) == 0) {
    if (bucket.find_first_of("/?") != std::string::npos) __builtin_trap();
    if (object && (object->empty() || object->find('?') != std::string::npos)) __builtin_trap();
    if (token && token->find('&') != std::string::npos) __builtin_trap();
  } else if (!bucket.empty() || object || token) {
    __builtin_trap();
  }
  uint64_t bytes = 0;
  qv_cloud::GcsSizeOfMetadata(text, &bytes);
  if (qv_cloud::GcsPersistedBytes(text.c_str()) < -1) __builtin_trap();
  return 0;
}
