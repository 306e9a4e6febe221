// S3 requests over libcurl: one attempt's set-up and answer, the retry
// policy, the synchronous driver and the process's event loop.
#include "cloud/s3/api/event_loop.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>

#include "cloud/s3/api/xml.h"

namespace s3api {

// Frees idle pairs only: a pair that a running RunSync has borrowed is not in the pool, so it must
// be given back before the state goes. Each easy handle was detached from its multi before it was
// pooled.
ClientState::~ClientState() {
  for (SyncHandle& h : pool) {
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
}

namespace detail {

namespace {

// Bodies of XML answers are small (a listing page is about 1 MiB); a larger
// one is not an S3 answer.
constexpr size_t kMaxTextBody = 64u << 20;

// An empty value after the colon tells libcurl to leave out the header it would add itself, here
// the wait for "100 Continue" before an upload.
constexpr const char* kUnsignedHeaders[] = {"Expect:"};

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// Feeds the upload from op.body, piece by piece. At the end n is 0, which libcurl takes as the end
// of the body. The subtraction cannot wrap because upload_offset never passes the body's size;
// OnSeek keeps to that too.
size_t OnRead(char* out, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view body = ex->op.body;
  const size_t n = std::min(size * count, body.size() - ex->upload_offset);
  std::memcpy(out, body.data() + ex->upload_offset, n);
  ex->upload_offset += n;
  ex->activity.Touch();
  return n;
}

// libcurl calls this to rewind when it must send the body again within one attempt, for example
// after a reused connection turned out to be closed. An offset equal to the size is allowed and
// leaves nothing to read.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > ex->op.body.size()) return CURL_SEEKFUNC_FAIL;
  ex->upload_offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Puts back everything an attempt writes, so that a retry does not see the status, headers, body
// or upload position of the one before. The old header list may be freed here because no transfer
// is using it.
void ResetAttempt(Exchange* ex) {
  ex->status = 0;
  ex->response_headers.headers.Clear();
  ex->response_headers.activity = &ex->activity;
  qv_cloud::RegionSink& body = ex->body;
  body.Clear();
  body.easy = ex->easy;
  // kText keeps every answer's body; the others keep only what is not a
  // success.
  body.is_data = ex->sink == Sink::kText ? nullptr : IsSuccess;
  body.target = ex->sink == Sink::kBuffer ? ex->buffer : nullptr;
  body.capacity = ex->sink == Sink::kBuffer ? ex->capacity : 0;
  // The caller's buffer full is what it asked for.
  body.fill_before_overflow = true;
  body.other.limit = kMaxTextBody;
  body.other.past = qv_cloud::BodySink::Past::kEnd;
  body.other.activity = &ex->activity;
  body.activity = &ex->activity;
  ex->upload_offset = 0;
  ex->start_ms = NowMs();
  ex->activity.Reset(ex->start_ms);
  ex->stalled = false;
  ex->curl_error[0] = '\0';
  curl_slist_free_all(ex->header_list);
  ex->header_list = nullptr;
}

// Prepares the easy handle for one attempt. False, with the error set, when
// the request cannot be built (nothing is sent then).
bool SetupAttempt(Exchange* ex, CURL* easy) {
  // Must come before ResetAttempt, which passes this handle on to the body sink.
  ex->easy = easy;
  ResetAttempt(ex);
  const ClientState& c = *ex->client;
  WireRequest wire;
  Error error;
  // The request is built anew for every attempt with the current time, so a retry after a long
  // delay does not carry the time of the first attempt.
  if (!BuildWireRequest(c.config, c.credentials, ex->op, time(nullptr), &wire, &error)) {
    ex->ok = false;
    ex->error = std::move(error);
    return false;
  }
  // A pooled or retried handle still points at the header list, buffers and callbacks data of its
  // last use. The reset drops these options but keeps live connections, so every option has to be
  // set again below.
  curl_easy_reset(easy);
  for (const auto& [name, value] : wire.headers) {
    std::string line = name + ": " + value;
    ex->header_list = curl_slist_append(ex->header_list, line.c_str());
  }
  for (const char* h : kUnsignedHeaders) ex->header_list = curl_slist_append(ex->header_list, h);
  // The method decides, not the body's size: a PUT with an empty body still goes out as an upload,
  // of length 0.
  const bool has_body = wire.method == "PUT" || wire.method == "POST";
  bool has_type = false;
  for (const auto& h : wire.headers)
    if (strcasecmp(h.first.c_str(), "Content-Type") == 0) has_type = true;
  // libcurl would otherwise label a POST body as a form.
  if (has_body && !has_type) ex->header_list = curl_slist_append(ex->header_list, "Content-Type:");
  if (ex->header_list == nullptr) {
    ex->error = {"OutOfMemory", "no memory for the request headers", 0, false};
    return false;
  }

  // What every handle of the library shares, with the bundle the client
  // was made with; the time-outs and the redirect rule are the client's own.
  if (qv_cloud::ApplySharedOptions(easy, "http,https", c.ca_bundle.empty() ? nullptr : c.ca_bundle.c_str()) !=
      CURLE_OK) {
    ex->error = {"NetworkError", "the transfer options were refused", 0, false};
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_URL, wire.url.c_str());
  // Without this libcurl would fold "/./" and "/../" in the path, so a key such as "a/../b" would
  // be requested as "b" and no longer match the URL that was built.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // A redirect comes back as an ordinary 3xx answer, which FinishAttempt turns into an error such
  // as "PermanentRedirect".
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(c.config.connect_timeout_ms));
  // The client's stall limit is watched by the loop; these come on top.
  if (ex->limits.total_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ex->limits.total_ms));
  // libcurl needs both the speed and the period to judge a slow transfer, so one without the other
  // sets nothing.
  if (ex->limits.low_speed_bytes > 0 && ex->limits.low_speed_seconds > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(ex->limits.low_speed_bytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(ex->limits.low_speed_seconds));
  }
  // libcurl keeps only the pointer. The list therefore belongs to the exchange and lives until the
  // next ResetAttempt or the destructor.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, ex->header_list);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, qv_cloud::CurlHeaderSink);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex->response_headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, qv_cloud::CurlWriteRegion);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex->body);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex->curl_error);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, ex);
  // With NOBODY libcurl does not wait for the body that the answer's Content-Length announces.
  if (wire.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (wire.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (has_body) {
    // UPLOAD makes libcurl send a PUT and read the body through OnRead. For a POST just the
    // method's name is replaced below, and the body takes the same path.
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex->op.body.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, ex);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, ex);
    if (wire.method == "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "POST");
  } else {
    // Other methods, such as DELETE, run as a request without a body under their own name.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, wire.method.c_str());
  }
  return true;
}

// The names that answers without a body get, after the status.
const char* StatusName(long status) {
  // A null result makes the caller build a name from the number, so 418 becomes "HttpStatus418".
  switch (status) {
    case 301:
      return "PermanentRedirect";
    case 302:
    case 307:
      return "TemporaryRedirect";
    case 304:
      return "NotModified";
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 409:
      return "Conflict";
    case 412:
      return "PreconditionFailed";
    case 416:
      return "InvalidRange";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalError";
    case 501:
      return "NotImplemented";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    default:
      return nullptr;
  }
}

bool IsRetryableCode(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"SlowDown",       "Throttling",    "ThrottlingException",
                                                "RequestTimeout", "InternalError", "ServiceUnavailable",
                                                "TooManyRequests"};
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// Every status from 500 up counts, 501 included; of the 4xx range only 429 does.
bool IsRetryableStatus(long status) { return status >= 500 || status == 429; }

// The listed failures would come back the same on another try: a bad URL, a certificate that does
// not verify, a missing feature. Everything else, such as a lost connection or a time-out, is
// taken as passing.
bool IsRetryableCurl(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_FUNCTION_NOT_FOUND:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return false;
    default:
      return true;
  }
}

// The <Error> document of an answer, when the body is one.
bool ErrorFromBody(const std::string& text, Error* error) {
  // Every false return comes before the first write to *error, so the caller's value stays as it
  // was. A true return always leaves a name that is not empty.
  if (text.empty()) return false;
  auto doc = ParseXml(text);
  if (!doc) return false;
  const TiXmlElement* root = doc->RootElement();
  if (std::strcmp(root->Value(), "Error") != 0) return false;
  error->exception_name = ChildText(root, "Code");
  error->message = ChildText(root, "Message");
  if (error->exception_name.empty()) error->exception_name = "UnknownError";
  return true;
}

enum class Next { kDone, kRetry };

// Judges the attempt that just ended and decides on a retry.
Next FinishAttempt(Exchange* ex, CURLcode rc) {
  // Needs the easy handle with its last transfer's data still in place, so it must run before the
  // handle is reset or cleaned up. The status stays 0 when no answer came.
  if (ex->status == 0 && ex->easy) curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &ex->status);
  // Counts new connections only: an attempt that reused an open one reports 0.
  long connects = 0;
  if (ex->easy && curl_easy_getinfo(ex->easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
    ex->client->connections_opened += static_cast<uint64_t>(connects);
  Error error;
  bool failed = true;
  // The order of the cases matters. A stall arrives with a time-out code and would otherwise get
  // libcurl's general message; a full sink arrives as a write error and would otherwise pass for a
  // network failure that is worth a retry.
  if (ex->stalled) {
    error = {"RequestTimeout", "no data moved for " + std::to_string(ex->client->config.request_timeout_ms) + " ms", 0,
             true};
    ex->status = 0;
  } else if (rc == CURLE_WRITE_ERROR && ex->body.overflow && ex->sink == Sink::kBuffer && ex->status / 100 == 2) {
    failed = false;  // the caller's buffer is full: what it asked for arrived
  } else if (rc == CURLE_WRITE_ERROR && (ex->body.overflow || ex->body.other.overflow)) {
    // Not retryable, since the same request would bring the same large body again.
    error = {"ResponseTooLarge", "the answer's body is larger than any S3 answer", ex->status, false};
  } else if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    if (ex->curl_error[0]) message.append(": ").append(ex->curl_error);
    error = {rc == CURLE_OPERATION_TIMEDOUT ? "RequestTimeout" : "NetworkError", std::move(message), 0,
             IsRetryableCurl(rc)};
    // A status line may have arrived before the transfer broke, but without a whole answer it must
    // not be read as the outcome.
    ex->status = 0;
  } else if (ex->status / 100 == 2) {
    // Some S3 operations send 200 first and report a failure in the body. For exchanges that ask
    // for the check, an <Error> root turns the success into a failure.
    failed = ex->error_in_200 && ErrorFromBody(ex->body.other.body, &error);
    if (failed) {
      error.http_status = ex->status;
      // The status is a 2xx here and says nothing about the failure, so the code alone decides.
      error.retryable = IsRetryableCode(error.exception_name);
    }
  } else {
    if (!ErrorFromBody(ex->body.other.body, &error)) {
      const char* name = StatusName(ex->status);
      error.exception_name = name ? name : "HttpStatus" + std::to_string(ex->status);
      error.message = "HTTP " + std::to_string(ex->status) + " answer without an S3 error document";
    }
    error.http_status = ex->status;
    // Either sign is enough: a 400 with the code "RequestTimeout" is retried, a 403 with
    // "AccessDenied" is not.
    error.retryable = IsRetryableStatus(ex->status) || IsRetryableCode(error.exception_name);
  }
  if (!failed) {
    ex->ok = true;
    // Clears the error that an earlier, retried attempt left behind.
    ex->error = {};
    return Next::kDone;
  }
  ex->ok = false;
  ex->error = std::move(error);
  const RetryStrategy& rs = ex->client->config.retry;
  // A negative limit on the request means the client's setting applies; 0 turns retries off. With
  // 3 there are at most four attempts.
  const int max_retries = ex->limits.max_retries >= 0 ? ex->limits.max_retries : rs.max_retries;
  if (!ex->error.retryable || ex->retries_done >= max_retries) return Next::kDone;
  // No delay before the first retry, then 2^n x scale.
  const int n = ex->retries_done;
  // With a scale of 25 ms the delays are 0, 50, 100, 200 ms and so on. The exponent stops at 20,
  // which keeps the product far inside 64 bits, and a negative scale counts as 0.
  const uint64_t delay =
      n == 0 ? 0 : (uint64_t{1} << std::min(n, 20)) * static_cast<uint64_t>(std::max(0, rs.scale_factor_ms));
  ex->retries_done++;
  // Only the time is noted here. RunSync sleeps until then, while the loop parks the exchange in
  // retrying_ and serves others.
  ex->retry_at_ms = NowMs() + delay;
  return Next::kRetry;
}

// The time by which the attempt must have moved a byte.
uint64_t StallDeadline(const Exchange& ex) {
  // Until the first byte moves, connecting is allowed for as well. With 1000 ms to connect and
  // 3000 ms per request, an attempt started at 0 stalls at 4000; if data last moved at 2500, it
  // stalls at 5500. A long transfer that keeps moving never reaches it.
  const ClientConfig& c = ex.client->config;
  if (!ex.activity.moved) return ex.start_ms + c.connect_timeout_ms + c.request_timeout_ms;
  return ex.activity.last_ms + c.request_timeout_ms;
}

// Takes the nearer of the caller's deadline and libcurl's own timer, where -1 means no timer is
// set. With 5000 ms to the deadline and a timer at 200 ms it waits 200. A deadline already past
// gives 0 instead of wrapping, and the 60 s cap keeps the value inside an int.
int PollTimeout(CURLM* multi, uint64_t now, uint64_t deadline) {
  long curl_ms = -1;
  curl_multi_timeout(multi, &curl_ms);
  uint64_t wait = deadline > now ? deadline - now : 0;
  if (curl_ms >= 0) wait = std::min<uint64_t>(wait, static_cast<uint64_t>(curl_ms));
  return static_cast<int>(std::min<uint64_t>(wait, 60000));
}

// Gives the caller a pair of its own, so synchronous requests on several threads never share a
// handle. The multi handle holds the open connections, so reusing a pair reuses those too. An
// empty pair means that memory ran out.
ClientState::SyncHandle TakeSyncHandle(ClientState& c) {
  {
    std::lock_guard<std::mutex> lock(c.pool_mutex);
    if (!c.pool.empty()) {
      ClientState::SyncHandle h = c.pool.back();
      c.pool.pop_back();
      return h;
    }
  }
  ClientState::SyncHandle h;
  h.multi = curl_multi_init();
  h.easy = curl_easy_init();
  // Both clean-up calls accept null, so the half that was created is freed.
  if (h.multi == nullptr || h.easy == nullptr) {
    curl_multi_cleanup(h.multi);
    curl_easy_cleanup(h.easy);
    return {};
  }
  return h;
}

void GiveBackSyncHandle(ClientState& c, ClientState::SyncHandle h) {
  std::lock_guard<std::mutex> lock(c.pool_mutex);
  // Limits how many idle pairs are kept, not how many synchronous requests may run at once. A
  // surplus pair is closed with its connections.
  if (c.pool.size() < std::max(1u, c.config.max_connections)) {
    c.pool.push_back(h);
    return;
  }
  curl_easy_cleanup(h.easy);
  curl_multi_cleanup(h.multi);
}

// Sets an error that is final: no HTTP status and no retry. It serves for requests that could not
// start as well as for those cut off by shutdown.
void CancelledError(Exchange* ex, const char* name, const char* message) {
  ex->ok = false;
  ex->error = {name, message, 0, false};
}

// Runs on the loop thread for exchanges the loop took, and on the caller's thread when RunAsync
// could not hand one over.
void Complete(Exchange* ex) {
  if (!ex->done) return;
  try {
    ex->done(*ex);
  } catch (...) {
    // A completion's own failure must not end the loop that serves others.
  }
}

// ---- the event loop ------------------------------------------------------

thread_local bool t_on_loop_thread = false;

// One thread drives every asynchronous exchange over a single multi handle. An exchange moves from
// incoming_ to waiting_ to active_, perhaps through retrying_ and back, and ends in Finish. Other
// threads touch only incoming_ and stopping_, under mutex_, and then wake the poll; the shared
// pointer in these lists keeps the exchange alive meanwhile.
class Loop {
 public:
  bool Start() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return false;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
      return false;
    }
    return true;
  }

