// The S3 file kind: what its open, writer and close share.
//
// A record's state block holds one pointer to an S3Object, which owns the
// record's client and everything else the kind keeps per open file.
//
// Writes never touch the target object. They collect in one segment buffer
// of kS3SegmentSize bytes; every segment that is full, left for another or
// still buffered at close is stored as an object of its own under a segment
// folder beside the key ("<folder><name><ext>_<guid>/<name>_<n><ext>", n
// from 1). The close builds the target with a multipart upload whose parts
// are server-side copies: a stored segment, or a range of the object as it
// was at open for a segment this record never wrote. Only then are the
// segment objects deleted.
//
// A writer that makes or replaces the object starts that upload at the
// open: it needs write permission and a bucket that exists, and leaves
// nothing visible, so a writer the service will not take fails there
// instead of taking every byte and failing at the close. The close
// composes through it, or aborts it when it puts the object whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cloud/block_cache.h"
#include "cloud/s3/api/client.h"
#include "cloud/s3/s3_fetch.h"
#include "file/file_record.h"

namespace qv_cloud {

// The size of a segment, of the buffer and of every part but the last.
constexpr uint64_t kS3SegmentSize = 62914560;
// The service's limit on the parts of one multipart upload.
constexpr uint64_t kS3MaxParts = 10000;

struct S3Object {
  s3api::ClientConfig config;
  s3api::Credentials credentials;
  std::unique_ptr<s3api::Client> client;
  std::string bucket;  // "/" and the name, as the parser gives it
  std::string key;
  // The bucket and key as log lines show them (S3PathParts).
  std::string log_bucket;
  std::string log_key;
  std::string content_type;
  std::string region;
  std::string segment_folder;  // empty until the first segment name is made
  bool glacier_class = false;
  bool glacier_restored = true;
  uint64_t restored_start = 1, restored_end = 0;

  // The object as it was at open: its bytes outside what this record
  // wrote are copied into the new object at close.
  uint64_t existing_size = 0;
  // The record must leave an object behind at close even without a write.
  bool creates = false;
  // The multipart upload pending on the service for the target, empty when
  // none: the close completes or aborts it.
  std::string upload_id;
  bool written = false;

  // The segment buffer (calloc, so never uninitialised heap).
  uint8_t* buffer = nullptr;
  uint64_t filled = 0;  // bytes valid from the segment's start
  uint64_t index = 0;   // the segment the buffer holds
  bool loaded = false;  // the buffer holds segment `index` (else nothing yet)
  bool dirty = false;
  // Segments stored as segment objects by this record: number and length.
  std::map<uint64_t, uint64_t> stored;
  // The last failure of a service call, for the close's report.
  std::string last_error;

  // Reads of the object go through the block cache, made on the first
  // read. Declared after the client they use, the fetcher before the cache.
  std::unique_ptr<S3BlockFetcher> fetcher;
  std::unique_ptr<BlockCache> cache;

  ~S3Object();
};

// True when log lines may show names made from the object's bucket and key
// (a segment folder, a copy source): its own names are shown as they are.
inline bool S3NamesShown(const S3Object& o) { return o.log_bucket == o.bucket && o.log_key == o.key; }

inline S3Object*& S3Of(FileRecord* r) { return qv_file::KindState<S3Object*>(r); }

// "name: message (status)" of a failed call.
std::string S3ErrorText(const s3api::Error& e);

// Reads count bytes of the target at offset into out with one request:
// true with *got set. The writer reads segments back with it; reads of
// the file go through the record's block cache.
bool S3ReadRange(S3Object& o, uint64_t offset, void* out, uint32_t count, uint32_t* got);

// The segment folder (made on first use) and the key of segment n (from 0).
const std::string& S3SegmentFolderName(S3Object& o);
std::string S3SegmentObjectName(S3Object& o, uint64_t n);
// Stores the buffered segment when it is dirty: true when nothing is left
// unstored.
bool S3PutSegment(S3Object& o);
// Makes segment n the buffered one: the current one is stored first, then
// n is read back from its segment object or from the object as it was at
// open. False (buffer unchanged) when either fails.
bool S3LoadSegment(S3Object& o, uint64_t n);

// Starts the multipart upload of the target into o.upload_id (`when` names
// the caller in the trace): true, or false with the service's error.
bool S3StartUpload(S3Object& o, const char* when, s3api::Error* error);

// The handle slots of the kind.
int32_t S3FileWrite(FileRecord* r, const void* data, uint32_t length, uint32_t* written, const void* extra);
int32_t S3FileClose(FileRecord* r);
int32_t S3FileDelete(const char* path);

// Client settings shared by the open and the deleter: scheme and endpoint
// for the parsed host; false when the host is refused.
bool S3ConfigureEndpoint(s3api::ClientConfig& config, const std::string& host);
// True when the path addresses the service's own domains (whose buckets
// have a location to ask for).
bool S3IsServiceDomain(const char* path);
// The region a bucket's location asks for, "" when it could not be learnt.
std::string S3AskBucketRegion(const s3api::Client& client, const std::string& bucket_name, const char* what);

}  // namespace qv_cloud
