// Glacier archive and ranged restore of S3 objects.
//
// Archiving copies an object onto itself in the GLACIER class. A restore
// asks the service for a temporary readable copy and polls the object's
// x-amz-restore header until the copy is ready or the time budget is
// spent. The service restores whole objects (RestoreObject has no range),
// so a finished restore makes the record remember the whole object as
// readable; the widened range still sizes the time budget.
#include "cloud/s3/glacier.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cloud/s3/s3_file.h"
#include "cloud/s3/s3_settings.h"
#include "diag/redact.h"
#include "file/fast_copy.h"
#include "file/file_record.h"
#include "qvutil/cloud.h"
#include "qvutil/config.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "runtime/lifecycle.h"

namespace qv_cloud {

namespace {

constexpr const char kSettingsKey[] = "Quorvex\\Default";
// A restore covers at least this many bytes past its first one.
constexpr uint64_t kMinimumRestoreSpan = 0x0FFFFFFF;
constexpr uint64_t kBudgetCap = 0xFFFFFFFEull;
constexpr uint64_t kMaxParts = 10000;
constexpr uint64_t kDefaultPartSize = 512ull << 20;

enum : int { kUnread = 0, kReading = 1, kRead = 2 };
std::atomic<int> g_settings_state{kUnread};
GlacierSettings g_settings;  // written before the state turns kRead (release)
pthread_mutex_t g_settings_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_settings_cond = PTHREAD_COND_INITIALIZER;
thread_local bool t_reading_settings = false;

void ReadDword(const char* name, uint32_t* value) {
  uint32_t v = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, kSettingsKey, name, &v, 0) == 0) *value = v;
}

// The S3 state of a handle; null for 0, -1 and records of other kinds.
S3Object* S3ObjectOf(int64_t handle) {
  if (handle == 0 || handle == -1) return nullptr;
  FileRecord* r = qv_file::RecordOf(handle);
  if (r->kind != FILE_KIND_S3) return nullptr;
  return S3Of(r);
}

bool IsArchiveClass(const std::string& storage_class) {
  return storage_class == "GLACIER" || storage_class == "DEEP_ARCHIVE";
}

// Offsets of a ranged handle count from the range start.
uint64_t VisibleSize(const FileRecord* r) { return r->ranged ? r->size - r->rangeOffset : r->size; }

void RememberWholeObject(FileRecord* r, S3Object& o) {
  o.glacier_restored = true;
  o.restored_start = 0;
  o.restored_end = r->size - 1;
}

void ForgetRestoredRange(S3Object& o) {
  o.restored_start = 1;
  o.restored_end = 0;
}

GlacierHeadState GlacierHeadStatus(S3Object& o, const std::string& range) {
  auto head = o.client->HeadObject({.bucket = o.bucket, .key = o.key, .range = range});
  if (!head.ok()) {
    S3TraceOut("\nS3Trace: Glacier HEAD status failed range=%s exception=%s message=%s", range.c_str(),
               head.error().exception_name.c_str(), head.error().message.c_str());
    return {};
  }
  return GlacierParseRestoreHeader(head.result().restore);
}

// A restore the service refused outright: waiting cannot help. 409 is the
// service's answer to a restore that already runs, which is waited for.
bool RefusedForGood(const s3api::Error& e) {
  return e.http_status >= 400 && e.http_status < 500 && e.http_status != 409;
}

uint32_t ElapsedMs(int64_t start) { return static_cast<uint32_t>(qvOSGetMs() - start); }

// Opens a path the way every by-name call of this file does; -1 on failure.
// A record the handle cache hands out again has asked for its status anew
// (the kind's drain).
int64_t OpenForStatus(const char* path) {
  const int64_t h = qvOSCreateFile(path, QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  if (h == -1 || h == 0) return -1;
  return h;
}

int32_t IsGlacierHandle(int64_t handle) {
  const S3Object* o = S3ObjectOf(handle);
  return o != nullptr && o->glacier_class ? 1 : 0;
}

const qv_file::GlacierRestoreOps kCopyOps{.is_glacier_handle = IsGlacierHandle, .restore_range = qvOSRestoreRange};

}  // namespace

