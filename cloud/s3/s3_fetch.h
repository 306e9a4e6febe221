// The block cache's fetcher for S3 objects: each block is one ranged
// GetObject on the record's client, completed on the client's loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/block_cache.h"
#include "cloud/s3/api/client.h"

namespace qv_cloud {

class S3BlockFetcher final : public BlockFetcher {
 public:
  // The client must outlive the fetcher; bucket is the bare name or the
  // parser's "/name".
  // Keeps the client library's event loop running while it lives.
  S3BlockFetcher(const s3api::Client& client, std::string bucket, std::string key);
  ~S3BlockFetcher() override;
  S3BlockFetcher(const S3BlockFetcher&) = delete;
  S3BlockFetcher& operator=(const S3BlockFetcher&) = delete;

  void Submit(std::shared_ptr<CacheBlock> block) override;
  // A failed block is asked for again by the cache, from the reader's
  // thread, this many times before the read fails.
  uint32_t RetryLimit() const override { return kRetryLimit; }

  static constexpr uint32_t kRetryLimit = 3;

 private:
  const s3api::Client& client_;
  const std::string bucket_;
  const std::string key_;
  const bool loop_started_;
};

}  // namespace qv_cloud
