// AWS credential files in the configuration folder.
//
// A line is "name=value": the name is matched exactly (blanks around it
// and around the value are trimmed), so a key whose name merely contains
// another ("MyAWSRegion", "AWSSecretKeyOld") is not taken for it. The first
// line of each key wins; lines starting with "#" or ";" are comments; lines
// end with CR LF, LF or CR.
#include "cloud/s3/aws_credentials.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "cloud/s3/s3_paths.h"
#include "cloud/s3/s3_settings.h"
#include "qvutil/cloud.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"

namespace qv_cloud {

namespace {

// Credential files are a few lines; a larger one is not read into memory.
constexpr uint64_t kMaxCredentialFile = 1u << 20;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct KeyRule {
  std::string_view name;
  std::string AwsCredentials::*field;
  size_t max_bytes;
};
const KeyRule kKeys[] = {
    {"AWSAccessKeyId", &AwsCredentials::access_key_id, kS3CredentialSize - 1},
    {"AWSSecretKey", &AwsCredentials::secret_key, kS3CredentialSize - 1},
    {"AWSRegion", &AwsCredentials::region, kS3RegionSize - 1},
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A bucket name that can only name a file inside the configuration folder.
bool IsPlainBucketName(const char* bucket) {
  if (bucket == nullptr || bucket[0] == '\0' || bucket[0] == '.') return false;
  for (const char* p = bucket; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
          c == '_'))
      return false;
  }
  return true;
}

bool Filled(const AwsCredentials& c) { return !c.access_key_id.empty() && !c.secret_key.empty() && !c.region.empty(); }

void ApplyLine(std::string_view line, const std::string& path, AwsCredentials* out) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, eq));
  for (const KeyRule& rule : kKeys) {
    if (name != rule.name) continue;
    std::string& field = out->*rule.field;
    if (!field.empty()) return;
    const std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() > rule.max_bytes) {
      ErrOut("\nKeyFile<%s> %.*s value too long ", path.c_str(), static_cast<int>(rule.name.size()), rule.name.data());
      return;
    }
    field.assign(value);
    return;
  }
}

}  // namespace

int32_t AwsAccess(const char* bucket, AwsCredentials* out) {
  if (out == nullptr) return 0;
  *out = AwsCredentials();
  char folder[4096];
  if (qvOSGetConfigDir(folder, 0) != 0) folder[0] = '\0';
  std::string path;
  if (IsPlainBucketName(bucket)) {
    path = std::string(folder) + bucket + ".csv";
    if (path.size() >= sizeof folder || !qvOSFileExists(path.c_str())) path.clear();
  }
  if (path.empty()) {
    path = std::string(folder) + "rootkey.csv";
    if (!qvOSFileExists(path.c_str())) {
      ErrOut("\nKeyFile<%s> Does not exist ", path.c_str());
      return 0;
    }
  }
  S3TraceOut("\nS3Trace: qvOSAwsAccess open config file=%s", path.c_str());
  const int64_t handle = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  if (handle == -1 || handle == 0) {
    const uint32_t error = qvOSGetLastError();
    ErrOut("\nKeyFile<%s> UNABLE TO OPEN error = %d (0x%x) ", path.c_str(), static_cast<int>(error), error);
    return 0;
  }
  uint64_t size = 0;
  if (qvOSGetFileSizeEx(handle, &size) == 0 || size > kMaxCredentialFile) {
    ErrOut("\nKeyFile<%s> UNABLE TO READ size = %llu ", path.c_str(), static_cast<unsigned long long>(size));
    qvOSCloseFile(handle);
    return 0;
  }
  // A line never comes in pieces: the buffer holds the whole file.
  std::vector<char> line(static_cast<size_t>(size) + 1);
  bool first = true;
  while (!Filled(*out) && !qvOSfeof(handle) &&
         qvOSfgets(line.data(), static_cast<uint32_t>(line.size()), handle) != nullptr) {
    std::string_view text(line.data());
    // Editors on Windows start UTF-8 files with a byte-order mark.
    if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    first = false;
    ApplyLine(text, path, out);
  }
  qvOSCloseFile(handle);
  S3TraceOut("\nS3Trace: qvOSAwsAccess loaded credentials key=%d secret=%d region=%d",
             out->access_key_id.empty() ? 0 : 1, out->secret_key.empty() ? 0 : 1, out->region.empty() ? 0 : 1);
  return 1;
}

}  // namespace qv_cloud

int32_t qvOSAwsAccess(char* access_key_id, char* secret_key, char* region, const char* bucket) {
  if (access_key_id != nullptr) access_key_id[0] = '\0';
  if (secret_key != nullptr) secret_key[0] = '\0';
  if (region != nullptr) region[0] = '\0';
  qv_cloud::AwsCredentials found;
  const int32_t rc = qv_cloud::AwsAccess(bucket, &found);
  auto put = [](const std::string& value, char* out, size_t size) {
    if (out != nullptr && value.size() < size) std::memcpy(out, value.c_str(), value.size() + 1);
  };
  put(found.access_key_id, access_key_id, qv_cloud::kS3CredentialSize);
  put(found.secret_key, secret_key, qv_cloud::kS3CredentialSize);
  put(found.region, region, qv_cloud::kS3RegionSize);
  return rc;
}
