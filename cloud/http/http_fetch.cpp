// Block fetches of the HTTP kind over the file's libcurl multi handle.
#include "cloud/http/http_fetch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "qvutil/diag.h"

namespace qv_cloud {

namespace {

// Finished easy handles kept for later blocks.
constexpr size_t kIdleEasyLimit = 8;
constexpr long kBlockConnectMs = 10000;
constexpr long kBlockMaxRedirects = 5;

std::atomic<bool> g_fail_multi_add{false};

}  // namespace

struct HttpBlockFetcher::Transfer {
  std::shared_ptr<CacheBlock> block;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ResponseHeaders response;
  // The body goes to the block once the block has accepted the response
  // head; a refused one ends the transfer at its first byte.
  RegionSink body;
  bool ftp = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Transfer() { curl_slist_free_all(headers); }
};

namespace {

using Transfer = HttpBlockFetcher::Transfer;

// The first byte of a Content-Range value "bytes first-last/total".
bool ContentRangeFirst(const std::string& value, uint64_t* first) {
  const char* p = value.c_str();
  if (strncasecmp(p, "bytes", 5) != 0) return false;
  p += 5;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (__builtin_mul_overflow(v, 10ull, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v)) return false;
  if (*p != '-') return false;
  *first = v;
  return true;
}

FetchResponse ResponseOf(Transfer& t) {
  if (t.ftp) {
    FetchResponse r;
    r.range_by_protocol = true;
    return r;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  FetchResponse r = FetchResponse::Status(static_cast<int>(status));
  if (const std::string* range = t.response.Find("Content-Range"))
    r.has_content_range = ContentRangeFirst(*range, &r.range_first);
  return r;
}

// The head is checked before any byte counts: a refused response ends the
// transfer at its first byte, so an error page never lands in the block.
bool JudgeForBlock(void* transfer, long) {
  auto* t = static_cast<Transfer*>(transfer);
  return t->block->SetResponse(ResponseOf(*t));
}

size_t StoreInBlock(void* transfer, const char* bytes, size_t n) {
  return static_cast<Transfer*>(transfer)->block->Append(bytes, n);
}

void PrepareBody(Transfer& t) {
  t.body = RegionSink();
  t.body.easy = t.easy;
  t.body.context = &t;
  t.body.judge = JudgeForBlock;
  t.body.store = StoreInBlock;
  t.body.other.limit = 0;
  t.body.other.past = BodySink::Past::kEnd;
}

}  // namespace

HttpBlockFetcher::HttpBlockFetcher() {
  TransferGlobalInit();
  multi_ = curl_multi_init();
}

HttpBlockFetcher::~HttpBlockFetcher() {
  for (auto& t : running_) {
    if (multi_ != nullptr) curl_multi_remove_handle(multi_, t->easy);
    curl_easy_cleanup(t->easy);
  }
  running_.clear();
  for (CURL* easy : idle_) curl_easy_cleanup(easy);
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void HttpBlockFetcher::SetTarget(std::string address, HeaderSource headers, UnauthorizedHook unauthorized,
                                 const char* protocols, bool ftp) {
  address_ = std::move(address);
  header_source_ = std::move(headers);
  unauthorized_ = std::move(unauthorized);
  protocols_ = protocols;
  ftp_ = ftp;
}

CURL* HttpBlockFetcher::TakeEasy() {
  if (idle_.empty()) return curl_easy_init();
  CURL* easy = idle_.back();
  idle_.pop_back();
  curl_easy_reset(easy);
  return easy;
}

void HttpBlockFetcher::GiveBackEasy(CURL* easy) {
  if (easy == nullptr) return;
  if (idle_.size() < kIdleEasyLimit)
    idle_.push_back(easy);
  else
    curl_easy_cleanup(easy);
}

bool HttpBlockFetcher::Prepare(Transfer& t) {
  TransferOptions options;
  options.connect_timeout_ms = kBlockConnectMs;
  options.max_redirects = ftp_ ? 0 : kBlockMaxRedirects;
  options.protocols = protocols_;
  CURLcode rc = ApplyConnectionOptions(t.easy, options);
  std::vector<std::string> lines;
  if (header_source_) lines = header_source_();
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(t.headers, line.c_str());
    if (grown == nullptr) return false;
    t.headers = grown;
  }
  char range[64];
  std::snprintf(range, sizeof range, "%llu-%llu", static_cast<unsigned long long>(t.block->start()),
                static_cast<unsigned long long>(t.block->last()));
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(t.easy, option, value);
  };
  // A total limit and a minimum speed in place of the connection's stall
  // rule: a server that trickles its body keeps a stall rule content
  // forever, and the reader that missed waits for this transfer without a
  // limit of its own. The read then fails with what did arrive.
  const BlockTransferLimits limits = CurrentBlockTransferLimits();
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.low_speed_bytes));
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  set(CURLOPT_URL, address_.c_str());
  if (!ftp_) set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_RANGE, range);
  PrepareBody(t);
  set(CURLOPT_WRITEFUNCTION, CurlWriteRegion);
  set(CURLOPT_WRITEDATA, &t.body);
  set(CURLOPT_HEADERFUNCTION, CurlCollectHeader);
  set(CURLOPT_HEADERDATA, &t.response);
  set(CURLOPT_ERRORBUFFER, t.error);
  set(CURLOPT_VERBOSE, 0L);
  if (t.headers != nullptr) set(CURLOPT_HTTPHEADER, t.headers);
  return rc == CURLE_OK;
}

