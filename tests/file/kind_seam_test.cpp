// A storage kind registered by the test answers the path queries and the
// folder enumeration through its own tables, with no change to the file
// layer; the remote kinds without a back end answer as missing and never
// reach the local disk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "file/file_kind.h"
#include "file/file_record.h"
#include "file/path_forms.h"
#include "file_env.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

constexpr uint32_t kFakeCode = 0x200000;
constexpr uint32_t kBareCode = 0x800000;

// The fake object store: full path to contents. A folder is a key prefix
// ending in '/'.
std::map<std::string, std::string> g_objects;
std::vector<std::string> g_calls;  // "<slot> <path>" per storage call

bool IsFake(const char* path) { return std::strncmp(path, "seam://", 7) == 0; }

// The fake kind's records keep the size they were opened with in their own
// state block.
struct FakeState {
  uint64_t opened_size;
  uint32_t opens;
};

FileRecord* FakeOpen(const qv_file::FileOpenArgs& a) {
  auto it = g_objects.find(a.redirected_path);
  if (it == g_objects.end()) return nullptr;
  FileRecord* r = qv_file::FileRecordNew(a, a.redirected_path);
  r->size = it->second.size();
  qv_file::KindState<FakeState>(r).opened_size = r->size;
  ++qv_file::KindState<FakeState>(r).opens;
  return r;
}

int32_t FakeRead(FileRecord*, void*, uint32_t, uint32_t*, QV_OVERLAPPED*, uint64_t) { return 0; }
int32_t FakeWrite(FileRecord*, const void*, uint32_t, uint32_t*, const void*) { return 0; }
int32_t FakeRelease(FileRecord* r) {
  qv_file::FileRecordFree(r);
  return 1;
}

bool FakeProbe(const qv_file::FileKind&, const char* path, qv_file::FileProbe* out) {
  g_calls.push_back(std::string("probe ") + path);
  auto it = g_objects.find(path);
  if (it == g_objects.end()) return false;
  out->size = it->second.size();
  out->attributes = 0x80 | 0x1;  // read-only: only the kind knows it
  return true;
}

bool FakeFolderHasEntry(const qv_file::FileKind&, const char* path) {
  g_calls.push_back(std::string("folder ") + path);
  auto it = g_objects.lower_bound(path);
  return it != g_objects.end() && it->first.compare(0, std::strlen(path), path) == 0;
}

int32_t FakeRemove(const char* path) {
  g_calls.push_back(std::string("remove ") + path);
  return g_objects.erase(path) == 1 ? 1 : 0;
}

// A listing: the entries directly under the pattern's folder, in name order.
struct FakeListing {
  std::vector<std::pair<std::string, bool>> entries;  // name, folder
  size_t next;
};

void Fill(const std::pair<std::string, bool>& e, FindFileData* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = e.second ? 0x10 : 0x80;
  std::snprintf(data->cFileName, sizeof data->cFileName, "%s", e.first.c_str());
}

