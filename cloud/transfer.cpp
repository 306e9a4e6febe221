// The transfer callbacks, response headers and connection options that
// every libcurl transfer of the library shares.
#include "cloud/transfer.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "file/file_record.h"
#include "qvutil/diag.h"
#include "qvutil/memory.h"

namespace qv_cloud {

namespace {

// Statically initialised, so it works even for a call made before any constructor of the library
// has run. It is held around curl_global_init, so two threads that both find g_init_done false
// cannot both run it.
pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;
// Set only after curl_global_init has succeeded, and never set back. A failure leaves it false,
// which is what lets the next call try again.
std::atomic<bool> g_init_done{false};

constexpr uint64_t kMinGrowCapacity = 102400;
// The option constants are long because curl_easy_setopt is variadic and reads a long for these
// options; an int would be passed in the wrong width.
constexpr long kReceiveBufferSize = 524288;
constexpr long kKeepAliveSeconds = 60;
// Counts the terminator, so a stored address has at most 2047 characters. The buffer handed to
// HandleHeaderLine must be at least this large.
constexpr size_t kSessionUriSize = 2048;

// size × count, or 0 when it is 0 or overflows.
size_t Offered(size_t size, size_t count) {
  size_t n = 0;
  // libcurl ends a transfer when a write or header callback answers a count other than the one
  // offered. Answering 0 for an overflow therefore stops the transfer, while for an empty delivery
  // 0 is the matching count.
  if (__builtin_mul_overflow(size, count, &n)) return 0;
  return n;
}

FileRecord* RecordOfUser(void* user) { return static_cast<FileRecord*>(user); }

// Folds ASCII letters only and ignores the locale, which is enough for header names and keeps the
// result the same on every host.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The length test must come first: it keeps a text shorter than the prefix from being compared
  // at all.
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEndOrBlank(char c) { return c == '\r' || c == '\n' || IsBlank(c); }

// The result points into the storage of the argument and is valid only as long as that is. Text
// made up of blanks and line ends gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsLineEndOrBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsLineEndOrBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The new capacity of a grown buffer, or 0 when the growth is refused:
// the larger of capacity + 2n and 102400, which must hold position + n and
// leave room for the terminator.
uint64_t GrownCapacity(uint64_t capacity, uint64_t position, uint64_t n) {
  uint64_t twice = 0;
  uint64_t wanted = 0;
  uint64_t end = 0;
  // Each sum is checked before its result is used. With capacity 102400, position 100000 and n
  // 16384, wanted is 135168 and end is 116384, so the buffer grows to 135168; from capacity 0 the
  // same n wants 32768 and gets the 102400 minimum.
  if (n > (~0ull >> 1) || __builtin_mul_overflow(n, 2ull, &twice) || __builtin_add_overflow(capacity, twice, &wanted) ||
      __builtin_add_overflow(position, n, &end))
    return 0;
  const uint64_t grown = wanted > kMinGrowCapacity ? wanted : kMinGrowCapacity;
  // The largest 64-bit value is refused because Regrow adds one byte for the terminator, and the
  // sum would wrap to 0.
  if (grown < end || grown == ~0ull) return 0;
  return grown;
}

// Replaces the record's buffer by one of the new capacity (plus one byte for
// the terminator) holding its first `position` bytes. False leaves the
// fields untouched.
bool Regrow(FileRecord* r, uint64_t capacity) {
  // Matters where size_t is narrower than 64 bits: the casts below would otherwise cut the size
  // short.
  if (capacity + 1 > SIZE_MAX) return false;
  auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity + 1)));
  if (grown == nullptr) return false;
  // Only the bytes before dataReadOffset are carried over. The caller must have checked that the
  // offset lies within the old capacity, as WriteArgsUsable does.
  if (r->dataReadOffset != 0) {
    if (r->data == nullptr) {
      std::free(grown);
      return false;
    }
    std::memcpy(grown, r->data, static_cast<size_t>(r->dataReadOffset));
  }
  // Released only after the copy, so every failure above leaves the record with its old buffer.
  // The old buffer has to come from malloc, or be null, for this call to be valid.
  std::free(r->data);
  r->data = grown;
  // The recorded capacity leaves out the extra terminator byte, so the allocation is one byte
  // larger than dataCapacity says.
  r->dataCapacity = capacity;
  return true;
}