GlacierSettings GlacierReadSettings() {
  if (g_settings_state.load(std::memory_order_acquire) == kRead) return g_settings;
  // The settings read below may call back into code that restores; it
  // gets the built-in values instead of waiting for itself.
  if (t_reading_settings) return GlacierSettings{};
  pthread_mutex_lock(&g_settings_mutex);
  while (g_settings_state.load(std::memory_order_relaxed) == kReading)
    pthread_cond_wait(&g_settings_cond, &g_settings_mutex);
  if (g_settings_state.load(std::memory_order_relaxed) == kRead) {
    pthread_mutex_unlock(&g_settings_mutex);
    return g_settings;
  }
  g_settings_state.store(kReading, std::memory_order_relaxed);
  pthread_mutex_unlock(&g_settings_mutex);

  // Read with no lock held: the configuration store takes its own lock and
  // may report, and other first callers only wait on the state.
  t_reading_settings = true;
  GlacierSettings s;
  ReadDword("S3GlacierRestoreDays", &s.restore_days);
  ReadDword("S3GlacierPollMs", &s.poll_ms);
  ReadDword("S3GlacierRestoreTimeoutMs", &s.timeout_ms);
  ReadDword("S3GlacierRestoreMsPerGB", &s.ms_per_gib);
  t_reading_settings = false;

  pthread_mutex_lock(&g_settings_mutex);
  g_settings = s;
  g_settings_state.store(kRead, std::memory_order_release);
  pthread_cond_broadcast(&g_settings_cond);
  pthread_mutex_unlock(&g_settings_mutex);
  return s;
}

uint64_t GlacierRestoreEnd(uint64_t first, uint64_t last, uint64_t size) {
  uint64_t end = first > UINT64_MAX - kMinimumRestoreSpan ? UINT64_MAX : first + kMinimumRestoreSpan;
  end = std::max(end, last);
  if (size != 0 && end >= size) end = size - 1;
  return end;
}

uint64_t GlacierRestoreBudgetMs(uint64_t first, uint64_t end, const GlacierSettings& settings) {
  if (end < first) return settings.timeout_ms;
  // Whole GiBs of the range; end - first + 1 would wrap for the full
  // 64-bit range.
  const uint64_t gib = end - first == UINT64_MAX ? (1ull << 34) : (end - first + 1) >> 30;
  const uint64_t budget = gib * settings.ms_per_gib + settings.timeout_ms;
  return std::min(budget, kBudgetCap);
}

GlacierHeadState GlacierParseRestoreHeader(const std::string& restore_header) {
  GlacierHeadState s;
  s.ok = true;
  if (restore_header.find("ongoing-request=\"false\"") != std::string::npos)
    s.restored = true;
  else if (restore_header.find("ongoing-request=\"true\"") != std::string::npos)
    s.in_progress = true;
  return s;
}

bool GlacierRestoreRecord(FileRecord* r, uint64_t first, uint64_t last) {
  if (r == nullptr || r->kind != FILE_KIND_S3) return true;
  S3Object* o = S3Of(r);
  if (o == nullptr || !o->client || !o->glacier_class) return true;
  if (o->bucket.size() < 2 || o->key.empty() || last < first) return false;
  // Nothing lies at or past the end: such a range is never readable, and
  // its budget and status requests would be meaningless.
  if (r->size == kUnknownSize || first >= r->size) {
    S3TraceOut("\nS3Trace: Glacier restore refused: first byte %llu at or past the size %llu",
               static_cast<unsigned long long>(first), static_cast<unsigned long long>(r->size));
    return false;
  }
  last = std::min(last, r->size - 1);
  if (o->restored_start <= o->restored_end && first >= o->restored_start && last <= o->restored_end) return true;

  const GlacierSettings settings = GlacierReadSettings();
  const uint64_t end = GlacierRestoreEnd(first, last, r->size);
  char range[64];
  std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(end));

  GlacierHeadState state = GlacierHeadStatus(*o, range);
  if (!state.restored && !state.in_progress) {
    S3TraceOut("\nS3Trace: Glacier RestoreObject begin key=%s range=%s days=%u", o->log_key.c_str(), range,
               settings.restore_days);
    auto res = o->client->RestoreObject({.bucket = o->bucket,
                                         .key = o->key,
                                         .days = static_cast<int>(settings.restore_days),
                                         .tier = "Standard",
                                         .range = range});
    if (!res.ok()) {
      S3TraceOut("\nS3Trace: Glacier RestoreObject non-success exception=%s message=%s",
                 res.error().exception_name.c_str(), res.error().message.c_str());
      if (RefusedForGood(res.error())) return false;
      // Otherwise another requester's restore may still make it readable.
    }
  }

  const uint64_t budget = GlacierRestoreBudgetMs(first, end, settings);
  const int64_t start = qvOSGetMs();
  while (!state.restored) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settings.poll_ms));
    state = GlacierHeadStatus(*o, range);
    if (state.restored) break;
    const uint32_t waited = ElapsedMs(start);
    if (waited > budget) {
      S3TraceOut("\nS3Trace: Glacier restore timed out range=%s waitedMs=%u", range, waited);
      return false;
    }
  }
  RememberWholeObject(r, *o);
  S3TraceOut("\nS3Trace: Glacier range restored start=%llu end=%llu", static_cast<unsigned long long>(first),
             static_cast<unsigned long long>(end));
  return true;
}

