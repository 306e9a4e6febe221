// Address checks and request settings shared by the HTTP command, the OAuth2
// token client and the version check.
#include "cloud/http/http_common.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <vector>

#include "cloud/s3/s3_settings.h"
#include "platform/win_types.h"
#include "qvutil/config.h"

namespace qv_cloud {

namespace {

constexpr const char kAdvancedKey[] = "Quorvex\\Advanced";
constexpr uint32_t kDefaultStallSeconds = 60;
constexpr uint32_t kDefaultOpenSeconds = 60;
constexpr uint32_t kDefaultResponseLimit = 64u << 20;

// The size check comes first because a string_view need not end in a zero byte: without it,
// strncasecmp could read past the end of a short text.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  // Writing the bound as i + needle.size() keeps the last compare inside the text; with 10
  // characters and a needle of 4, the last start is 6.
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
  return false;
}

}  // namespace

bool IsHttpAddress(std::string_view address) { return StartsNoCase(address, "http://"); }
bool IsHttpsAddress(std::string_view address) { return StartsNoCase(address, "https://"); }

// The result is a view into the caller's text, so it lives only as long as that text does.
std::string_view AuthorityOf(std::string_view address) {
  size_t start = 0;
  if (IsHttpAddress(address))
    start = 7;
  else if (IsHttpsAddress(address))
    start = 8;
  else
    return {};
  const std::string_view rest = address.substr(start);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool HttpObjectIdentity(const char* address, std::string* out) {
  const std::string_view text(address);
  const bool https = IsHttpsAddress(text);
  if (!https && !IsHttpAddress(text)) return false;
  std::string_view authority = AuthorityOf(text);
  // Taken before the user part is cut off below: the offset needs the full length of the
  // authority.
  const std::string_view rest = text.substr((https ? 8 : 7) + authority.size());
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return false;
  std::string host(authority);
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::string_view default_port = https ? ":443" : ":80";
  // The strict comparison keeps an authority that is nothing but ":443" from shrinking to an empty
  // host.
  if (host.size() > default_port.size() && host.ends_with(default_port)) host.resize(host.size() - default_port.size());
  std::string_view where = rest.substr(0, rest.find('#'));
  *out = (https ? "https://" : "http://") + host + (where.empty() || where[0] != '/' ? "/" : "") + std::string(where);
  return true;
}

bool IsPlainHostName(std::string_view authority) {
  const size_t colon = authority.find(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!IsHostChar(c)) return false;
  if (colon == std::string_view::npos) return true;
  // A second colon lands in this part and fails the digit test, so "a:80:90" is refused.
  const std::string_view port = authority.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

bool AddressMayCarrySecrets(std::string_view address) {
  if (IsHttpsAddress(address)) return !AuthorityOf(address).empty();
  if (!IsHttpAddress(address)) return false;
  // Copied because IsLoopbackHost takes a C string, and the view does not end where the authority
  // ends.
  const std::string authority(AuthorityOf(address));
  // A user part ("user@host") would hide the real host from this test.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  return IsLoopbackHost(authority.c_str());
}

bool IsPresignedAddress(std::string_view address) {
  // Parameter names are matched in any case: servers take them so.
  return ContainsNoCase(address, "AWSAccessKeyId=") || ContainsNoCase(address, "X-Amz-Credential=") ||
         ContainsNoCase(address, "x-amz-security-token=");
}

bool ReadSettingString(const char* key, const char* name, std::string* out) {
  std::vector<char> text(QVCFG_MAX_TEXT + 1, '\0');
  uint32_t length = 0;
  // Cleared before the read, so a missing setting leaves an empty string rather than the caller's
  // old value.
  out->clear();
  if (qvCFGValueString(QVCFG_PROCESS, key, name, text.data(), &length, 0) != 0) return false;
  out->assign(text.data());
  return true;
}

uint32_t ReadSettingDword(const char* key, const char* name, uint32_t fallback) {
  uint32_t value = 0;
  return qvCFGValueDword(QVCFG_PROCESS, key, name, &value, 0) == 0 ? value : fallback;
}

long HttpStallSeconds() {
  const uint32_t value = ReadSettingDword(kAdvancedKey, "HttpStallSeconds", kDefaultStallSeconds);
  if (value == 0) return kDefaultStallSeconds;
  // Capped at one day, so 100000 gives 86400; a stored 0 has already become the default.
  return value > 86400 ? 86400 : static_cast<long>(value);
}

long HttpOpenSeconds() {
  const uint32_t value = ReadSettingDword(kAdvancedKey, "HttpOpenSeconds", kDefaultOpenSeconds);
  if (value == 0) return kDefaultOpenSeconds;
  // The same one-day cap keeps the open's deadline, counted in milliseconds as a long, at 86400000
  // or less, which fits 32 bits.
  return value > 86400 ? 86400 : static_cast<long>(value);
}

uint64_t HttpResponseLimit() {
  const uint32_t value = ReadSettingDword(kAdvancedKey, "HttpResponseLimit", kDefaultResponseLimit);
  // The response is one QVAlloc block with its terminator.
  if (value == 0) return kDefaultResponseLimit;
  // One below the 32-bit maximum, so the length plus a one-byte terminator is at most 0xFFFFFFFF.
  return value == 0xFFFFFFFFu ? 0xFFFFFFFEu : value;
}

// The curl result is judged before the status, since a transfer can break off after a status has
// arrived. Callers use this only once they have decided that the request failed: a 200 with
// CURLE_OK would also come out as ERROR_UNEXP_NET_ERR.
uint32_t LastErrorOfRequest(int curl_code, long status) {
  if (curl_code == CURLE_OPERATION_TIMEDOUT) return ERROR_TIMEOUT;
  if (curl_code != CURLE_OK) return ERROR_UNEXP_NET_ERR;
  if (status == 404 || status == 410) return ERROR_FILE_NOT_FOUND;
  if (status == 401 || status == 403) return ERROR_ACCESS_DENIED;
  return ERROR_UNEXP_NET_ERR;
}

}  // namespace qv_cloud
