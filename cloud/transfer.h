// What every libcurl transfer of the library shares: the one global
// initialisation, the callbacks that move bytes between libcurl and a
// record's TransferBuffer fields, response-header handling and the
// connection options each easy handle gets.
//
// The callbacks have libcurl's signatures; their user pointer is the
// FileRecord of the transfer (CurlCollectHeader's is a ResponseHeaders).
// Whoever sets a callback prepares the record's fields for it.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FileRecord;

namespace qv_cloud {

// libcurl's global initialisation, made once for the process and never
// undone (curl_global_cleanup is not safe while other threads may still use
// libcurl). Safe against concurrent first calls. False when it failed; the
// next call tries again.
bool TransferGlobalInit();

// Appends to a growing buffer from QVAlloc that always stays terminated
// (the caller receives it and releases it with QVFree); fills up to
// dataLength. The buffer stays below 4 GiB; it at least doubles when it
// grows, so a large response costs a few copies in all.
size_t CurlWriteToBuffer(char* bytes, size_t size, size_t count, void* record);
// Appends at dataReadOffset; grows the buffer only when the record owns it.
size_t CurlWriteGrowBuffer(char* bytes, size_t size, size_t count, void* record);
// Appends at dataReadOffset into a buffer the caller sized; a delivery that
// does not fit is reported and ends the transfer unless the record owns the
// buffer (then it grows). Advances dataLength and dataReadOffset.
size_t CurlWriteToCaller(char* bytes, size_t size, size_t count, void* record);
// Hands out the bytes between dataReadOffset and dataLength.
size_t CurlReadFromBuffer(char* bytes, size_t size, size_t count, void* record);
// A seek callback that moves nothing and answers success.
int CurlSeekNoop(void* record, curl_off_t offset, int origin);

// One response header line of n bytes (line end included) for a record:
// a Content-Range total becomes the record's size ("*" gives 0), an
// x-amzn-ErrorType line is reported, and when session_uri is not null (a
// 2048-byte buffer) a Location value is stored there. Header names match in
// any letter case (HTTP/2 delivers them in lower case).
void HandleHeaderLine(FileRecord* record, char* session_uri, const char* line, size_t n);
// The header callback for a record without a session address buffer. Back
// ends that keep one set their own callback around HandleHeaderLine.
size_t CurlHeaderCallback(char* bytes, size_t size, size_t count, void* record);

// The header fields of the last response of a transfer (a new status line,
// as after a redirect or a 100 Continue, starts them again).
class ResponseHeaders {
 public:
  // The value of the first field of that name in any letter case, blanks
  // trimmed; null when absent.
  const std::string* Find(std::string_view name) const;
  void Clear() { fields_.clear(); }
  size_t count() const { return fields_.size(); }

  // One raw header line as libcurl delivers it.
  void AddLine(std::string_view line);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};
// A header callback whose user pointer is a ResponseHeaders.
size_t CurlCollectHeader(char* bytes, size_t size, size_t count, void* headers);

// The connection options every easy handle of the library gets.
struct TransferOptions {
  // Time allowed to make the connection (TLS handshake included).
  long connect_timeout_ms = 10000;
  // A transfer fails when it moves no byte for this many seconds; there is
  // no limit on the total time, so large transfers that keep moving finish.
  long stall_seconds = 60;
  // Redirects followed, at most; 0 follows none.
  long max_redirects = 0;
  // Protocols the handle may speak (and be redirected to).
  const char* protocols = "http,https";
};

// Sets the options on an easy handle: the peer's certificate and host name
// are always verified, against the CA bundle named by CURL_CA_BUNDLE when
// that is set (a private CA) or the system's store; TCP keep-alive, no
// delay, connection and TLS session reuse, a 512 KiB receive buffer, no
// signals (the library runs on hosts' threads), the stall and connect
// limits and the redirect bound. There is deliberately no way to turn the
// verification off. CURLE_OK, or the code of the first option libcurl
// refused.
CURLcode ApplyConnectionOptions(CURL* easy, const TransferOptions& options = TransferOptions());

// The CA bundle of the environment (CURL_CA_BUNDLE), or null when unset or
// empty.
const char* CaBundleFromEnvironment();

}  // namespace qv_cloud