BlockCache::RestoreHook GlacierRestoreHook(FileRecord* r) {
  return [r](uint64_t first, uint64_t last) { return GlacierRestoreRecord(r, first, last); };
}

void GlacierRefresh(FileRecord* r) {
  if (r == nullptr || r->kind != FILE_KIND_S3) return;
  S3Object* o = S3Of(r);
  if (o == nullptr || !o->client || o->bucket.size() < 2 || o->key.empty()) return;
  auto head = o->client->HeadObject({.bucket = o->bucket, .key = o->key, .range = ""});
  if (!head.ok()) {
    // What the record knew stands: nothing better is known.
    S3TraceOut("\nS3Trace: Glacier status refresh failed exception=%s message=%s", head.error().exception_name.c_str(),
               head.error().message.c_str());
    return;
  }
  o->glacier_class = IsArchiveClass(head.result().storage_class);
  const GlacierHeadState state = GlacierParseRestoreHeader(head.result().restore);
  o->glacier_restored = !o->glacier_class || state.restored;
  if (o->glacier_class && state.restored && r->size != 0 && r->size != kUnknownSize)
    RememberWholeObject(r, *o);
  else
    ForgetRestoredRange(*o);
}

uint64_t GlacierCopyPartSize(uint64_t size) {
  const uint64_t needed = (size + kMaxParts - 1) / kMaxParts;
  if (needed <= kDefaultPartSize) return kDefaultPartSize;
  // Whole MiBs keep the parts' ranges readable in traces.
  return (needed + (1ull << 20) - 1) & ~((1ull << 20) - 1);
}

std::string GlacierCopyToArchive(const s3api::Client& client, const std::string& bucket_name, const std::string& key,
                                 uint64_t size, uint64_t single_copy_limit, uint64_t part_size) {
  const std::string source = bucket_name + "/" + key;
  if (size <= single_copy_limit) {
    auto copy = client.CopyObject({.bucket = bucket_name,
                                   .key = key,
                                   .copy_source = source,
                                   .metadata_directive = "COPY",
                                   .storage_class = "GLACIER"});
    return copy.ok() ? std::string() : S3ErrorText(copy.error());
  }
  if (part_size == 0) return "no part size";
  // A multipart upload does not copy the source's metadata: it is given
  // again, as it stands now.
  auto head = client.HeadObject({.bucket = bucket_name, .key = key, .range = ""});
  if (!head.ok()) return "HeadObject " + S3ErrorText(head.error());
  const uint64_t total = head.result().content_length;
  if ((total + part_size - 1) / part_size > kMaxParts) return "too many parts";
  auto upload = client.CreateMultipartUpload({.bucket = bucket_name,
                                              .key = key,
                                              .content_type = head.result().content_type,
                                              .metadata = head.result().metadata,
                                              .storage_class = "GLACIER"});
  if (!upload.ok()) return "CreateMultipartUpload " + S3ErrorText(upload.error());
  const std::string& id = upload.result().upload_id;
  std::vector<s3api::CompletedPart> parts;
  std::string failure;
  for (uint64_t offset = 0; offset < total && failure.empty(); offset += part_size) {
    const uint64_t last = std::min(total, offset + part_size) - 1;
    char range[64];
    std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(offset),
                  static_cast<unsigned long long>(last));
    const int number = static_cast<int>(parts.size() + 1);
    auto part = client.UploadPartCopy({.bucket = bucket_name,
                                       .key = key,
                                       .upload_id = id,
                                       .part_number = number,
                                       .copy_source = source,
                                       .copy_source_range = range});
    if (part.ok())
      parts.push_back({.part_number = number, .etag = part.result().etag});
    else
      failure = "UploadPartCopy " + S3ErrorText(part.error());
  }
  if (failure.empty()) {
    auto done = client.CompleteMultipartUpload({.bucket = bucket_name, .key = key, .upload_id = id, .parts = parts});
    if (done.ok()) return {};
    failure = "CompleteMultipartUpload " + S3ErrorText(done.error());
  }
  // No half-made upload is left to be billed.
  client.AbortMultipartUpload({.bucket = bucket_name, .key = key, .upload_id = id});
  return failure;
}

}  // namespace qv_cloud

