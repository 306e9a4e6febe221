// What every libcurl transfer of the library shares: the one global
// initialisation, the callbacks that move bytes between libcurl and a
// record's TransferBuffer fields, response-header handling and the
// connection options each easy handle gets.
//
// The callbacks have libcurl's signatures. The record callbacks' user
// pointer is the FileRecord of the transfer, and whoever sets one prepares
// the record's fields for it; the sink callbacks (CurlWriteBody,
// CurlWriteRegion, CurlHeaderSink, CurlCollectHeader) take the sink named
// by their comment. Every request of the library that collects a body or
// headers does it through these, so limits and flags mean the same
// everywhere.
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
// CurlWriteToBuffer up to a limit: a delivery that would take the buffer
// past it ends the transfer and sets overflow. The user pointer is a
// RecordBufferSink.
struct RecordBufferSink {
  FileRecord* record;
  uint64_t limit;
  bool overflow = false;
};
size_t CurlWriteRecordBuffer(char* bytes, size_t size, size_t count, void* sink);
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
  using Field = std::pair<std::string, std::string>;

  // The value of the first field of that name in any letter case, blanks
  // trimmed; null when absent.
  const std::string* Find(std::string_view name) const;
  void Clear() { fields_.clear(); }
  size_t count() const { return fields_.size(); }
  // Every field in the order received, names as the server spelled them.
  const std::vector<Field>& fields() const { return fields_; }

  // One raw header line as libcurl delivers it.
  void AddLine(std::string_view line);

 private:
  std::vector<Field> fields_;
};
// A header callback whose user pointer is a ResponseHeaders.
size_t CurlCollectHeader(char* bytes, size_t size, size_t count, void* headers);

// When a transfer last moved a byte, for a caller that watches stalls
// itself rather than leaving it to libcurl's speed limit.
struct TransferActivity {
  bool moved = false;    // a byte moved since the last Reset
  uint64_t last_ms = 0;  // the monotonic clock's milliseconds at the last one

  void Reset(uint64_t now_ms) {
    moved = false;
    last_ms = now_ms;
  }
  // Marks a byte moved now.
  void Touch();
};

// The monotonic clock in milliseconds, the one TransferActivity counts in.
uint64_t TransferClockMs();

// Header collection for a request that needs more than the fields: the
// record's own handling of each line (HandleHeaderLine, with the session
// address buffer when one is given) and the activity of the transfer.
struct HeaderSink {
  ResponseHeaders headers;
  FileRecord* record = nullptr;  // null: no HandleHeaderLine
  char* session_uri = nullptr;   // HandleHeaderLine's Location buffer
  TransferActivity* activity = nullptr;
};
// A header callback whose user pointer is a HeaderSink.
size_t CurlHeaderSink(char* bytes, size_t size, size_t count, void* sink);

// A response body kept in memory up to a limit. What happens to the bytes
// past it is the caller's choice; the flags say what did happen.
struct BodySink {
  enum class Past {
    kEnd,         // the first byte past the limit ends the transfer
    kEndAtLimit,  // the transfer ends as soon as the limit is reached
    kDrop,        // bytes past the limit are read and dropped
  };
  size_t limit = 0;
  Past past = Past::kEnd;
  std::string body;       // at most limit bytes: the body's start
  bool overflow = false;  // bytes past the limit arrived
  bool ended = false;     // the sink ended the transfer (CURLE_WRITE_ERROR)
  TransferActivity* activity = nullptr;

  void Clear() {
    body.clear();
    overflow = ended = false;
  }
};
// A write callback whose user pointer is a BodySink.
size_t CurlWriteBody(char* bytes, size_t size, size_t count, void* sink);

// A response body written into a fixed region (a caller's buffer, a cache
// block) when the response's status is a data answer the caller names; any
// other answer's body goes to `other`, bounded as that says. The status is
// judged at the first body byte.
struct RegionSink {
  CURL* easy = nullptr;                    // whose response status is judged
  bool (*is_data)(long status) = nullptr;  // null: no status is a data answer
  uint8_t* target = nullptr;               // null: a data answer is read and dropped
  uint64_t capacity = 0;
  // A delivery that does not fit still fills the room left before the
  // transfer ends (for a caller to whom a full region is the answer).
  bool fill_before_overflow = false;
  // A caller's own rules in place of is_data and of the copy into target,
  // both given `context`: a cache block judges the range of the answer too
  // and keeps its own count. store answers the bytes it took; fewer than
  // offered flag an overflow and end the transfer.
  void* context = nullptr;
  bool (*judge)(void* context, long status) = nullptr;
  size_t (*store)(void* context, const char* bytes, size_t n) = nullptr;
  BodySink other;
  TransferActivity* activity = nullptr;

  long status = 0;        // the status judged; 0 before the first body byte
  bool data = false;      // the status judged is a data answer
  uint64_t received = 0;  // bytes of a data answer stored
  bool overflow = false;  // a data answer was longer than the region; the transfer ended

  bool judged() const { return status != 0; }
  void Clear() {
    other.Clear();
    status = 0;
    data = overflow = false;
    received = 0;
  }
};
// A write callback whose user pointer is a RegionSink.
size_t CurlWriteRegion(char* bytes, size_t size, size_t count, void* sink);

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

// Sets what every easy handle of the library shares, whoever drives it and
// whatever its limits: the peer's certificate and host name are always
// verified, against ca_bundle when it is not null (a private CA) or the
// system's store; the protocols (null: http and https); TCP keep-alive, no
// delay, connection and TLS session reuse, a 512 KiB receive buffer and no
// signals (the library runs on hosts' threads). There is deliberately no
// way to turn the verification off. CURLE_OK, or the code of the first
// option libcurl refused.
CURLcode ApplySharedOptions(CURL* easy, const char* protocols, const char* ca_bundle);

// The shared options with the environment's CA bundle, then the stall and
// connect limits and the redirect bound of `options`.
CURLcode ApplyConnectionOptions(CURL* easy, const TransferOptions& options = TransferOptions());

// The CA bundle of the environment (CURL_CA_BUNDLE), or null when unset or
// empty. The one place the library reads it.
const char* CaBundleFromEnvironment();

}  // namespace qv_cloud