// The first guards of the growing write callbacks.
bool WriteArgsUsable(const FileRecord* r, const char* bytes, size_t n) {
  if (r == nullptr || n == 0 || bytes == nullptr) return false;
  // Lets the callers compute dataCapacity - dataReadOffset without wrapping below zero.
  if (r->dataReadOffset > r->dataCapacity) return false;
  // A capacity without a buffer would be written through a null pointer.
  if (r->data == nullptr && r->dataCapacity != 0) return false;
  return true;
}

void StoreSize(FileRecord* r, std::string_view line) {
  const size_t slash = line.find('/');
  // A line without a total leaves the size already in the record alone.
  if (slash == std::string_view::npos) return;
  std::string_view total = line.substr(slash + 1);
  while (!total.empty() && IsBlank(total.front())) total.remove_prefix(1);
  uint64_t value = 0;
  for (char c : total) {
    // Stops at the line end as well as at "*". "Content-Range: bytes 0-99/1234" gives 1234, and a
    // total of "*" stops at once and gives 0.
    if (c < '0' || c > '9') break;
    // A total that does not fit in 64 bits is no size at all.
    if (__builtin_mul_overflow(value, 10ull, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return;
  }
  r->size = value;
}

void StoreLocation(char* out, std::string_view line) {
  // 9 is the length of "Location:", which the caller has already matched, so the substr cannot
  // start past the end.
  std::string_view value = line.substr(9);
  value = Trim(value);
  // A longer address is cut to 2047 characters, which leaves the last byte for the terminator.
  const size_t n = value.size() < kSessionUriSize - 1 ? value.size() : kSessionUriSize - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
}

}  // namespace

bool TransferGlobalInit() {
  // The acquire load pairs with the release store below, so a thread that sees true also sees what
  // the initialisation wrote. Once it is done, calls take no lock.
  if (g_init_done.load(std::memory_order_acquire)) return true;
  pthread_mutex_lock(&g_init_mutex);
  // Tested again under the lock because another thread may have finished while this one waited.
  // The mutex gives the ordering here, so a relaxed load is enough.
  if (!g_init_done.load(std::memory_order_relaxed) && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK)
    g_init_done.store(true, std::memory_order_release);
  pthread_mutex_unlock(&g_init_mutex);
  return g_init_done.load(std::memory_order_acquire);
}

size_t CurlWriteToBuffer(char* bytes, size_t size, size_t count, void* record) {
  FileRecord* r = RecordOfUser(record);
  const size_t n = Offered(size, count);
  if (r == nullptr || n == 0 || bytes == nullptr) return 0;
  const uint64_t length = r->dataLength;
  // Keeps length + n + 1 within 32 bits, the width that QVAlloc and QVReAlloc are given. The
  // subtraction cannot wrap because length is bounded first.
  if (length > 0xFFFFFFFFull || n >= 0xFFFFFFFFull - length) return 0;
  // With no buffer the recorded capacity is ignored, so the first delivery allocates whatever
  // dataCapacity held.
  const uint64_t capacity = r->data != nullptr ? r->dataCapacity : 0;
  if (length + n + 1 > capacity) {
    if (length != 0 && r->data == nullptr) return 0;
    // At least doubled: a response that arrives in many small pieces is
    // then copied a bounded number of times in all, not once per piece.
    uint64_t want = length + n + 1025;
    // With deliveries of 1000 bytes the first allocates 2025 and the second fits. The third needs
    // 3001, asks for 4025 and gets 4050, twice the old capacity.
    if (want < 2 * capacity) want = 2 * capacity;
    // Near the 32-bit limit the request is held at the largest size that fits. When even the usual
    // 1025 spare bytes would pass it, just the data and its terminator are asked for.
    if (want > 0xFFFFFFFFull) want = length + n + 1025 > 0xFFFFFFFFull ? length + n + 1 : 0xFFFFFFFFull;
    uint8_t* grown = nullptr;
    if (r->dataOwned != 0 && r->data != nullptr) {
      // Its own buffer is resized in place where the heap can (large blocks
      // are remapped, not copied); a failure leaves it as it was.
      grown = static_cast<uint8_t*>(QVReAlloc(r->data, static_cast<uint32_t>(want)));
      if (grown == nullptr) return 0;
    } else {
      grown = static_cast<uint8_t*>(QVAlloc(static_cast<uint32_t>(want)));
      if (grown == nullptr) return 0;
      // A buffer the record does not own belongs to someone else: it is
      // copied and left to its owner, never freed here.
      if (length != 0) qvOSCopyMemory(grown, r->data, static_cast<uint32_t>(length));
    }
    r->data = grown;
    r->dataCapacity = want;
    // From here on the buffer is the record's own, so the next growth may resize it.
    r->dataOwned = 1;
  }
  std::memcpy(r->data + length, bytes, n);
  // The terminator is not counted in dataLength, so the next delivery overwrites it.
  r->dataLength = length + n;
  r->data[r->dataLength] = 0;
  return n;
}

size_t CurlWriteRecordBuffer(char* bytes, size_t size, size_t count, void* user) {
  auto* sink = static_cast<RecordBufferSink*>(user);
  size_t n = 0;
  if (sink == nullptr || sink->record == nullptr || __builtin_mul_overflow(size, count, &n)) return 0;
  // Written as a subtraction so that no sum can wrap; n is compared with the limit first. With a
  // limit of 100 and 90 bytes held, 10 more pass, while 11 are refused whole and none of them is
  // stored.
  if (n > sink->limit || sink->record->dataLength > sink->limit - n) {
    sink->overflow = true;
    return 0;
  }
  // A 0 from here leaves overflow false, so the flag tells a reached limit from a failed
  // allocation.
  return CurlWriteToBuffer(bytes, size, count, sink->record);
}

size_t CurlWriteGrowBuffer(char* bytes, size_t size, size_t count, void* record) {
  FileRecord* r = RecordOfUser(record);
  const size_t n = Offered(size, count);
  if (!WriteArgsUsable(r, bytes, n)) return 0;
  if (n > r->dataCapacity - r->dataReadOffset) {
    if (r->dataOwned == 0) return 0;
    const uint64_t grown = GrownCapacity(r->dataCapacity, r->dataReadOffset, n);
    if (grown == 0) return 0;
    if (!Regrow(r, grown)) {
      ErrOut("Error - curl write callback buffer grow failed\n");
      return 0;
    }
  }
  std::memcpy(r->data + r->dataReadOffset, bytes, n);
  // Only the offset moves here; dataLength is left as the caller set it, unlike in
  // CurlWriteToCaller.
  r->dataReadOffset += n;
  if (r->dataReadOffset < r->dataCapacity) r->data[r->dataReadOffset] = 0;
  return n;
}

size_t CurlWriteToCaller(char* bytes, size_t size, size_t count, void* record) {
  FileRecord* r = RecordOfUser(record);
  const size_t n = Offered(size, count);
  if (!WriteArgsUsable(r, bytes, n)) return 0;
  if (n > r->dataCapacity - r->dataReadOffset) {
    // A record without a buffer has capacity 0 and is not reported: its first delivery allocates
    // one. An existing buffer that is too small is reported, and grows only if the record owns it.
    if (r->data != nullptr) {
      ErrOut("Error - curl write_callback_read buffer too small bytes %zu buffer %zu. <%p> %zu. <%p> %zu.\n", n,
             static_cast<size_t>(r->dataCapacity - r->dataReadOffset), static_cast<void*>(r->data),
             static_cast<size_t>(r->dataReadOffset), static_cast<void*>(bytes), n);
      if (r->dataOwned == 0) return 0;
    }
    const uint64_t grown = GrownCapacity(r->dataCapacity, r->dataReadOffset, n);
    if (grown == 0 || !Regrow(r, grown)) return 0;
    // Marks a buffer allocated here as the record's, so that later deliveries may grow it too.
    r->dataOwned = 1;
  }
  std::memcpy(r->data + r->dataReadOffset, bytes, n);
  r->dataLength += n;
  r->dataReadOffset += n;
  // In a buffer the caller owns, the byte after the data may hold something of the caller's, so
  // only an owned buffer is terminated.
  if (r->dataOwned != 0 && r->dataReadOffset < r->dataCapacity) r->data[r->dataReadOffset] = 0;
  return n;
}

size_t CurlReadFromBuffer(char* bytes, size_t size, size_t count, void* record) {
  FileRecord* r = RecordOfUser(record);
  const size_t n = Offered(size, count);
  // libcurl takes 0 from a read callback as the end of the data, so an exhausted or missing buffer
  // ends the upload body normally.
  if (r == nullptr || bytes == nullptr || n == 0 || r->data == nullptr || r->dataReadOffset >= r->dataLength) return 0;
  const uint64_t left = r->dataLength - r->dataReadOffset;
  const size_t give = left < n ? static_cast<size_t>(left) : n;
  std::memcpy(bytes, r->data + r->dataReadOffset, give);
  r->dataReadOffset += give;
  return give;
}

int CurlSeekNoop(void*, curl_off_t, int) { return CURL_SEEKFUNC_OK; }

void HandleHeaderLine(FileRecord* r, char* session_uri, const char* line, size_t n) {
  // 9 is the length of "Location:", the shortest name looked for, so a shorter line cannot match
  // any of them.
  if (r == nullptr || line == nullptr || n < 9) return;
  const std::string_view text(line, n);
  if (StartsNoCase(text, "Content-Range:")) {
    StoreSize(r, text);
  } else if (session_uri != nullptr && StartsNoCase(text, "Location:")) {
    StoreLocation(session_uri, text);
  } else if (StartsNoCase(text, "x-amzn-ErrorType:")) {
    // The line is not terminated, so the precision bounds the read. It must be an int, hence the
    // cap.
    ErrOut("%.*s", static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n), line);
  }
}