  // False when the loop is stopping: the caller completes the request.
  bool Submit(std::shared_ptr<Exchange> ex) {
    {
      // The flag is tested and the exchange queued under one lock. Whatever gets in before
      // stopping_ is set is therefore found by Run's last sweep, and nothing gets in after it.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      incoming_.push_back(std::move(ex));
    }
    // May be called from any thread. A wake-up sent while the loop is not polling is kept and ends
    // its next poll at once.
    curl_multi_wakeup(multi_);
    return true;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // Must not run on the loop thread, which cannot join itself. The multi handle is freed only
    // after the join, as Run uses it to the end.
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }

 private:
  using Ptr = std::shared_ptr<Exchange>;

  void Run() {
    // Lets Shutdown notice that it was called from a completion.
    t_on_loop_thread = true;
    for (;;) {
      bool stop;
      {
        // Held just long enough to move the queue over. Completions run without it, because they
        // may submit further requests and would block on it.
        std::lock_guard<std::mutex> lock(mutex_);
        stop = stopping_;
        for (Ptr& ex : incoming_) waiting_.push_back(std::move(ex));
        incoming_.clear();
      }
      if (stop) break;
      StartWaiting();
      StartDueRetries();
      int running = 0;
      curl_multi_perform(multi_, &running);
      // The sum makes sure both functions run; a logical "or" could skip the second.
      const bool ended = ReapFinished() + ReapStalled() > 0;
      const uint64_t now = NowMs();
      uint64_t deadline = now + 60000;
      // A finished transfer may have freed a connection a waiting one needs.
      if (ended && !waiting_.empty()) deadline = now;
      // The poll must end in time for the earliest stall limit or retry, since libcurl knows of
      // neither.
      for (const auto& [easy, ex] : active_) deadline = std::min(deadline, StallDeadline(*ex));
      for (const Ptr& ex : retrying_) deadline = std::min(deadline, ex->retry_at_ms);
      curl_multi_poll(multi_, nullptr, 0, PollTimeout(multi_, now, deadline), nullptr);
    }
    // Everything still queued or running ends with the loop.
    for (auto& [easy, ex] : active_) {
      // libcurl wants a handle taken out of the multi before it is cleaned up, which Finish does
      // next.
      curl_multi_remove_handle(multi_, easy);
      CancelledError(ex.get(), "ClientShutdown", "the S3 client was shut down");
      Finish(ex);
    }
    active_.clear();
    std::vector<Ptr> rest;
    for (Ptr& ex : retrying_) rest.push_back(std::move(ex));
    for (Ptr& ex : waiting_) rest.push_back(std::move(ex));
    {
      // The last look at incoming_: stopping_ is already set, so Submit refuses from here on. The
      // exchanges are completed after the lock is released.
      std::lock_guard<std::mutex> lock(mutex_);
      for (Ptr& ex : incoming_) rest.push_back(std::move(ex));
      incoming_.clear();
    }
    retrying_.clear();
    waiting_.clear();
    for (Ptr& ex : rest) {
      CancelledError(ex.get(), "ClientShutdown", "the S3 client was shut down");
      Finish(ex);
    }
  }

