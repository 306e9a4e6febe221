// The Cloud Storage parsers over arbitrary text: the path parser (a
// bucket is never empty and never holds "/" or "?", an object never holds
// "?"), the metadata size reader and the 308 Range reader (never below -1).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/gcs_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  char* bucket = nullptr;
  char* object = nullptr;
  char* token = nullptr;
  if (qv_cloud::GcsParseUrl(text.c_str(), &bucket, &object, &token) == 0) {
    if (bucket == nullptr || bucket[0] == '\0' || std::strpbrk(bucket, "/?") != nullptr) __builtin_trap();
    if (object != nullptr && (object[0] == '\0' || std::strchr(object, '?') != nullptr)) __builtin_trap();
    if (token != nullptr && std::strchr(token, '&') != nullptr) __builtin_trap();
  } else if (bucket != nullptr || object != nullptr || token != nullptr) {
    __builtin_trap();
  }
  std::free(bucket);
  std::free(object);
  std::free(token);
  uint64_t bytes = 0;
  qv_cloud::GcsSizeOfMetadata(text, &bytes);
  if (qv_cloud::GcsPersistedBytes(text.c_str()) < -1) __builtin_trap();
  return 0;
}
