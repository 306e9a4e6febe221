// Carrying one S3 request over libcurl, with its retries: synchronously on
// the caller's thread, or on the process's event-loop thread.
#pragma once

#include <curl/curl.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/s3/api/client.h"
#include "cloud/s3/api/request.h"
#include "cloud/transfer.h"

namespace s3api {

// What a client's requests share; requests in flight keep it alive.
struct ClientState {
  ClientConfig config;
  Credentials credentials;
  std::string ca_bundle;  // the environment's CA bundle when the client was made

  // Connections kept alive for synchronous calls: each entry is an easy
  // handle with a multi handle of its own, whose connection cache holds the
  // connection between calls.
  struct SyncHandle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  std::mutex pool_mutex;
  std::vector<SyncHandle> pool;

  // Asynchronous requests of this client on the loop; touched by the loop
  // thread only.
  unsigned loop_in_flight = 0;

  // New connections its requests opened (tests see keep-alive by it).
  std::atomic<uint64_t> connections_opened{0};

  ~ClientState();
};

namespace detail {

enum class Sink { kText, kBuffer, kNone };

// One request and its retries, with the answer of the latest attempt.
struct Exchange {
  std::shared_ptr<ClientState> client;
  OperationRequest op;
  std::string body_copy;      // what op.body refers to for asynchronous requests
  bool error_in_200 = false;  // a 200 answer may carry an <Error> document
  RequestLimits limits;

  Sink sink = Sink::kText;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;

  // The latest attempt. The body goes to the caller's buffer (kBuffer, a
  // 2xx answer), nowhere (kNone, a 2xx answer) or, bounded, to
  // body.other.body (every other answer, and every kText one).
  long status = 0;
  qv_cloud::HeaderSink response_headers;
  qv_cloud::RegionSink body;
  size_t upload_offset = 0;
  uint64_t start_ms = 0;
  qv_cloud::TransferActivity activity;  // a byte moved in this attempt, and when
  bool stalled = false;
  char curl_error[CURL_ERROR_SIZE] = {};
  curl_slist* header_list = nullptr;
  CURL* easy = nullptr;

  int retries_done = 0;
  uint64_t retry_at_ms = 0;

  // The final state: ok, or error.
  bool ok = false;
  Error error;

  // Asynchronous completion, run on the loop thread.
  std::function<void(Exchange&)> done;

  ~Exchange();
};

// Runs the exchange to its end on the caller's thread.
void RunSync(Exchange* exchange);
// Hands the exchange to the loop; its done runs there (or at once, on this
// thread, when the loop is stopped).
void RunAsync(std::shared_ptr<Exchange> exchange);

// A header of the answer (name in lower case), "" when absent.
std::string ResponseHeader(const Exchange& exchange, const char* lower_name);

// Milliseconds of the monotonic clock.
uint64_t NowMs();

}  // namespace detail
}  // namespace s3api
