#include "cloud/s3_fetch.h"

#include <cstdio>
#include <new>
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
  // The body lands in a buffer of the transfer's own: the client writes
  // whatever the server sends, an error page included, and only the
  // completion decides what the block takes from it.
  std::shared_ptr<uint8_t[]> body(new (std::nothrow) uint8_t[length]);
  if (!body) {
    block->Complete(false, "no memory for the block's transfer");
    return;
  }
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(block->start()),
                static_cast<unsigned long long>(block->last()));
  uint8_t* into = body.get();
  // The completion holds the block and the buffer and touches nothing
  // else: the cache, the record and this fetcher may be gone by then.
  client_.GetObjectAsync({.bucket = bucket_, .key = key_, .range = range}, into, length,
                         [block = std::move(block), body = std::move(body)](const s3api::GetObjectOutcome& out) {
                           if (!out.ok()) {
                             const s3api::Error& e = out.error();
                             if (e.http_status != 0)
                               block->SetResponse(FetchResponse::Status(static_cast<int>(e.http_status)));
                             block->Complete(false, e.exception_name + ": " + e.message);
                             return;
                           }
                           const s3api::GetObjectResult& res = out.result();
                           FetchResponse response = FetchResponse::Status(static_cast<int>(res.http_status));
                           response.has_content_range = res.has_content_range;
                           response.range_first = res.range_first;
                           if (block->SetResponse(response)) block->Append(body.get(), res.bytes_received);
                           block->Complete(true);
                         });
}

}  // namespace qv_cloud
