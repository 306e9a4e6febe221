// The idle-handle cache: read records of the caching kinds stay listed from
// their open until their release, and a closed one lies idle until a read
// open with the same arguments takes it again.
//
// Lock order: the handle-cache lock comes before the error list's. Back-end
// closes of evicted records run under the cache lock and may report, which
// takes the error list's lock inside it. The other way round never happens:
// the cache lock is not taken by a thread inside a report, and the names
// that no caching kind recognises (every local path: logs, backups and the
// configuration file are local) never take it.
#pragma once

#include <cstdint>

#include "file/byte_range.h"
#include "file/file_kind.h"

namespace qv_file {

// Makes the cache lock on the first open.
void EnsureHandleCacheLock();
// An idle record opened with the same arguments, now held by the caller
// (its block cache drained and its transfer buffer dropped); null when none.
FileRecord* CacheTakeIdle(const FileOpenArgs& args, const FileByteRange& range);
// Lists a freshly opened read record, held.
void CacheEnter(FileRecord* r);
// The close of a read record of a caching kind: back to idle when listed
// (evicting the oldest idle ones over the limit), released otherwise.
// CloseFileChecked's answer.
int32_t CacheClose(FileRecord* r);
// Releases every idle cached record whose path equals the name.
void FileCacheEvictByName(const char* name);
// Test seam: releases every idle cached record (unload leaves them).
void ReleaseIdleCachedRecordsForTest();

}  // namespace qv_file
