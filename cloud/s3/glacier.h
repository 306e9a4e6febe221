// Glacier archive and ranged restore: what the S3 kind, the block cache and
// the tests use besides the exports in qvutil/cloud.h.
//
// Objects of the archive classes (GLACIER, DEEP_ARCHIVE) cannot be read
// until a restore has made a temporary copy readable. The service restores
// whole objects only, so once a status request reports a finished restore
// the record remembers the whole object as readable; a range the record
// remembers is answered without a request.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/block_cache.h"
#include "cloud/s3/api/client.h"

struct FileRecord;

namespace qv_cloud {

// The settings of "Quorvex\Default", read once per process.
struct GlacierSettings {
  uint32_t restore_days = 1;     // S3GlacierRestoreDays
  uint32_t poll_ms = 2000;       // S3GlacierPollMs
  uint32_t timeout_ms = 600000;  // S3GlacierRestoreTimeoutMs
  uint32_t ms_per_gib = 60000;   // S3GlacierRestoreMsPerGB
};
// Reads them on the first call; concurrent first callers wait for that read
// (holding no lock while they wait). A call made by the reading thread
// itself answers the built-in values.
GlacierSettings GlacierReadSettings();

// A restore covers at least 256 MiB from its first byte, within the object:
// the last byte a restore of first..last asks for (size 0: unknown).
uint64_t GlacierRestoreEnd(uint64_t first, uint64_t last, uint64_t size);
// The time budget of a restore of first..end, in milliseconds: the base
// plus the per-GiB share of the range's whole GiBs. Capped below 2^32 - 1 so
// that the 32-bit elapsed time of the wait always passes it.
uint64_t GlacierRestoreBudgetMs(uint64_t first, uint64_t end, const GlacierSettings& settings);

// What a status request learnt of the object's restore.
struct GlacierHeadState {
  bool ok = false;  // the request succeeded
  bool restored = false;
  bool in_progress = false;
};
// Reads x-amz-restore: ongoing-request="false" is a finished restore,
// ongoing-request="true" one that runs.
GlacierHeadState GlacierParseRestoreHeader(const std::string& restore_header);

// Makes bytes first..last (absolute offsets, both included) of an S3 record
// readable: true at once for records that are not archived or whose
// remembered range covers them; otherwise a status request, a restore
// request when none runs, and polling until the budget is spent. A restore
// the service refuses (4xx) fails at once.
bool GlacierRestoreRecord(FileRecord* r, uint64_t first, uint64_t last);

// The hook a block cache of an S3 record calls before each fetch.
BlockCache::RestoreHook GlacierRestoreHook(FileRecord* r);

// Asks the service again for the storage class and restore state of an S3
// read record that the handle cache hands out again: a restore may have
// finished, or a restored copy expired, since the record was opened. The
// remembered range follows the answer. Nothing for other records.
void GlacierRefresh(FileRecord* r);

// CopyObject stops at 5 GB: larger objects are copied part by part.
constexpr uint64_t kGlacierSingleCopyLimit = 5368709120ull;
// The part size of a multipart copy of `size` bytes: 512 MiB, or more so
// that at most 10000 parts are needed.
uint64_t GlacierCopyPartSize(uint64_t size);
// Copies bucket_name/key onto itself in the GLACIER class with its metadata:
// one CopyObject up to single_copy_limit bytes, a multipart upload of part
// copies of part_size bytes above it. Empty on success, else the failure.
std::string GlacierCopyToArchive(const s3api::Client& client, const std::string& bucket_name, const std::string& key,
                                 uint64_t size, uint64_t single_copy_limit, uint64_t part_size);

}  // namespace qv_cloud