  void StartWaiting() {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      ClientState& c = *(*it)->client;
      // A client at its limit is passed over without holding up other clients, and its own
      // requests keep their order. With a limit of 2, a third request waits here until one of the
      // first two finishes; a limit of 0 counts as 1.
      if (c.loop_in_flight >= std::max(1u, c.config.max_connections)) {
        ++it;
        continue;
      }
      Ptr ex = std::move(*it);
      it = waiting_.erase(it);
      // The slot is held through all retries of the exchange, which is why StartDueRetries does
      // not check the limit again.
      c.loop_in_flight++;
      ex->easy = curl_easy_init();
      if (ex->easy == nullptr) {
        CancelledError(ex.get(), "OutOfMemory", "no memory for a transfer");
        Finish(ex);
        continue;
      }
      Launch(ex);
    }
  }

  void StartDueRetries() {
    const uint64_t now = NowMs();
    for (auto it = retrying_.begin(); it != retrying_.end();) {
      if ((*it)->retry_at_ms > now) {
        ++it;
        continue;
      }
      Ptr ex = std::move(*it);
      it = retrying_.erase(it);
      Launch(ex);
    }
  }

  void Launch(const Ptr& ex) {
    if (!SetupAttempt(ex.get(), ex->easy) || curl_multi_add_handle(multi_, ex->easy) != CURLM_OK) {
      // SetupAttempt names its own failures. An empty name means that it succeeded and the multi
      // refused the handle.
      if (ex->error.exception_name.empty()) CancelledError(ex.get(), "NetworkError", "the transfer could not start");
      Finish(ex);
      return;
    }
    // Keyed by the handle, because that is what libcurl's messages name when a transfer ends.
    active_.emplace(ex->easy, ex);
  }

  int ReapFinished() {
    int ended = 0, left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // The handle and the result are copied first: the message is no longer valid once the handle
      // has been removed from the multi.
      CURL* easy = msg->easy_handle;
      const CURLcode rc = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      Ptr ex = std::move(it->second);
      active_.erase(it);
      curl_multi_remove_handle(multi_, easy);
      AfterAttempt(ex, rc);
      ++ended;
    }
    return ended;
  }

  int ReapStalled() {
    const uint64_t now = NowMs();
    // The stalled exchanges are gathered first and judged afterwards, so completions run only when
    // the walk over active_ is over.
    std::vector<Ptr> stalled;
    for (auto it = active_.begin(); it != active_.end();) {
      if (now < StallDeadline(*it->second)) {
        ++it;
        continue;
      }
      // Removing the handle breaks off the running transfer; the handle itself stays usable for a
      // retry.
      curl_multi_remove_handle(multi_, it->first);
      it->second->stalled = true;
      stalled.push_back(std::move(it->second));
      it = active_.erase(it);
    }
    for (Ptr& ex : stalled) AfterAttempt(ex, CURLE_OPERATION_TIMEDOUT);
    return static_cast<int>(stalled.size());
  }

  void AfterAttempt(const Ptr& ex, CURLcode rc) {
    if (FinishAttempt(ex.get(), rc) == Next::kRetry) {
      // The exchange keeps its easy handle and its slot while it waits for the next attempt.
      retrying_.push_back(ex);
      return;
    }
    Finish(ex);
  }

  void Finish(const Ptr& ex) {
    if (ex->easy) {
      // The handle and slot are released before the completion runs, so the completion finds easy
      // null. Exchanges that shutdown ends before they started have neither and skip this.
      curl_easy_cleanup(ex->easy);
      ex->easy = nullptr;
      ex->client->loop_in_flight--;
    }
    Complete(ex.get());
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<Ptr> incoming_;
  // Loop thread only:
  std::deque<Ptr> waiting_;
  std::vector<Ptr> retrying_;
  std::unordered_map<CURL*, Ptr> active_;
};

