// The kinds of storage, in the order the open tries them, and the path test
// every other file call shares with the open.
//
// This is the only file that names every kind. Local files come last: they
// take every path that no other kind recognises.
#include <cstring>

#include "file/file_record.h"
#include "file/path_forms.h"

namespace qv_file {

// Built-in kinds with a back end, each defined in its own source file.
extern const FileKind kLocalFileKind;
extern const FileKind kMemoryFileKind;
extern const FileKind kAzureFileKind;  // cloud/azure/azure_file.cpp
extern const FileKind kGcsFileKind;    // cloud/gcs/gcs_file.cpp
extern const FileKind kS3FileKind;     // cloud/s3/s3_file.cpp
extern const FileKind kHttpFileKind;   // cloud/http/http_file.cpp

namespace {

constexpr size_t kMaxKinds = 16;
const FileKind* g_kinds[kMaxKinds] = {&kMemoryFileKind, &kS3FileKind,   &kAzureFileKind,
                                      &kGcsFileKind,    &kHttpFileKind, &kLocalFileKind};
size_t g_kind_count = 6;

}  // namespace

KindList Kinds() { return KindList{g_kinds, g_kind_count}; }

const FileKind& KindForPath(const char* stripped, const char* redirected) {
  for (size_t i = 0; i + 1 < g_kind_count; ++i) {
    const FileKind* kind = g_kinds[i];
    const char* tested = (kind->traits & kKindTestsStrippedPath) != 0 ? stripped : redirected;
    if (kind->storage->recognise(tested)) return *kind;
  }
  return *g_kinds[g_kind_count - 1];
}

const FileKind* KindOfCode(uint32_t code) {
  for (size_t i = 0; i < g_kind_count; ++i)
    if (g_kinds[i]->code == code) return g_kinds[i];
  return nullptr;
}

bool IsRemotePath(const char* path) { return (KindForPath(path).traits & kKindRemote) != 0; }

bool AnyCachingKindRecognises(const char* path) {
  for (size_t i = 0; i < g_kind_count; ++i) {
    const FileKind* kind = g_kinds[i];
    if ((kind->traits & kKindCachesReadRecords) != 0 && kind->storage->recognise(path)) return true;
  }
  return false;
}

void RegisterFileKindForTest(const FileKind* kind) {
  if (kind == nullptr || g_kind_count >= kMaxKinds) return;
  // Local files stay last: they take every path.
  g_kinds[g_kind_count] = g_kinds[g_kind_count - 1];
  g_kinds[g_kind_count - 1] = kind;
  ++g_kind_count;
}

}  // namespace qv_file