size_t CurlHeaderCallback(char* bytes, size_t size, size_t count, void* record) {
  const size_t n = Offered(size, count);
  if (n == 0) return 0;
  // The null session address makes HandleHeaderLine pass over Location lines. The full count is
  // answered whatever the line held, so no header stops the transfer here.
  HandleHeaderLine(RecordOfUser(record), nullptr, bytes, n);
  return n;
}

// The pointer refers into fields_ and is invalid after the next AddLine or Clear. Of repeated
// fields the first received is found; fields() gives them all.
const std::string* ResponseHeaders::Find(std::string_view name) const {
  for (const auto& field : fields_)
    if (EqualNoCase(field.first, name)) return &field.second;
  return nullptr;
}

void ResponseHeaders::AddLine(std::string_view line) {
  if (StartsNoCase(line, "HTTP/")) {
    fields_.clear();
    return;
  }
  const size_t colon = line.find(':');
  // Also passes over the blank line that ends the headers, which has no colon.
  if (colon == std::string_view::npos || colon == 0) return;
  const std::string_view name = Trim(line.substr(0, colon));
  if (name.empty()) return;
  // Split at the first colon only, so a value may contain colons of its own, as an address or a
  // time does.
  fields_.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
}

size_t CurlCollectHeader(char* bytes, size_t size, size_t count, void* headers) {
  const size_t n = Offered(size, count);
  if (n == 0 || bytes == nullptr || headers == nullptr) return 0;
  static_cast<ResponseHeaders*>(headers)->AddLine(std::string_view(bytes, n));
  return n;
}

