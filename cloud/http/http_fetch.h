// The block fetcher of the HTTP(S)/TAMS/FTP kind: one libcurl multi handle
// per open file, driven by the thread that reads the file.
//
// Each block is one ranged GET on an easy handle of its own (finished
// handles are kept for the next block, so their connections are reused).
// The response head is checked by the block before any body byte is stored
// (CacheBlock::SetResponse): an error page or a whole object where a range
// was asked for ends the transfer instead of becoming file data.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud/block_cache.h"
#include "cloud/transfer.h"

namespace qv_cloud {

class HttpBlockFetcher final : public BlockFetcher {
 public:
  HttpBlockFetcher();
  ~HttpBlockFetcher() override;
  HttpBlockFetcher(const HttpBlockFetcher&) = delete;
  HttpBlockFetcher& operator=(const HttpBlockFetcher&) = delete;

  // The request header lines of the next block (an Authorization line, for
  // one), asked for each block so that a renewed token is used.
  using HeaderSource = std::function<std::vector<std::string>()>;
  // Told when a block's request was answered 401.
  using UnauthorizedHook = std::function<void()>;

  // Where blocks are fetched from. `ftp` fetches by the protocol's own
  // offset instead of a Range header.
  void SetTarget(std::string address, HeaderSource headers, UnauthorizedHook unauthorized, const char* protocols,
                 bool ftp);
  const std::string& address() const { return address_; }

  void Submit(std::shared_ptr<CacheBlock> block) override;
  bool Pump(std::chrono::milliseconds max_wait) override;
  bool Cancel(CacheBlock& block) override;

  struct Transfer;

 private:
  CURL* TakeEasy();
  void GiveBackEasy(CURL* easy);
  bool Prepare(Transfer& t);
  void Finish(Transfer* t, CURLcode result);
  void ReadCompletions();
  void FetchSynchronously(std::unique_ptr<Transfer> t);

  CURLM* multi_ = nullptr;
  std::string address_;
  HeaderSource header_source_;
  UnauthorizedHook unauthorized_;
  const char* protocols_ = "http,https";
  bool ftp_ = false;
  std::vector<std::unique_ptr<Transfer>> running_;
  std::vector<CURL*> idle_;
};

// Test seam: makes every add to a multi handle fail (for every file of the
// process), so that blocks go through the synchronous fallback.
void HttpFetchFailMultiAddForTest(bool fail);

}  // namespace qv_cloud
