// RedactUrlForLog over arbitrary text: a secret parameter after any query
// never shows, and redacting again changes nothing.
#include <cstdint>
#include <string>

#include "diag/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string once = qv_diag::RedactUrlForLog(text.c_str());
  if (qv_diag::RedactUrlForLog(once.c_str()) != once) __builtin_trap();

  std::string query;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') query += c;
  if (query.find("S3CRETVALUE") != std::string::npos) return 0;
  std::string planted = "https://host/path?" + query + "&X-Amz-Signature=S3CRETVALUE";
  if (qv_diag::RedactUrlForLog(planted.c_str()).find("S3CRETVALUE") != std::string::npos) __builtin_trap();
  return 0;
}