uint64_t TransferClockMs() {
  // The steady clock's start is arbitrary: only differences between two readings mean anything,
  // and changes of the system time do not disturb them.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void TransferActivity::Touch() {
  moved = true;
  last_ms = TransferClockMs();
}

size_t CurlHeaderSink(char* bytes, size_t size, size_t count, void* user) {
  const size_t n = Offered(size, count);
  auto* sink = static_cast<HeaderSink*>(user);
  if (n == 0 || bytes == nullptr || sink == nullptr) return 0;
  // Header bytes count as movement too, so a response that is still sending headers is not taken
  // for a stalled one.
  if (sink->activity != nullptr) sink->activity->Touch();
  if (sink->record != nullptr) HandleHeaderLine(sink->record, sink->session_uri, bytes, n);
  sink->headers.AddLine(std::string_view(bytes, n));
  return n;
}

size_t CurlWriteBody(char* bytes, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = Offered(size, count);
  if (n == 0 || bytes == nullptr || sink == nullptr) return 0;
  if (sink->activity != nullptr) sink->activity->Touch();
  // The room is 0, not a wrapped difference, if the body is already longer than the limit.
  const size_t room = sink->limit > sink->body.size() ? sink->limit - sink->body.size() : 0;
  try {
    sink->body.append(bytes, n < room ? n : room);
  } catch (const std::bad_alloc&) {
    // An exception must not cross libcurl's C frames: the transfer ends.
    sink->ended = true;
    return 0;
  }
  if (n > room) sink->overflow = true;
  // With a limit of 10 and 8 bytes held, a delivery of 5 stores 2 and sets overflow; kEnd and
  // kEndAtLimit then end the transfer, and kDrop answers 5. A delivery of exactly 2 ends only
  // kEndAtLimit, without overflow.
  switch (sink->past) {
    case BodySink::Past::kEnd:
      if (n <= room) return n;
      sink->ended = true;
      return 0;
    case BodySink::Past::kEndAtLimit:
      if (sink->body.size() < sink->limit) return n;
      sink->ended = true;
      return 0;
    case BodySink::Past::kDrop:
      return n;
  }
  return 0;
}