void* FakeFirst(const char* path, FindFileData* data) {
  g_calls.push_back(std::string("list ") + path);
  const std::string pattern = path;
  const std::string folder = pattern.substr(0, pattern.rfind('/') + 1);
  std::set<std::pair<std::string, bool>> names;
  for (const auto& [key, value] : g_objects) {
    if (key.compare(0, folder.size(), folder) != 0) continue;
    const std::string rest = key.substr(folder.size());
    const size_t slash = rest.find('/');
    names.insert(slash == std::string::npos ? std::make_pair(rest, false)
                                            : std::make_pair(rest.substr(0, slash), true));
  }
  if (names.empty()) {
    plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* listing = new FakeListing{{names.begin(), names.end()}, 1};
  Fill(listing->entries[0], data);
  return listing;
}

int32_t FakeNext(void* state, FindFileData* data) {
  auto* listing = static_cast<FakeListing*>(state);
  if (listing->next == listing->entries.size()) {
    plat::SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  Fill(listing->entries[listing->next++], data);
  return 1;
}

int32_t FakeClose(void* state) {
  delete static_cast<FakeListing*>(state);
  return 1;
}

const qv_file::FileStorageOps kFakeStorage{.recognise = IsFake,
                                           .open = FakeOpen,
                                           .probe = FakeProbe,
                                           .folder_has_entry = FakeFolderHasEntry,
                                           .remove = FakeRemove};
const qv_file::FileHandleOps kFakeHandle = qv_file::RecordHandleOps(FakeRead, FakeWrite, FakeRelease, true);
const qv_file::FileListOps kFakeList{.first = FakeFirst, .next = FakeNext, .close = FakeClose, .separator = '/'};
const qv_file::FileKind kFake{.code = kFakeCode,
                              .name = "fake",
                              .traits = qv_file::kKindRemote | qv_file::kKindFolderBySeparator,
                              .storage = &kFakeStorage,
                              .handle = &kFakeHandle,
                              .list = &kFakeList,
                              .state_size = sizeof(FakeState)};

// A kind that fills only the two required slots: every null slot answers as
// for a missing object.
bool IsBare(const char* path) { return std::strncmp(path, "bare://", 7) == 0; }
FileRecord* BareOpen(const qv_file::FileOpenArgs&) { return nullptr; }
const qv_file::FileStorageOps kBareStorage{.recognise = IsBare, .open = BareOpen};
const qv_file::FileKind kBare{.code = kBareCode, .name = "bare", .storage = &kBareStorage, .handle = &kFakeHandle};

class KindSeam : public qvtest::FileEnv {
 protected:
  static void SetUpTestSuite() {
    qv_file::RegisterFileKindForTest(&kFake);
    qv_file::RegisterFileKindForTest(&kBare);
  }
  void SetUp() override {
    FileEnv::SetUp();
    g_objects = {{"seam://bucket/a.txt", "hello"},
                 {"seam://bucket/b.bin", ""},
                 {"seam://bucket/dir/c.txt", "xyz"},
                 {"seam://bucket/dir/sub/d.txt", "1"}};
    g_calls.clear();
    // The kind sees the redirected path, as every other kind does.
    qv_file::SetRedirectionForTest("seam://old", "seam://bucket");
  }
  void TearDown() override {
    qv_file::SetRedirectionForTest(nullptr, nullptr);
    FileEnv::TearDown();
  }

  static std::vector<std::string> FindAll(const char* pattern, const char** separator = nullptr) {
    std::vector<std::string> names;
    FindFileData data;
    const int64_t h = qvOSFindFirstFile(pattern, &data);
    if (h == -1) return names;
    if (separator != nullptr) *separator = qvOSFindGetSeparator(h);
    do {
      names.push_back(std::string(data.cFileName) + ((data.dwFileAttributes & 0x10) != 0 ? "/" : ""));
    } while (qvOSFindNextFile(h, &data) != 0);
    EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(ERROR_NO_MORE_FILES));
    EXPECT_NE(qvOSFindClose(h), 0);
    return names;
  }
};

TEST_F(KindSeam, ExistsAndAttributesAskTheKind) {
  EXPECT_TRUE(qvOSFileExists("seam://old/a.txt"));
  EXPECT_TRUE(qvOSFileExists("seam://bucket/a.txt?qvosfileoffset=2"));
  EXPECT_FALSE(qvOSFileExists("seam://bucket/none"));
  // A folder path asks whether the folder holds an entry.
  EXPECT_TRUE(qvOSFileExists("seam://bucket/dir/"));
  EXPECT_FALSE(qvOSFileExists("seam://bucket/nodir/"));

  EXPECT_EQ(qvOSGetFileAttributes("seam://old/a.txt"), 0x81u);
  EXPECT_EQ(qvOSGetFileAttributes("seam://bucket/none"), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSGetFileAttributes("seam://bucket/dir/"), 0x10u);  // by its form, nothing asked
  EXPECT_FALSE(qvOSFileIsReadOnly("seam://bucket/a.txt"));        // remote: by form

  const std::vector<std::string> expected = {"probe seam://bucket/a.txt",   "probe seam://bucket/a.txt",
                                             "probe seam://bucket/none",    "folder seam://bucket/dir/",
                                             "folder seam://bucket/nodir/", "probe seam://bucket/a.txt",
                                             "probe seam://bucket/none"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(KindSeam, DeleteRemovesThroughTheKind) {
  EXPECT_EQ(qvOSDeleteFile("seam://old/a.txt"), 1);
  EXPECT_EQ(g_objects.count("seam://bucket/a.txt"), 0u);
  EXPECT_FALSE(qvOSFileExists("seam://bucket/a.txt"));
  EXPECT_EQ(qvOSDeleteFile("seam://bucket/a.txt"), 0);
  EXPECT_EQ(g_calls.front(), "remove seam://bucket/a.txt");
}

TEST_F(KindSeam, FindListsThroughTheKind) {
  const char* separator = nullptr;
  EXPECT_EQ(FindAll("seam://bucket/*", &separator), (std::vector<std::string>{"a.txt", "b.bin", "dir/"}));
  EXPECT_STREQ(separator, "/");
  EXPECT_EQ(FindAll("seam://bucket/dir/*"), (std::vector<std::string>{"c.txt", "sub/"}));
  FindFileData data;
  plat::SetLastError(0);
  EXPECT_EQ(qvOSFindFirstFile("seam://bucket/nodir/*", &data), -1);
  EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(qvOSFileCount("seam://bucket/"), 2u);
}

TEST_F(KindSeam, DefaultSlotsOpenAndList) {
  qv_file::FileProbe probe{};
  ASSERT_TRUE(qv_file::ProbeByOpening(kFake, "seam://bucket/a.txt", &probe));
  EXPECT_EQ(probe.size, 5u);
  EXPECT_EQ(probe.attributes, 0x80u);
  ASSERT_TRUE(qv_file::ProbeByOpening(kFake, "seam://bucket/b.bin", &probe));
  EXPECT_EQ(probe.attributes, 0x10u);  // an empty object marks a folder
  EXPECT_FALSE(qv_file::ProbeByOpening(kFake, "seam://bucket/none", &probe));

  // The folder test by listing: true when the folder lists any entry (a
  // folder of files only included), else when its marker object exists.
  EXPECT_TRUE(qv_file::FolderHasEntryByListing(kFake, "seam://bucket/dir/"));
  EXPECT_TRUE(qv_file::FolderHasEntryByListing(kFake, "seam://bucket/dir/sub/"));
  EXPECT_FALSE(qv_file::FolderHasEntryByListing(kFake, "seam://bucket/nodir/"));
  g_objects["seam://bucket/marker/"] = "";
  EXPECT_TRUE(qv_file::FolderHasEntryByListing(kFake, "seam://bucket/marker/"));
}

TEST_F(KindSeam, EachRecordHasItsOwnZeroedState) {
  const int64_t a = qvOSCreateFile("seam://bucket/a.txt", QV_GENERIC_READ, 1, nullptr, QV_OPEN_EXISTING, 0, 0);
  const int64_t b = qvOSCreateFile("seam://bucket/dir/c.txt", QV_GENERIC_READ, 1, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(a, -1);
  ASSERT_NE(b, -1);
  FileRecord* ra = qv_file::RecordOf(a);
  FileRecord* rb = qv_file::RecordOf(b);
  EXPECT_EQ(ra->kind, kFakeCode);
  EXPECT_EQ(qv_file::KindState<FakeState>(ra).opened_size, 5u);
  EXPECT_EQ(qv_file::KindState<FakeState>(rb).opened_size, 3u);
  // Zero-filled at the open: the count is this record's first.
  EXPECT_EQ(qv_file::KindState<FakeState>(ra).opens, 1u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&qv_file::KindState<FakeState>(ra)) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(qvOSCloseFile(a), 1);
  EXPECT_EQ(qvOSCloseFile(b), 1);
}

TEST_F(KindSeam, NullSlotsAnswerAsMissing) {
  plat::SetLastError(77);
  EXPECT_FALSE(qvOSFileExists("bare://x/y"));
  EXPECT_EQ(qvOSGetFileAttributes("bare://x/y"), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSDeleteFile("bare://x/y"), 0);
  EXPECT_EQ(plat::GetLastError(), 77u);
  FindFileData data;
  EXPECT_EQ(qvOSFindFirstFile("bare://x/*", &data), -1);
  EXPECT_EQ(plat::GetLastError(), static_cast<uint32_t>(ERROR_INVALID_NAME));
}

// The remote kinds whose back ends are not built yet answer as missing,
// exactly as before the seam. A local reading of such a path would go
// through the native-path converter, which refuses a scheme with last
// error 123: the last error the kind's own probe leaves (the HTTP kind's
// 59 for a server that cannot be reached) shows the local kind never saw it.
struct RemoteCase {
  const char* path;
  uint32_t kind;
  uint32_t attributes;
  int32_t deleted;
  uint32_t probe_error;
  uint32_t find_error;
};

TEST_F(KindSeam, RemotePathsWithoutBackEndsAnswerMissingAndStayOffTheDisk) {
  const RemoteCase cases[] = {
      {"https://127.0.0.1:9/file.bin", FILE_KIND_HTTP, 0xFFFFFFFF, -1, ERROR_UNEXP_NET_ERR, ERROR_INVALID_NAME},
      {"https://127.0.0.1:9/dir/", FILE_KIND_HTTP, 0xFFFFFFFF, -1, ERROR_UNEXP_NET_ERR, ERROR_INVALID_NAME},
      {"ftp://127.0.0.1:9/x", FILE_KIND_HTTP, 0xFFFFFFFF, -1, ERROR_UNEXP_NET_ERR, ERROR_INVALID_NAME},
  };
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qv_file::KindForPath(c.path).code, c.kind);
    plat::SetLastError(77);
    EXPECT_FALSE(qvOSFileExists(c.path));
    EXPECT_EQ(qvOSGetFileAttributes(c.path), c.attributes);
    EXPECT_EQ(qvOSDeleteFile(c.path), c.deleted);
    EXPECT_EQ(plat::GetLastError(), c.probe_error);
    FindFileData data;
    EXPECT_EQ(qvOSFindFirstFile(c.path, &data), -1);
    EXPECT_EQ(plat::GetLastError(), c.find_error);
    std::string pattern = c.path;
    pattern = pattern.substr(0, pattern.rfind('/') + 1) + "*";
    EXPECT_EQ(qvOSFindFirstFile(pattern.c_str(), &data), -1);
  }
}

}  // namespace