// Guards the two values below. They change together: g_loop is set exactly while g_use_count is
// above 0.
std::mutex g_loop_mutex;
int g_use_count = 0;
Loop* g_loop = nullptr;

}  // namespace

// A loop exchange's easy handle is cleaned up when it finishes; a
// synchronous one borrowed its handle and has given it back.
Exchange::~Exchange() { curl_slist_free_all(header_list); }

uint64_t NowMs() { return qv_cloud::TransferClockMs(); }

// A header that is absent and one with an empty value both give an empty string.
std::string ResponseHeader(const Exchange& ex, const char* lower_name) {
  const std::string* value = ex.response_headers.headers.Find(lower_name);
  return value != nullptr ? *value : std::string();
}

// Blocks the calling thread for all attempts, the pauses between them included. The outcome is
// left in the exchange and done is not called.
void RunSync(Exchange* ex) {
  if (!qv_cloud::TransferGlobalInit()) {
    CancelledError(ex, "NetworkError", "libcurl could not be initialised");
    return;
  }
  ClientState& c = *ex->client;
  ClientState::SyncHandle h = TakeSyncHandle(c);
  if (h.easy == nullptr) {
    CancelledError(ex, "OutOfMemory", "no memory for a transfer");
    return;
  }
  for (;;) {
    if (!SetupAttempt(ex, h.easy)) break;
    if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) {
      CancelledError(ex, "NetworkError", "the transfer could not start");
      break;
    }
    CURLcode rc = CURLE_OK;
    for (;;) {
      int running = 0;
      curl_multi_perform(h.multi, &running);
      // The only transfer has ended; its result is in the message queue, which has to be emptied
      // before the handle is used again.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        break;
      }
      const uint64_t now = NowMs(), deadline = StallDeadline(*ex);
      if (now >= deadline) {
        ex->stalled = true;
        break;
      }
      curl_multi_poll(h.multi, nullptr, 0, PollTimeout(h.multi, now, deadline), nullptr);
    }
    // Needed after a stall as much as after a normal end: a handle still attached could not be
    // added again for the retry, nor pooled for another request.
    curl_multi_remove_handle(h.multi, h.easy);
    if (FinishAttempt(ex, ex->stalled ? CURLE_OPERATION_TIMEDOUT : rc) == Next::kDone) break;
    const uint64_t now = NowMs();
    if (ex->retry_at_ms > now) std::this_thread::sleep_for(std::chrono::milliseconds(ex->retry_at_ms - now));
  }
  // The handle goes back to the pool and may soon serve another exchange, so this one must not
  // keep a pointer to it.
  ex->easy = nullptr;
  GiveBackSyncHandle(c, h);
}