size_t CurlWriteRegion(char* bytes, size_t size, size_t count, void* user) {
  auto* sink = static_cast<RegionSink*>(user);
  const size_t n = Offered(size, count);
  if (n == 0 || bytes == nullptr || sink == nullptr) return 0;
  // The judgement is made once and kept for all later deliveries, so Clear must be called before
  // the sink serves another response.
  if (!sink->judged()) {
    long status = 0;
    if (sink->easy != nullptr) curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
    // A body before any status (not HTTP) is judged by a status of -1.
    sink->status = status != 0 ? status : -1;
    sink->data = sink->judge != nullptr ? sink->judge(sink->context, sink->status)
                                        : sink->is_data != nullptr && sink->is_data(sink->status);
  }
  // The other body follows its own limit, and movement is marked through other.activity, not
  // through this sink's pointer.
  if (!sink->data) return CurlWriteBody(bytes, size, count, &sink->other);
  if (sink->activity != nullptr) sink->activity->Touch();
  if (sink->store != nullptr) {
    const size_t taken = sink->store(sink->context, bytes, n);
    sink->received += taken;
    if (taken < n) sink->overflow = true;
    // Fewer bytes than offered make libcurl end the transfer.
    return taken;
  }
  // Dropped bytes are not added to received, which counts stored bytes only.
  if (sink->target == nullptr) return n;
  const uint64_t room = sink->capacity > sink->received ? sink->capacity - sink->received : 0;
  if (n <= room) {
    std::memcpy(sink->target + sink->received, bytes, n);
    sink->received += n;
    return n;
  }
  // More than the region holds is never written past it: the transfer ends.
  if (sink->fill_before_overflow && room != 0) {
    std::memcpy(sink->target + sink->received, bytes, static_cast<size_t>(room));
    sink->received += room;
  }
  sink->overflow = true;
  return 0;
}

const char* CaBundleFromEnvironment() {
  // The text belongs to the environment: it must not be freed, and a later change of the variable
  // may invalidate it.
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  return bundle != nullptr && bundle[0] != '\0' ? bundle : nullptr;
}

CURLcode ApplySharedOptions(CURL* easy, const char* protocols, const char* ca_bundle) {
  if (easy == nullptr) return CURLE_BAD_FUNCTION_ARGUMENT;
  TransferGlobalInit();
  if (protocols == nullptr) protocols = "http,https";
  CURLcode rc = CURLE_OK;
  // After the first refusal the remaining options are skipped, so rc keeps the code of that one.
  // The auto parameter hands each value to the variadic call in its own type, long or pointer.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_bundle != nullptr && ca_bundle[0] != '\0') set(CURLOPT_CAINFO, ca_bundle);
  set(CURLOPT_SSL_SESSIONID_CACHE, 1L);
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  set(CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  set(CURLOPT_TCP_NODELAY, 1L);
  set(CURLOPT_FORBID_REUSE, 0L);
  set(CURLOPT_FRESH_CONNECT, 0L);
  set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  return rc;
}

CURLcode ApplyConnectionOptions(CURL* easy, const TransferOptions& o) {
  // Resolved here, not left to ApplySharedOptions, because the redirect protocols below need the
  // same text.
  const char* protocols = o.protocols != nullptr ? o.protocols : "http,https";
  CURLcode rc = ApplySharedOptions(easy, protocols, CaBundleFromEnvironment());
  auto set = [&](CURLoption option, auto value) {
    // rc starts with the result of the shared options, so a refusal there skips everything here as
    // well.
    if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
  };
  set(CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms > 0 ? o.connect_timeout_ms : 0L);
  // A stall limit rather than a total time-out: under one byte a second for
  // stall_seconds ends the transfer.
  set(CURLOPT_LOW_SPEED_LIMIT, o.stall_seconds > 0 ? 1L : 0L);
  set(CURLOPT_LOW_SPEED_TIME, o.stall_seconds > 0 ? o.stall_seconds : 0L);
  set(CURLOPT_TIMEOUT_MS, 0L);
  if (o.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, o.max_redirects);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  } else {
    set(CURLOPT_FOLLOWLOCATION, 0L);
  }
  return rc;
}

}  // namespace qv_cloud
