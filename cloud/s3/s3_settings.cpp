// Process-wide S3 state: the settings, the plain-HTTP decision, the trace
// switch and the use count of the S3 client layer.
#include "cloud/s3/s3_settings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <strings.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/transfer.h"
#include "diag/errout.h"
#include "qvutil/config.h"

namespace qv_cloud {

namespace {

constexpr const char kSettingsKey[] = "Quorvex\\Default";
constexpr uint32_t kWarning = 0x80000000u;

// These values hold until S3ReadSettings finds others. Each is atomic on its own, so a reader
// during a reload may see one setting new and another still old.
std::atomic<uint32_t> g_disable_ssl{0};
std::atomic<uint32_t> g_verify_ssl{1};
std::atomic<uint32_t> g_advanced_debug{0};

// 0 unread, 1 off, 2 on.
std::atomic<int> g_trace{0};

// Guards g_use_count and also the start of the transfer library.
pthread_mutex_t g_use_mutex = PTHREAD_MUTEX_INITIALIZER;
int32_t g_use_count = 0;

void ReadOne(const char* name, std::atomic<uint32_t>* held) {
  uint32_t value = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, kSettingsKey, name, &value, 0) == 0) held->store(value);
}

void Warn(const std::string& text) { ErrFmtOut(kWarning, nullptr, 0, "WARNING(qvFileS3): %s\n", text.c_str()); }

}  // namespace

void S3ReadSettings() {
  ReadOne("S3DisableSSL", &g_disable_ssl);
  ReadOne("S3VerifySSL", &g_verify_ssl);
  ReadOne("S3AdvancedDebugInfo", &g_advanced_debug);
}

uint32_t S3DisableSslValue() { return g_disable_ssl.load(); }
uint32_t S3VerifySslValue() { return g_verify_ssl.load(); }
uint32_t S3AdvancedDebugInfoValue() { return g_advanced_debug.load(); }

// Judges the text alone and resolves no names, so a host name that merely maps to a loopback
// address gives false.
bool IsLoopbackHost(const char* host) {
  if (host == nullptr || host[0] == '\0') return false;
  std::string name(host);
  if (name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    // "[::1]:9000" becomes "::1"; whatever follows the bracket is dropped.
    name = name.substr(1, close - 1);
  } else if (name.find(':') == name.rfind(':') && name.find(':') != std::string::npos) {
    name.resize(name.find(':'));  // host:port
  }
  if (strcasecmp(name.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool S3EndpointUsesPlainHttp(const char* host) {
  const bool has_host = host != nullptr && host[0] != '\0';
  // Only warns: the result depends on S3DisableSSL and the host alone.
  if (has_host && S3VerifySslValue() == 0)
    Warn(std::string("S3VerifySSL 0 is not applied to ") + host +
         ": certificates are always verified (name a private CA with CURL_CA_BUNDLE)");
  if (S3DisableSslValue() == 0) return false;
  if (has_host && IsLoopbackHost(host)) {
    Warn(std::string("S3DisableSSL: plain HTTP to the loopback endpoint ") + host);
    return true;
  }
  Warn(std::string("S3DisableSSL is not applied to ") + (has_host ? host : "the service's endpoints") +
       ": plain HTTP only to a loopback endpoint");
  return false;
}

bool S3TraceEnabled() {
  int state = g_trace.load(std::memory_order_acquire);
  if (state == 0) {
    const char* value = std::getenv("QVUTIL_TEST_S3_TRACE");
    const int read = value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0 ? 2 : 1;
    // The first reader's answer is kept, so a change of the variable later
    // never flips the switch.
    int expected = 0;
    // When another thread stored its answer first, the exchange fails and puts that answer in
    // expected, so all callers agree on one state.
    if (!g_trace.compare_exchange_strong(expected, read)) return expected == 2;
    state = read;
  }
  return state == 2;
}

void S3TraceOut(const char* format, ...) {
  if (format == nullptr || !S3TraceEnabled()) return;
  // Formatted once because the argument list can be walked only once and two outputs need the
  // text. A longer line is cut to the buffer.
  char line[kErrOutBufferSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fputs(line, stderr);
  // Passed as an argument, not as the format, so a "%" in a key or bucket name is printed as it
  // is.
  ErrOut("%s", line);
}

void AwsSdkAcquire() {
  pthread_mutex_lock(&g_use_mutex);
  // Started under the lock, so a second user cannot return before the start is done. A count that
  // fell to 0 and rises to 1 calls it again, so the call must bear repeating.
  if (++g_use_count == 1) TransferGlobalInit();
  pthread_mutex_unlock(&g_use_mutex);
}

void AwsSdkRelease() {
  pthread_mutex_lock(&g_use_mutex);
  // libcurl's global state is never torn down (other threads of the host
  // may still use it); the count alone tells whether S3 is in use.
  if (g_use_count > 0) --g_use_count;
  pthread_mutex_unlock(&g_use_mutex);
}

// A snapshot: other threads may change the count as soon as the lock is released.
int32_t AwsSdkUseCount() {
  pthread_mutex_lock(&g_use_mutex);
  const int32_t n = g_use_count;
  pthread_mutex_unlock(&g_use_mutex);
  return n;
}

}  // namespace qv_cloud
