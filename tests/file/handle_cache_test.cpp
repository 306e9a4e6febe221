// The idle-handle cache, exercised through a remote kind of the tests' own
// ("fake://" objects of 1000 bytes) registered like the library's kinds.
#include "file/handle_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file/file_record.h"
#include "qvutil.h"
#include "runtime/lifecycle.h"

namespace {

constexpr uint32_t kFakeKind = 0x100000;
constexpr uint64_t kFakeSize = 1000;

int g_opens = 0;
int g_releases = 0;

bool IsFake(const char* path) { return std::strncmp(path, "fake://", 7) == 0; }

FileRecord* FakeOpen(const qv_file::FileOpenArgs& a) {
  FileRecord* r = qv_file::FileRecordNew(a, a.redirected_path);
  r->size = kFakeSize;
  // A transfer buffer that a reuse must drop.
  r->data = static_cast<uint8_t*>(std::malloc(16));
  r->dataOwned = 1;
  ++g_opens;
  return r;
}

int32_t FakeRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED*, uint64_t) {
  if (r->position >= r->size) return 0;
  if (count > r->size - r->position) count = static_cast<uint32_t>(r->size - r->position);
  for (uint32_t i = 0; i < count; ++i) static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(r->position + i);
  r->position += count;
  if (done != nullptr) *done = count;
  return 1;
}

int32_t FakeWrite(FileRecord*, const void*, uint32_t, uint32_t*, const void*) { return 0; }

int32_t FakeRelease(FileRecord* r) {
  ++g_releases;
  if (r->dataOwned != 0) std::free(r->data);
  qv_file::FileRecordFree(r);
  return 1;
}

const qv_file::FileStorageOps kFakeStorage{.recognise = IsFake, .open = FakeOpen};
const qv_file::FileHandleOps kFakeHandle = qv_file::RecordHandleOps(FakeRead, FakeWrite, FakeRelease, false);
const qv_file::FileKind kFake{.code = kFakeKind,
                              .name = "fake",
                              .traits = qv_file::kKindCachesReadRecords,
                              .storage = &kFakeStorage,
                              .handle = &kFakeHandle};

class HandleCacheTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qv_file::RegisterFileKindForTest(&kFake); }
  void SetUp() override { g_opens = g_releases = 0; }
  void TearDown() override { qv_file::ReleaseIdleCachedRecordsForTest(); }

  static int64_t OpenRead(const std::string& path, uint32_t disposition = QV_OPEN_EXISTING) {
    return qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, disposition, 0, -1);
  }
  static FileRecord* Rec(int64_t h) { return qv_file::RecordOf(h); }
};

TEST_F(HandleCacheTest, ClosedReadRecordIsReusedWithTheSameArgumentsOnly) {
  const std::string ranged = "fake://bucket/clip.mxf?qvosfileoffset=100&qvosfilelength=50";
  int64_t a = OpenRead(ranged);
  ASSERT_NE(a, -1);
  EXPECT_EQ(Rec(a)->cacheInUse, 1);
  uint8_t buf[8];
  uint32_t n;
  ASSERT_EQ(qvOSReadFile(a, buf, 8, &n, nullptr), 1);
  EXPECT_EQ(buf[0], 100);
  EXPECT_EQ(qvOSCloseFile(a), 1);
  EXPECT_EQ(g_releases, 0);
  EXPECT_EQ(Rec(a)->cacheInUse, 0);

  // The same arguments: the same record, back at the range start, its
  // transfer buffer dropped.
  int64_t again = OpenRead(ranged);
  EXPECT_EQ(again, a);
  EXPECT_EQ(qvOSTell(again), 0);
  EXPECT_EQ(Rec(again)->position, 100u);
  EXPECT_EQ(Rec(again)->previousPosition, 100u);
  EXPECT_EQ(Rec(again)->data, nullptr);
  EXPECT_EQ(g_opens, 1);

  // Held: a second open gets a record of its own; so do other ranges, other
  // dispositions and opens for writing (which are never cached).
  int64_t held = OpenRead(ranged);
  EXPECT_NE(held, a);
  qvOSCloseFile(held);
  for (const char* other :
       {"fake://bucket/clip.mxf?qvosfileoffset=100", "fake://bucket/clip.mxf?qvosfileoffset=100&qvosfilelength=51",
        "fake://bucket/clip.mxf?qvosfileoffset=101&qvosfilelength=50", "fake://bucket/clip.mxf"}) {
    SCOPED_TRACE(other);
    int64_t h = OpenRead(other);
    EXPECT_NE(h, a);
    EXPECT_NE(h, held);
    qvOSCloseFile(h);
  }
  int64_t w =
      qvOSCreateFile("fake://bucket/clip.mxf", QV_GENERIC_READ | QV_GENERIC_WRITE, 0, nullptr, QV_OPEN_EXISTING, 0, -1);
  ASSERT_NE(w, -1);
  int before = g_releases;
  qvOSCloseFile(w);
  EXPECT_EQ(g_releases, before + 1);
  qvOSCloseFile(a);
}