void RunAsync(std::shared_ptr<Exchange> ex) {
  bool submitted = false;
  if (qv_cloud::TransferGlobalInit()) {
    // Held across Submit so that Shutdown cannot take the loop away and delete it in between.
    std::lock_guard<std::mutex> lock(g_loop_mutex);
    if (g_loop) submitted = g_loop->Submit(ex);
  }
  if (submitted) return;
  CancelledError(ex.get(), "ClientNotStarted", "the S3 client's event loop is not running (s3api::Init)");
  // Called after the lock is released, since the completion may itself call RunAsync, Init or
  // Shutdown, which take the same mutex.
  Complete(ex.get());
}

}  // namespace detail

// Counted: the first call starts the loop and later ones add a use. A failed call leaves the count
// as it was, so it needs no matching Shutdown.
bool Init() {
  std::lock_guard<std::mutex> lock(detail::g_loop_mutex);
  if (detail::g_use_count == 0) {
    if (!qv_cloud::TransferGlobalInit()) return false;
    auto* loop = new (std::nothrow) detail::Loop;
    if (loop == nullptr || !loop->Start()) {
      delete loop;
      return false;
    }
    detail::g_loop = loop;
  }
  detail::g_use_count++;
  return true;
}

void Shutdown() {
  detail::Loop* loop = nullptr;
  {
    std::lock_guard<std::mutex> lock(detail::g_loop_mutex);
    if (detail::g_use_count == 0) return;
    // The last use takes the loop out under the lock, so RunAsync finds none from now on. Stopping
    // it waits until the lock is free: a completion on the loop thread may be waiting for this
    // mutex, and joining while holding it would deadlock.
    if (--detail::g_use_count == 0) std::swap(loop, detail::g_loop);
  }
  if (loop == nullptr) return;
  if (detail::t_on_loop_thread) {
    // From a completion: the loop cannot wait for its own thread; a helper
    // stops it once this completion has returned.
    std::thread([loop] {
      loop->Stop();
      delete loop;
    }).detach();
    return;
  }
  // Returns once the loop thread has ended, by which time every exchange it had accepted has been
  // completed, the unfinished ones with "ClientShutdown".
  loop->Stop();
  delete loop;
}

// A snapshot: another thread may change the count as soon as the lock is released.
int UseCount() {
  std::lock_guard<std::mutex> lock(detail::g_loop_mutex);
  return detail::g_use_count;
}

}  // namespace s3api
