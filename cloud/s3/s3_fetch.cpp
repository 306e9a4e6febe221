#include "cloud/s3/s3_fetch.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace qv_cloud {

S3BlockFetcher::S3BlockFetcher(const s3api::Client& client, std::string bucket, std::string key)
    : client_(client), bucket_(std::move(bucket)), key_(std::move(key)), loop_started_(s3api::Init()) {}

// The loop stops with the last user, once every transfer it still runs
// has completed or been cut short: a completion never outlives the loop.
S3BlockFetcher::~S3BlockFetcher() {
  if (loop_started_) s3api::Shutdown();
}

void S3BlockFetcher::Submit(std::shared_ptr<CacheBlock> block) {
  const uint64_t length = block->length();
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(block->start()),
                static_cast<unsigned long long>(block->last()));
  const BlockTransferLimits limits = CurrentBlockTransferLimits();
  s3api::RequestLimits request_limits;
  request_limits.total_ms = static_cast<uint32_t>(std::min<int64_t>(limits.total.count(), UINT32_MAX));
  request_limits.low_speed_bytes = limits.low_speed_bytes;
  request_limits.low_speed_seconds =
      static_cast<uint32_t>(std::min<int64_t>(limits.low_speed_time.count(), UINT32_MAX));
  // The cache asks for a failed block again itself; the client's own
  // retries would multiply those (and their back-off) for a server that
  // keeps failing the same range.
  request_limits.max_retries = 0;
  // The client writes a successful answer's body straight into the block:
  // no byte is copied on its way but into the caller's buffer. What the
  // block holds counts only once the completion has accepted the answer
  // (a whole object for a later block, a range that starts elsewhere are
  // refused, and an error page goes to the client's own text).
  uint8_t* into = block->body();
  // The completion holds the block and touches nothing else: the cache,
  // the record and this fetcher may be gone by then.
  client_.GetObjectAsync(
      {.bucket = bucket_, .key = key_, .range = range}, into, length,
      [block = std::move(block)](const s3api::GetObjectOutcome& out) {
        if (!out.ok()) {
          const s3api::Error& e = out.error();
          if (e.http_status != 0) block->SetResponse(FetchResponse::Status(static_cast<int>(e.http_status)));
          block->Complete(false, e.exception_name + ": " + e.message);
          return;
        }
        const s3api::GetObjectResult& res = out.result();
        FetchResponse response = FetchResponse::Status(static_cast<int>(res.http_status));
        response.has_content_range = res.has_content_range;
        response.range_first = res.range_first;
        if (block->SetResponse(response)) block->Stored(res.bytes_received);
        block->Complete(true);
      },
      request_limits);
}

}  // namespace qv_cloud
