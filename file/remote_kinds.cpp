// The remote kinds' rows of the kind list: S3 and Glacier, Azure blobs,
// Google Cloud Storage and the transfer library (HTTP, TAMS, FTP).
//
// Each recognises its paths already, so that they never reach the local
// file system; until its back end is linked in, its open reports the
// missing back end and fails. The back ends replace these rows' operations.
#include <cstring>

#include "cloud/redact.h"
#include "diag/errout.h"
#include "file/file_record.h"

namespace qv_file {

namespace {

bool IsAzurePath(const char* path) { return path != nullptr && HasPrefixNoCase(path, "azure://"); }

bool IsGcsPath(const char* path) {
  if (path == nullptr) return false;
  return std::strncmp(path, "gs://", 5) == 0 || std::strstr(path, "storage.googleapis.com") != nullptr ||
         std::strstr(path, "storage.cloud.google.com") != nullptr;
}

bool IsTransferPath(const char* path) { return qvOSFUseCurl(path); }

FileRecord* NoBackEnd(const char* what, const FileOpenArgs& a) {
  ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFile): %s\n",
            ("qvOSCreateFile(" + qv_cloud::RedactUrlForLog(a.redirected_path) + ")-FAIL: no " + what +
             " back end in this build")
                .c_str());
  return nullptr;
}

FileRecord* S3Open(const FileOpenArgs& a) { return NoBackEnd("S3", a); }
FileRecord* AzureOpen(const FileOpenArgs& a) { return NoBackEnd("Azure", a); }
FileRecord* GcsOpen(const FileOpenArgs& a) { return NoBackEnd("Google Cloud Storage", a); }
FileRecord* HttpOpen(const FileOpenArgs& a) { return NoBackEnd("HTTP", a); }

int32_t NoRead(FileRecord*, void*, uint32_t, uint32_t*, QV_OVERLAPPED*, uint64_t) { return 0; }
int32_t NoWrite(FileRecord*, const void*, uint32_t, uint32_t*, const void*) { return 0; }
int32_t FreeOnly(FileRecord* r) {
  FileRecordFree(r);
  return 1;
}

constexpr FileHandleOps RemoteOps(bool can_seek) { return RecordHandleOps(NoRead, NoWrite, FreeOnly, can_seek); }

const FileStorageOps kS3Storage{IsS3Path, S3Open};
const FileStorageOps kAzureStorage{IsAzurePath, AzureOpen};
const FileStorageOps kGcsStorage{IsGcsPath, GcsOpen};
const FileStorageOps kHttpStorage{IsTransferPath, HttpOpen};

constexpr FileHandleOps kSeekableOps = RemoteOps(true);
constexpr FileHandleOps kStreamOps = RemoteOps(false);

}  // namespace

const FileKind kS3FileKind{FILE_KIND_S3, "s3", kKindCachesReadRecords, &kS3Storage, &kSeekableOps};
const FileKind kAzureFileKind{FILE_KIND_AZURE, "azure", 0, &kAzureStorage, &kStreamOps};
const FileKind kGcsFileKind{FILE_KIND_GCS, "gcs", 0, &kGcsStorage, &kStreamOps};
const FileKind kHttpFileKind{FILE_KIND_HTTP, "http", kKindCachesReadRecords, &kHttpStorage, &kStreamOps};

}  // namespace qv_file