namespace qv_lifecycle {

void OnLoadConnectGlacier() { qv_file::RegisterGlacierRestore(&qv_cloud::kCopyOps); }

}  // namespace qv_lifecycle

using qv_cloud::S3Object;

int32_t qvOSArchiveHandleToGlacier(int64_t handle) {
  S3Object* o = qv_cloud::S3ObjectOf(handle);
  if (o == nullptr || !o->client || o->bucket.size() < 2 || o->key.empty()) return 0;
  if (o->glacier_class) return 1;
  const std::string bucket_name = o->bucket.substr(1);
  const std::string source = bucket_name + "/" + o->key;
  if (source.size() >= 4224) return 0;
  qv_cloud::S3TraceOut("\nS3Trace: Glacier archive (CopyObject->GLACIER) source=%s",
                       qv_cloud::S3NamesShown(*o) ? source.c_str() : qv_diag::kRedactedMark);
  const std::string failure = qv_cloud::GlacierCopyToArchive(*o->client, bucket_name, o->key, o->existing_size,
                                                             qv_cloud::kGlacierSingleCopyLimit,
                                                             qv_cloud::GlacierCopyPartSize(o->existing_size));
  if (!failure.empty()) {
    qv_cloud::S3TraceOut("\nS3Trace: Glacier archive failed exception=%s message=%s", "CopyObject", failure.c_str());
    return 0;
  }
  // The object now has no readable copy until a restore makes one.
  o->glacier_class = true;
  o->glacier_restored = false;
  qv_cloud::ForgetRestoredRange(*o);
  return 1;
}

int32_t qvOSArchiveToGlacier(const char* path) {
  if (path == nullptr || !qvOSUseAws(path)) return 0;
  const int64_t h = qv_cloud::OpenForStatus(path);
  if (h == -1) return 0;
  const int32_t result = qvOSArchiveHandleToGlacier(h);
  qvOSCloseFile(h);
  return result;
}

int32_t qvOSIsGlacierFile(const char* path, uint8_t unrestored_only) {
  if (path == nullptr) return 0;
  if (unrestored_only == 0 && std::strstr(path, "glacier://") != nullptr) return 1;
  if (!qvOSUseAws(path)) return 0;
  const int64_t h = qv_cloud::OpenForStatus(path);
  if (h == -1) return 0;
  const S3Object* o = qv_cloud::S3ObjectOf(h);
  const bool glacier = o != nullptr && o->glacier_class;
  const bool unrestored = o != nullptr && !o->glacier_restored;
  qvOSCloseFile(h);
  return (unrestored_only == 0 ? glacier : glacier && unrestored) ? 1 : 0;
}

int32_t qvOSIsGlacierHandle(int64_t handle) { return qv_cloud::IsGlacierHandle(handle); }

int32_t qvOSRestoreFile(int64_t handle) {
  const S3Object* o = qv_cloud::S3ObjectOf(handle);
  if (o == nullptr || !o->client) return 0;
  if (!o->glacier_class) return 1;
  const uint64_t size = qv_cloud::VisibleSize(qv_file::RecordOf(handle));
  if (size == 0) return 0;
  return qvOSRestoreRange(handle, 0, size - 1);
}

int32_t qvOSRestoreFileByName(const char* path) {
  if (path == nullptr || !qvOSUseAws(path)) return 0;
  const int64_t h = qv_cloud::OpenForStatus(path);
  if (h == -1) return 0;
  int32_t result = 0;
  if (qv_cloud::S3ObjectOf(h) != nullptr) result = qvOSRestoreFile(h);
  qvOSCloseFile(h);
  return result;
}

int32_t qvOSRestoreRange(int64_t handle, uint64_t first, uint64_t last) {
  if (qv_cloud::S3ObjectOf(handle) == nullptr) return 1;
  FileRecord* r = qv_file::RecordOf(handle);
  if (r->ranged) {
    if (__builtin_add_overflow(first, r->rangeOffset, &first)) return 0;
    if (__builtin_add_overflow(last, r->rangeOffset, &last)) last = UINT64_MAX;
  }
  return qv_cloud::GlacierRestoreRecord(r, first, last) ? 1 : 0;
}
