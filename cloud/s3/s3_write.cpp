// The S3 writer: the segment buffer and the segment objects.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud/s3/s3_file.h"
#include "cloud/s3/s3_settings.h"
#include "platform/last_error.h"
#include "platform/win_types.h"
#include "qvutil/diag.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"

namespace qv_cloud {

namespace {

uint32_t Elapsed(int64_t start) { return static_cast<uint32_t>(qvOSGetMs() - start); }

// The key split as the segment names need it: folder part (empty or
// ending in "/"), name and extension (with its dot).
void SplitKey(const std::string& key, std::string* folder, std::string* name, std::string* ext) {
  const size_t slash = key.rfind('/');
  *folder = slash == std::string::npos ? "" : key.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? key : key.substr(slash + 1);
  const size_t dot = base.rfind('.');
  *name = dot == std::string::npos ? base : base.substr(0, dot);
  *ext = dot == std::string::npos ? "" : base.substr(dot);
}

std::string NewGuidText() {
  GUID g{};
  qvOSMakeGUID(&g);
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

}  // namespace

const std::string& S3SegmentFolderName(S3Object& o) {
  if (o.segment_folder.empty()) {
    std::string folder, name, ext;
    SplitKey(o.key, &folder, &name, &ext);
    o.segment_folder = folder + name + ext + "_" + NewGuidText() + "/";
  }
  return o.segment_folder;
}

std::string S3SegmentObjectName(S3Object& o, uint64_t n) {
  std::string folder, name, ext;
  SplitKey(o.key, &folder, &name, &ext);
  return S3SegmentFolderName(o) + name + "_" + std::to_string(n + 1) + ext;
}

bool S3PutSegment(S3Object& o) {
  if (!o.dirty) return true;
  const std::string name = S3SegmentObjectName(o, o.index);
  S3TraceOut("\nS3Trace: PutObject begin bucket=%s key=%s bytes=%llu", o.log_bucket.c_str(),
             S3NamesShown(o) ? name.c_str() : "<redacted>", static_cast<unsigned long long>(o.filled));
  const int64_t start = qvOSGetMs();
  auto put = o.client->PutObject({.bucket = o.bucket,
                                  .key = name,
                                  .content_type = o.content_type,
                                  .body = o.buffer,
                                  .body_length = static_cast<size_t>(o.filled)});
  S3TraceOut("\nS3Trace: PutObject end success=%d elapsedMs=%u", put.ok() ? 1 : 0, Elapsed(start));
  if (!put.ok()) {
    ErrOut("Aws::GetObject exception/error: %s %s\n", put.error().exception_name.c_str(), put.error().message.c_str());
    o.last_error = S3ErrorText(put.error());
    return false;
  }
  o.dirty = false;
  o.stored[o.index] = o.filled;
  return true;
}

bool S3LoadSegment(S3Object& o, uint64_t n) {
  if (o.loaded && o.index == n) return true;
  // Never overwrite a segment that is not stored yet.
  if (!S3PutSegment(o)) return false;
  const uint64_t start = n * kS3SegmentSize;
  uint64_t filled = 0;
  auto it = o.stored.find(n);
  if (it != o.stored.end()) {
    const std::string name = S3SegmentObjectName(o, n);
    o.loaded = false;  // the read below may leave the buffer half replaced
    auto got = o.client->GetObject({.bucket = o.bucket, .key = name, .range = ""}, o.buffer, kS3SegmentSize);
    if (!got.ok()) {
      ErrOut("Aws::Error exception: %s \n", got.error().exception_name.c_str());
      ErrOut("Aws::Error message: %s \n", got.error().message.c_str());
      o.last_error = S3ErrorText(got.error());
      return false;
    }
    filled = got.result().bytes_received;
  } else if (start < o.existing_size) {
    // A segment this record has not stored starts as the object's own
    // bytes, so that a write into it keeps the rest of them.
    const uint64_t want = std::min(kS3SegmentSize, o.existing_size - start);
    uint32_t got = 0;
    o.loaded = false;
    if (!S3ReadRange(o, start, o.buffer, static_cast<uint32_t>(want), &got) || got != want) {
      if (o.last_error.empty()) o.last_error = "the object's bytes could not be read back";
      return false;
    }
    filled = got;
  }
  o.index = n;
  o.filled = filled;
  o.loaded = true;
  o.dirty = false;
  return true;
}

int32_t S3FileWrite(FileRecord* r, const void* data, uint32_t length, uint32_t* written, const void* /*extra*/) {
  S3Object& o = *S3Of(r);
  if (written != nullptr) *written = 0;
  if (o.buffer == nullptr) {
    o.buffer = static_cast<uint8_t*>(std::calloc(kS3SegmentSize, 1));
    if (o.buffer == nullptr) {
      ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFileS3): %s\n", "Unable to allocate AWS cache block");
      plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  }
  uint64_t end;
  if (__builtin_add_overflow(r->position, length, &end)) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A caller that moved to another segment has finished this one.
  if (o.loaded && o.dirty && o.index != r->position / kS3SegmentSize && !S3PutSegment(o)) {
    plat::SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  if (length == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t done = 0;
  bool ok = true;
  while (done < length) {
    const uint64_t segment = r->position / kS3SegmentSize;
    const uint64_t offset = r->position % kS3SegmentSize;
    if (!S3LoadSegment(o, segment)) {
      ok = false;
      break;
    }
    const uint64_t count = std::min<uint64_t>(length - done, kS3SegmentSize - offset);
    // Bytes below the write that were never written read as zeros.
    if (offset > o.filled) std::memset(o.buffer + o.filled, 0, offset - o.filled);
    CopyMemoryFast(o.buffer + offset, in + done, count);
    o.dirty = true;
    o.written = true;
    o.filled = std::max(o.filled, offset + count);
    r->previousPosition = r->position;
    r->position += count;
    done += static_cast<uint32_t>(count);
    if (r->position > r->size || r->size == kUnknownSize) r->size = r->position;
    // A segment written up to its end is stored at once; it stays in the
    // buffer, clean, in case the caller comes back to it.
    if (offset + count == kS3SegmentSize && !S3PutSegment(o)) {
      ok = false;
      break;
    }
  }
  if (written != nullptr) *written = done;
  if (!ok) {
    // What was taken is kept in the buffer (or stored): nothing is lost,
    // but the caller learns that the service did not take it.
    plat::SetLastError(ERROR_WRITE_FAULT);
    return 0;
  }
  return static_cast<int32_t>(length);
}

}  // namespace qv_cloud
