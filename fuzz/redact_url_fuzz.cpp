// RedactUrlForLog over arbitrary text: a secret parameter after any query
// never shows, and redacting again changes nothing. RedactPeerTextForLog:
// a secret planted in a peer's text never shows, and the result is one line
// within its bound.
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

  if (text.find("PEERSECRET") != std::string::npos) return 0;
  const std::string shown = qv_diag::RedactPeerTextForLog(text + "PEERSECRET" + text, {"PEERSECRET"}, 100);
  if (shown.size() > 100 || shown.find("PEERSECRET") != std::string::npos) __builtin_trap();
  for (char c : shown)
    if (static_cast<unsigned char>(c) < 0x20) __builtin_trap();
  return 0;
}