TEST_F(HandleCacheTest, SecondCloseOfAnIdleRecordChangesNothing) {
  int64_t a = OpenRead("fake://b/x");
  qvOSCloseFile(a);
  EXPECT_EQ(qvOSCloseFile(a), 1);
  EXPECT_EQ(Rec(a)->cacheInUse, 0);
  EXPECT_EQ(g_releases, 0);
  int64_t reused = OpenRead("fake://b/x");
  EXPECT_EQ(reused, a);
  EXPECT_EQ(Rec(a)->cacheInUse, 1);
  // Held once: a further open must not be handed the same record.
  int64_t other = OpenRead("fake://b/x");
  EXPECT_NE(other, a);
  qvOSCloseFile(other);
  qvOSCloseFile(a);
}

TEST_F(HandleCacheTest, OnlyIdleRecordsAreEvictedAndTheLongestIdleFirst) {
  std::vector<int64_t> held;
  for (int i = 0; i < 100; ++i) held.push_back(OpenRead("fake://many/" + std::to_string(i)));
  // Two idle records; the list is at the limit, so nothing is evicted yet.
  qvOSCloseFile(held[3]);
  qvOSCloseFile(held[5]);
  EXPECT_EQ(g_releases, 0);
  uint32_t now = static_cast<uint32_t>(qvOSGetMs());
  Rec(held[5])->lastCloseMs = now - 5000;  // closed longest ago
  Rec(held[3])->lastCloseMs = now - 1000;
  int64_t extra = OpenRead("fake://many/extra");
  ASSERT_EQ(g_releases, 0);
  qvOSCloseFile(extra);  // 101 records: one idle record goes
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(OpenRead("fake://many/3"), held[3]);  // still cached
  EXPECT_EQ(OpenRead("fake://many/extra"), extra);
  EXPECT_EQ(g_opens, 101);

  // Everything held now: the list may stay above the limit.
  for (int i = 0; i < 3; ++i) held.push_back(OpenRead("fake://more/" + std::to_string(i)));
  EXPECT_EQ(g_releases, 1);
  // The only idle record is released at once when it is closed.
  qvOSCloseFile(held[0]);
  EXPECT_EQ(g_releases, 2);
  int64_t reopened = OpenRead("fake://many/0");
  EXPECT_EQ(g_opens, 105);
  qvOSCloseFile(reopened);
  // held[0] and held[5] were released; held[3] and extra are held again.
  qvOSCloseFile(extra);
  for (size_t i = 1; i < held.size(); ++i)
    if (i != 5) qvOSCloseFile(held[i]);
}

TEST_F(HandleCacheTest, EvictionByNameReleasesIdleRecordsOnly) {
  int64_t idle = OpenRead("fake://b/name");
  qvOSCloseFile(idle);
  int64_t held = OpenRead("fake://b/name");
  ASSERT_EQ(held, idle);
  int64_t second = OpenRead("fake://b/name");
  qvOSCloseFile(second);
  // qvOSDeleteFile evicts the name before it deletes.
  qvOSDeleteFile("fake://b/name");
  EXPECT_EQ(g_releases, 1);
  qvOSCloseFile(held);
  EXPECT_EQ(OpenRead("fake://b/name"), held);
  qvOSCloseFile(held);
  qv_file::FileCacheEvictByName(nullptr);
  qv_file::FileCacheEvictByName("");
}

TEST_F(HandleCacheTest, AfterUnloadRecordsAreReleasedAtTheirClose) {
  int64_t a = OpenRead("fake://b/unload");
  qv_lifecycle::OnUnloadHandleCacheLock();
  EXPECT_EQ(qvOSCloseFile(a), 1);
  EXPECT_EQ(g_releases, 1);
  int64_t b = OpenRead("fake://b/unload");
  ASSERT_NE(b, -1);
  qvOSCloseFile(b);
  EXPECT_EQ(g_releases, 2);
}

TEST_F(HandleCacheTest, RemoteSeeksClampToTheSizeUnlessCreated) {
  int64_t h = OpenRead("fake://b/seek");
  EXPECT_EQ(qvOSSeek(h, 5000), 1000);
  EXPECT_EQ(qvOSSeek(h, -1), 1000);
  int64_t w = qvOSCreateFile("fake://b/seek", QV_GENERIC_READ | QV_GENERIC_WRITE, 0, nullptr, QV_OPEN_EXISTING, 0, -1);
  EXPECT_FALSE(qvOSCanSeekFile(w));
  qvOSCloseFile(w);
  EXPECT_TRUE(qvOSCanSeekFile(h));  // read-only records always seek
  qvOSCloseFile(h);
  int64_t created = OpenRead("fake://b/new", QV_CREATE_ALWAYS);
  EXPECT_EQ(qvOSSeek(created, 5000), 5000);
  qvOSCloseFile(created);
}

}  // namespace