void HttpBlockFetcher::Finish(Transfer* t, CURLcode result) {
  // A response without a body (an empty 206, an error without a page) is
  // checked here; the block refuses what is not its range.
  if (!t->body.judged()) t->block->SetResponse(ResponseOf(*t));
  long status = 0;
  if (!t->ftp && curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 401 &&
      unauthorized_)
    unauthorized_();
  const char* text = t->error[0] != '\0' ? t->error : curl_easy_strerror(result);
  if (result != CURLE_OK && result != CURLE_WRITE_ERROR) ErrOut("\nMutliInfoReadFAILED(%d) %s", result, text);
  t->block->Complete(result == CURLE_OK, result == CURLE_OK ? std::string_view() : std::string_view(text));
  t->block.reset();
}

void HttpBlockFetcher::FetchSynchronously(std::unique_ptr<Transfer> t) {
  CURLcode rc = curl_easy_perform(t->easy);
  if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) {
    ErrOut("\ncurl_easy_perform760(error=%d) ", rc);
    // One more attempt, from an empty block: the bytes of the failed one
    // must not stay in front of the new ones.
    t->block->Restart();
    t->response.Clear();
    t->body.Clear();
    t->error[0] = '\0';
    rc = curl_easy_perform(t->easy);
    if (rc != CURLE_OK && rc != CURLE_WRITE_ERROR) ErrOut("\ncurl_easy_perform806(error=%d) ", rc);
  }
  Finish(t.get(), rc);
  GiveBackEasy(t->easy);
}

void HttpBlockFetcher::Submit(std::shared_ptr<CacheBlock> block) {
  auto t = std::make_unique<Transfer>();
  t->block = std::move(block);
  t->ftp = ftp_;
  t->easy = TakeEasy();
  if (t->easy == nullptr || multi_ == nullptr || !Prepare(*t)) {
    if (t->easy != nullptr) curl_easy_cleanup(t->easy);
    t->block->Complete(false, "the transfer could not be set up");
    return;
  }
  const CURLMcode added =
      g_fail_multi_add.load(std::memory_order_relaxed) ? CURLM_INTERNAL_ERROR : curl_multi_add_handle(multi_, t->easy);
  if (added != CURLM_OK) {
    ErrOut("\nCurlMulti-Failed(%d)-falling_back_read ", added);
    FetchSynchronously(std::move(t));
    return;
  }
  running_.push_back(std::move(t));
  int running = 0;
  const CURLMcode performed = curl_multi_perform(multi_, &running);
  if (performed != CURLM_OK) ErrOut("\ncurl_multi_perform771(error=%d) ", performed);
  ReadCompletions();
}

void HttpBlockFetcher::ReadCompletions() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) {
      ErrOut("\ncurl_multi_info_read(FAILED error=%d, handle=%d ", static_cast<int>(msg->msg), 0);
      continue;
    }
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& t) { return t->easy == easy; });
    const CURLMcode removed = curl_multi_remove_handle(multi_, easy);
    if (removed != CURLM_OK) ErrOut("\ncurl_multi_remove_handle876(error=%d) ", removed);
    if (it == running_.end()) {
      curl_easy_cleanup(easy);
      continue;
    }
    std::unique_ptr<Transfer> t = std::move(*it);
    running_.erase(it);
    Finish(t.get(), result);
    GiveBackEasy(removed == CURLM_OK ? t->easy : nullptr);
    if (removed != CURLM_OK) curl_easy_cleanup(t->easy);
  }
}

bool HttpBlockFetcher::Pump(std::chrono::milliseconds max_wait) {
  if (multi_ == nullptr || running_.empty()) return true;
  int running = 0;
  CURLMcode rc = curl_multi_perform(multi_, &running);
  if (rc != CURLM_OK) ErrOut("\ncurl_multi_perform858(error=%d) ", rc);
  ReadCompletions();
  if (running > 0 && max_wait.count() > 0 && !running_.empty()) {
    // Wakes on socket activity, so a reader waits for bytes rather than for
    // a sleep to end.
    rc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(max_wait.count()), nullptr);
    if (rc != CURLM_OK) ErrOut("\ncurl_multi_wait862(error=%d) ", rc);
    rc = curl_multi_perform(multi_, &running);
    if (rc != CURLM_OK) ErrOut("\ncurl_multi_perform858(error=%d) ", rc);
    ReadCompletions();
  }
  return true;
}

void HttpFetchFailMultiAddForTest(bool fail) { g_fail_multi_add.store(fail, std::memory_order_relaxed); }

bool HttpBlockFetcher::Cancel(CacheBlock& block) {
  auto it = std::find_if(running_.begin(), running_.end(), [&](const auto& t) { return t->block.get() == &block; });
  if (it == running_.end()) return false;
  curl_multi_remove_handle(multi_, (*it)->easy);
  curl_easy_cleanup((*it)->easy);
  running_.erase(it);
  return true;
}

}  // namespace qv_cloud
