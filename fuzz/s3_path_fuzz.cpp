// The S3 path parser over arbitrary text: every part fits its output, the
// bucket is one name after "/", the host holds no "/", and the export writes
// only inside outputs of the documented sizes (heap blocks of exactly those
// sizes, so that the address sanitizer sees any overrun). The bucket and key
// that log lines show are the parsed ones or the redaction's mark.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cloud/s3/s3_paths.h"
#include "diag/redact.h"
#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  qv_cloud::S3PathParts parts;
  if (qv_cloud::ParseS3Path(text.c_str(), &parts)) {
    if (parts.host && (parts.host->size() >= qv_cloud::kS3HostSize || parts.host->find('/') != std::string::npos))
      __builtin_trap();
    if (parts.bucket &&
        (parts.bucket->empty() || (*parts.bucket)[0] != '/' || parts.bucket->find('/', 1) != std::string::npos))
      __builtin_trap();
    if (parts.key && parts.key->size() > qv_cloud::kS3MaxKeyBytes) __builtin_trap();
    // A name shown in a log line is the parsed one or the redaction's mark.
    if (parts.log_bucket != parts.bucket.value_or("") && parts.log_bucket != qv_diag::kRedactedMark) __builtin_trap();
    if (parts.log_key != parts.key.value_or("") && parts.log_key != qv_diag::kRedactedMark) __builtin_trap();
  }
  auto host = std::make_unique<char[]>(QVOS_AWS_HOST_SIZE);
  auto bucket = std::make_unique<char[]>(QVOS_AWS_BUCKET_SIZE);
  auto key = std::make_unique<char[]>(QVOS_AWS_KEY_SIZE);
  auto type = std::make_unique<char[]>(QVOS_AWS_CONTENT_TYPE_SIZE);
  auto id = std::make_unique<char[]>(QVOS_AWS_CREDENTIAL_SIZE);
  auto secret = std::make_unique<char[]>(QVOS_AWS_CREDENTIAL_SIZE);
  auto token = std::make_unique<char[]>(QVOS_AWS_CREDENTIAL_SIZE);
  qvOSAwsParse(text.c_str(), host.get(), bucket.get(), key.get(), type.get(), id.get(), secret.get(), token.get());
  return 0;
}
