// Glacier archive and ranged restore against moto_server, with the fault
// server in front of it to count requests and to refuse some. Each test
// runs in its own process (ctest), so each may set the once-read settings.
#include "cloud/s3/glacier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/block_cache.h"
#include "cloud/s3/api/s3_test_support.h"
#include "cloud/s3/s3_file.h"
#include "file/file_record.h"
#include "file/handle_cache.h"
#include "qvutil/cloud.h"
#include "qvutil/config.h"
#include "qvutil/file.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

using qv_cloud::GlacierSettings;

// ---- pure rules ----------------------------------------------------------

TEST(GlacierRules, RestoreWidensToAQuarterGibWithinTheObject) {
  constexpr uint64_t kGiB = 1ull << 30;
  // The end is inclusive. It is the larger of last and first + 268435455, held to size - 1 when
  // the size is known: for 0-999 of a 1 GiB object that gives 268435455, for the same range of a
  // 100 MiB object its last byte.
  struct Case {
    uint64_t first, last, size, end;
  } cases[] = {
      {0, 999, kGiB, 268435455},                      // at least 256 MiB from the first byte
      {1000000, 2000000, kGiB, 1000000 + 268435455},  //
      {0, 999, 100ull << 20, (100ull << 20) - 1},     // a smaller object: up to its last byte
      {0, kGiB - 1, 2 * kGiB, kGiB - 1},              // a longer range stays as asked
      {kGiB - 10, kGiB + 5, 4 * kGiB, kGiB - 10 + 268435455},
      {5, 9, 0, 5 + 268435455},                          // size unknown: no cap
      {UINT64_MAX - 10, UINT64_MAX - 1, 0, UINT64_MAX},  // no wrap near the top
      {999, 999, 1000, 999},                             // the last byte alone
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv_cloud::GlacierRestoreEnd(c.first, c.last, c.size), c.end) << c.first << "-" << c.last << "/" << c.size;
}

TEST(GlacierRules, BudgetAddsWholeGibsToTheBaseAndAlwaysEnds) {
  constexpr uint64_t kGiB = 1ull << 30;
  const GlacierSettings defaults;
  GlacierSettings heavy;
  heavy.ms_per_gib = 0xFFFFFFFF;
  heavy.timeout_ms = 0xFFFFFFFF;
  // The budget is the base plus ms_per_gib for each whole GiB in the inclusive range. From 1 GiB
  // to 3 GiB + 5 there are 2 GiB + 6 bytes, so two steps of 60000 are added to 600000.
  struct Case {
    uint64_t first, end;
    // A reference, so the settings objects have to be declared before the table and outlive it.
    const GlacierSettings& settings;
    uint64_t budget;
  } cases[] = {
      {0, 999, defaults, 600000},
      {0, kGiB - 2, defaults, 600000},  // below 1 GiB
      {0, kGiB - 1, defaults, 660000},  // exactly 1 GiB
      {0, 2 * kGiB - 1, defaults, 600000 + 2 * 60000},
      {kGiB, 3 * kGiB + 5, defaults, 600000 + 2 * 60000},
      {0, UINT64_MAX, defaults, 0xFFFFFFFE},  // the whole 64-bit range does not wrap
      {10, 9, defaults, 600000},              // an empty range gets the base only
      // Capped below the 32-bit elapsed time's largest value, which the
      // wait's comparison must be able to pass.
      {0, 5 * kGiB, heavy, 0xFFFFFFFE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qv_cloud::GlacierRestoreBudgetMs(c.first, c.end, c.settings), c.budget) << c.first << "-" << c.end;
}

TEST(GlacierRules, RestoreHeaderStates) {
  struct Case {
    const char* header;
    bool restored, in_progress;
  } cases[] = {
      {"", false, false},
      {"ongoing-request=\"true\"", false, true},
      {"ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\"", true, false},
      {"ongoing-request=false", false, false},  // the value is quoted by the service
  };
  for (const Case& c : cases) {
    // A header that is absent or not recognised sets neither flag, which is different from a
    // restore in progress.
    const auto s = qv_cloud::GlacierParseRestoreHeader(c.header);
    EXPECT_EQ(s.restored, c.restored) << c.header;
    EXPECT_EQ(s.in_progress, c.in_progress) << c.header;
  }
}

TEST(GlacierRules, PartSizeKeepsCopiesWithinTenThousandParts) {
  constexpr uint64_t kMiB = 1ull << 20;
  // Parts are 512 MiB until that would take more than 10000 of them, then the smallest whole
  // number of MiB that fits. 5 TiB is 5242880 MiB; divided by 10000 that is 524.288, rounded up to
  // 525.
  struct Case {
    uint64_t size, part;
  } cases[] = {
      {6ull << 30, 512 * kMiB},
      {10000 * 512 * kMiB, 512 * kMiB},
      {10000 * 512 * kMiB + 1, 513 * kMiB},
      {5ull << 40, 525 * kMiB},  // 5 TiB
  };
  for (const Case& c : cases) {
    const uint64_t part = qv_cloud::GlacierCopyPartSize(c.size);
    EXPECT_EQ(part, c.part) << c.size;
    // Division rounded up, so that a short last part is counted too.
    EXPECT_LE((c.size + part - 1) / part, 10000u) << c.size;
  }
}

TEST(GlacierRules, HandlesThatAreNoS3Objects) {
  EXPECT_EQ(qvOSIsGlacierHandle(0), 0);
  EXPECT_EQ(qvOSIsGlacierHandle(-1), 0);
  // The two calls answer differently for the same handle: restoring a range has nothing to do and
  // reports 1, while restoring the file reports 0 because there is no S3 object.
  EXPECT_EQ(qvOSRestoreRange(0, 0, 10), 1);
  EXPECT_EQ(qvOSRestoreRange(-1, 0, 10), 1);
  EXPECT_EQ(qvOSRestoreFile(-1), 0);
  EXPECT_EQ(qvOSArchiveHandleToGlacier(-1), 0);
  EXPECT_EQ(qvOSIsGlacierFile(nullptr, 0), 0);
  EXPECT_EQ(qvOSIsGlacierFile("glacier://vault.example/archive/tape.mxf", 0), 1);  // by its form alone
  EXPECT_EQ(qvOSIsGlacierFile("/tmp/local.mxf", 0), 0);
  EXPECT_EQ(qvOSArchiveToGlacier(nullptr), 0);
  EXPECT_EQ(qvOSRestoreFileByName("/tmp/local.mxf"), 0);

  // A local file is never archived: nothing to restore.
  const std::string local = std::string(std::getenv("HOME")) + "/local.bin";
  FILE* f = std::fopen(local.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("data", f);
  std::fclose(f);
  const int64_t h = qvOSCreateFile(local.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSIsGlacierHandle(h), 0);
  // A local file gives the same pair of answers as an invalid handle above: 1 for the range, 0 for
  // the whole file.
  EXPECT_EQ(qvOSRestoreRange(h, 0, 3), 1);
  EXPECT_EQ(qvOSRestoreFile(h), 0);
  qvOSCloseFile(h);
}

// Has to run before the process first reads the Glacier settings, as they are read once and kept.
// A failed assertion returns from this helper only, not from the calling test.
void SetSetting(const char* name, uint32_t value) {
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", name, &value, 1), 0) << name;
}

TEST(GlacierSettingsRead, ReadOnceAndSharedByConcurrentFirstCallers) {
  SetSetting("S3GlacierPollMs", 25);
  SetSetting("S3GlacierRestoreTimeoutMs", 1234);
  std::vector<GlacierSettings> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element of the vector, so the only thing shared between them is the
  // first read of the settings.
  for (auto& s : seen) threads.emplace_back([&s] { s = qv_cloud::GlacierReadSettings(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s.poll_ms, 25u);
    EXPECT_EQ(s.timeout_ms, 1234u);
    EXPECT_EQ(s.restore_days, 1u);  // missing values keep the built-in ones
    EXPECT_EQ(s.ms_per_gib, 60000u);
  }
  // Changed after the first read: the old value must still be answered.
  SetSetting("S3GlacierPollMs", 99);
  EXPECT_EQ(qv_cloud::GlacierReadSettings().poll_ms, 25u);
}

// ---- against moto --------------------------------------------------------

struct Counts {
  // total also counts requests of other kinds, so a test can compare it with heads to show that
  // nothing but HEAD requests went out.
  int heads = 0, restores = 0, gets = 0, puts = 0, total = 0;
};
Counts CountOf(const std::vector<qvtest::LoggedRequest>& log) {
  Counts c;
  for (const auto& r : log) {
    ++c.total;
    if (r.method == "HEAD") ++c.heads;
    // Only POST requests with "restore" in the query count as restores; other POST requests, such
    // as those of a multipart copy, show up in total alone.
    if (r.method == "POST" && r.query.find("restore") != std::string::npos) ++c.restores;
    if (r.method == "GET") ++c.gets;
    if (r.method == "PUT") ++c.puts;
  }
  return c;
}

// Puts the fault server between the code under test and moto. Opened paths carry the fault
// server's port, so their requests are logged and can be refused. The helpers that prepare or
// inspect objects talk to moto directly and leave no trace in the log.
class GlacierMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    moto_ = qvtest::StartMoto(false);
    fault_ = qvtest::StartFaultServer(true, moto_.base_url());
    auto r = qvtest::HttpRequest("PUT", moto_.base_url() + "/media");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void TearDown() override {
    for (int64_t h : handles_) qvOSCloseFile(h);
    // Closed handles leave their records idle in the handle cache, so this comes after the loop;
    // the other way round, the records just closed would stay behind.
    qv_file::ReleaseIdleCachedRecordsForTest();
  }

  std::string PathOf(const std::string& key) const {
    return "s3://AKIDTEST:secret@localhost:" + std::to_string(fault_.port()) + "/media/" + key;
  }
  int64_t Open(const std::string& key) {
    const int64_t h = qvOSCreateFile(PathOf(key).c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
    // Remembered so that TearDown closes it even if an assertion ends the test early.
    if (h != -1) handles_.push_back(h);
    return h;
  }
  void Close(int64_t h) {
    // Forgotten before it is closed, or TearDown would close the same handle a second time.
    std::erase(handles_, h);
    qvOSCloseFile(h);
  }
  // boto3 against moto itself: `s3` is the client, sys.argv[2:] the
  // arguments; the script's output is answered.
  std::string Boto3(const std::string& body, const std::vector<std::string>& args = {}) const {
    return s3test::Boto3(moto_, body, args);
  }
  void Put(const std::string& key, const std::string& storage_class, size_t size = 1000) const {
    // Byte i is i % 251. As 251 is an odd prime, the pattern does not line up with power-of-two
    // block sizes, so data from the wrong block is noticed.
    Boto3(
        "s3.put_object(Bucket='media', Key=sys.argv[2], Body=bytes(i % 251 for i in range(int(sys.argv[4]))),\n"
        "              StorageClass=sys.argv[3], ContentType='video/mp4', Metadata={'take': '7'})\n",
        {key, storage_class, std::to_string(size)});
  }
  // StorageClass, then the restore header, one per line.
  std::string HeadOf(const std::string& key) const {
    // An archived object without a restore prints "GLACIER" and an empty line, the form the tests
    // compare against.
    return Boto3(
        "h = s3.head_object(Bucket='media', Key=sys.argv[2])\n"
        "print(h.get('StorageClass', 'STANDARD')); print(h.get('Restore', ''))\n",
        {key});
  }
  void RestoreWithBoto3(const std::string& key) const {
    Boto3("s3.restore_object(Bucket='media', Key=sys.argv[2], RestoreRequest={'Days': 1})\n", {key});
  }
  // moto's restore states: None -> IN_PROGRESS -> RESTORED, one step after
  // `times` looks at the object under manual progression (a request may
  // look more than once).
  void SetRestoreTransition(const std::string& transition_json) const {
    auto r = qvtest::HttpPost(moto_.base_url() + "/moto-api/state-manager/set-transition",
                              "{\"model_name\": \"s3::keyrestore\", \"transition\": " + transition_json + "}",
                              {"Content-Type: application/json"});
    ASSERT_EQ(r.status, 201) << r.body;
  }
  // A restore that another requester started and that stays in progress
  // until `times` more reads of the object.
  void RestoreInProgress(const std::string& key, int times) const {
    // The short transition is set first so that the restore is quickly under way. Only after the
    // check below has seen it in progress is the count raised to hold it there.
    SetRestoreTransition(R"({"progression": "manual", "times": 1})");
    RestoreWithBoto3(key);
    ASSERT_EQ(HeadOf(key), "GLACIER\nongoing-request=\"true\"\n");
    SetRestoreTransition(R"({"progression": "manual", "times": )" + std::to_string(times) + "}");
  }
  std::vector<qvtest::LoggedRequest> TakeLog() const {
    auto log = qvtest::FaultLog(fault_);
    // Reading and then clearing lets a test look at one step at a time. Clearing also drops
    // scripted faults, so a script has to be set after this call.
    qvtest::FaultReset(fault_);
    return log;
  }
  // Dereferences without a check: only for open handles to S3 objects.
  static qv_cloud::S3Object& StateOf(int64_t h) { return *qv_cloud::S3Of(qv_file::RecordOf(h)); }

  qvtest::Server moto_;
  // Declared after moto_ and therefore destroyed before it, so the front server never outlives the
  // one it forwards to.
  qvtest::Server fault_;
  std::vector<int64_t> handles_;
};

TEST_F(GlacierMoto, ArchiveCopiesOntoItselfIntoGlacierKeepingMetadata) {
  Put("clip.mxf", "STANDARD");
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSIsGlacierHandle(h), 0);
  // Discards the requests made by opening the file, leaving only those of the archive call to be
  // counted.
  TakeLog();
  EXPECT_EQ(qvOSArchiveHandleToGlacier(h), 1);
  // Asked before the log is taken, so the single entry expected below also shows that this answer
  // came from the record and not from the service.
  EXPECT_EQ(qvOSIsGlacierHandle(h), 1);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  // Source and destination are the same object; the new storage class is what makes the copy
  // useful, and the COPY directive carries the metadata over.
  EXPECT_EQ(log[0].Header("x-amz-copy-source"), "media/clip.mxf");
  EXPECT_EQ(log[0].Header("x-amz-metadata-directive"), "COPY");
  EXPECT_EQ(log[0].Header("x-amz-storage-class"), "GLACIER");
  EXPECT_EQ(HeadOf("clip.mxf"), "GLACIER\n\n");
  EXPECT_EQ(Boto3("h = s3.head_object(Bucket='media', Key='clip.mxf'); print(h['ContentType'], h['Metadata'])\n"),
            "video/mp4 {'take': '7'}\n");

  // Already archived: no request.
  EXPECT_EQ(qvOSArchiveHandleToGlacier(h), 1);
  EXPECT_EQ(qvOSArchiveToGlacier(PathOf("clip.mxf").c_str()), 1);
  // Only PUT requests are counted, since opening the object by name may have to look at it first.
  EXPECT_EQ(CountOf(TakeLog()).puts, 0);
  // The archived object is unrestored now, also for a record handed out
  // again by the handle cache.
  EXPECT_EQ(qvOSIsGlacierFile(PathOf("clip.mxf").c_str(), 1), 1);
}

TEST_F(GlacierMoto, KeysWithSpacesPlusAndNonAsciiAreArchivedAndRestored) {
  // Each key needs escaping in the copy source and in the address: blanks, a plus sign that could
  // be read back as a blank, and UTF-8 letters.
  const std::vector<std::string> keys = {"folder one/clip 01.mxf", "a+b c/take+2.mov",
                                         "f\xc3\xa9te/\xe6\x97\xa5\xe6\x9c\xac.mxf"};
  for (const std::string& key : keys) {
    Put(key, "STANDARD");
    const std::string path = PathOf(key);
    EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 0), 0) << key;
    ASSERT_EQ(qvOSArchiveToGlacier(path.c_str()), 1) << key;
    EXPECT_EQ(HeadOf(key), "GLACIER\n\n") << key;
    EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 0), 1) << key;
    EXPECT_EQ(qvOSRestoreFileByName(path.c_str()), 1) << key;  // moto restores at once by default
    EXPECT_NE(HeadOf(key).find("ongoing-request=\"false\""), std::string::npos) << key;
    // With 1 as the second argument the question is whether the object is archived and not
    // readable. A restored one therefore answers 0, although its storage class is still GLACIER.
    EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 1), 0) << key;
    // What was archived is the object itself, byte for byte.
    EXPECT_EQ(Boto3("b = s3.get_object(Bucket='media', Key=sys.argv[2])['Body'].read()\n"
                    "print(b == bytes(i % 251 for i in range(1000)))\n",
                    {key}),
              "True\n")
        << key;
  }
}

TEST_F(GlacierMoto, MultipartCopyAboveTheSingleCopyLimit) {
  constexpr uint64_t kMiB = 1ull << 20;
  const std::string key = "big one/a+b \xc3\xa9.mxf";
  // 11 MiB with parts of 5 MiB gives two full parts and a last one of 1 MiB, so the short end is
  // covered too.
  Put(key, "STANDARD", 11 * kMiB);
  const int64_t h = Open(key);
  ASSERT_NE(h, -1);
  qv_cloud::S3Object& o = StateOf(h);
  TakeLog();
  // A 5 MiB limit and parts stand in for 5 GB ones: the same requests.
  EXPECT_EQ(qv_cloud::GlacierCopyToArchive(*o.client, "media", key, 11 * kMiB, 5 * kMiB, 5 * kMiB), "");
  std::vector<std::string> ranges;
  for (const auto& r : TakeLog())
    if (r.method == "PUT") {
      // The copy source is escaped while its slashes stay: a blank is %20, the plus sign %2B and
      // the accented letter %C3%A9.
      EXPECT_EQ(r.Header("x-amz-copy-source"), "media/big%20one/a%2Bb%20%C3%A9.mxf");
      ranges.push_back(r.Header("x-amz-copy-source-range"));
    }
  // Inclusive ranges that meet without gap or overlap, sent in order. The last ends at 11534335,
  // one below the object's size.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-5242879", "bytes=5242880-10485759", "bytes=10485760-11534335"}));
  // A multipart upload does not take over the source's metadata by itself, so the content type and
  // the metadata show that they were read and sent again.
  EXPECT_EQ(Boto3("h = s3.head_object(Bucket='media', Key=sys.argv[2])\n"
                  "print(h['StorageClass'], h['ContentType'], h['Metadata'], h['ContentLength'])\n",
                  {key}),
            "GLACIER video/mp4 {'take': '7'} 11534336\n");
  // An archived object cannot be read, so it is restored before its bytes are compared.
  RestoreWithBoto3(key);
  EXPECT_EQ(Boto3("b = s3.get_object(Bucket='media', Key=sys.argv[2])['Body'].read()\n"
                  "print(b == bytes(i % 251 for i in range(int(sys.argv[3]))))\n",
                  {key, std::to_string(11 * kMiB)}),
            "True\n");
}

TEST_F(GlacierMoto, AlreadyRestoredTakesOneHeadAndACoveredRangeNone) {
  // A poll far longer than the test: a sleep would show.
  SetSetting("S3GlacierPollMs", 600000);
  Put("clip.mxf", "GLACIER");
  RestoreWithBoto3("clip.mxf");
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  TakeLog();
  const auto start = std::chrono::steady_clock::now();
  // Only 10 bytes are asked for, but the object is smaller than the 256 MiB minimum, so the range
  // is widened to its last byte, 999.
  EXPECT_EQ(qvOSRestoreRange(h, 0, 9), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[0].Header("Range"), "bytes=0-999");  // widened to the object's end

  // The service restores whole objects: every later range is covered.
  EXPECT_EQ(qvOSRestoreRange(h, 500, 600), 1);
  EXPECT_EQ(qvOSRestoreFile(h), 1);
  // The answer comes from what the record remembers, without even a HEAD request.
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(GlacierMoto, RestoreSendsTheRequestAndWaitsForTheService) {
  SetSetting("S3GlacierPollMs", 20);
  SetSetting("S3GlacierRestoreDays", 3);
  Put("clip.mxf", "GLACIER");
  EXPECT_EQ(qvOSIsGlacierFile(PathOf("clip.mxf").c_str(), 1), 1);
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSIsGlacierHandle(h), 1);
  TakeLog();
  ASSERT_EQ(qvOSRestoreRange(h, 100, 199), 1);
  auto log = TakeLog();
  // The shortest course is a HEAD for the state, the POST for the restore and one HEAD that finds
  // it done; slow progress adds further HEAD requests.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].query, "restore");
  // The range keeps its first byte and is widened only at the end.
  EXPECT_EQ(log[1].Header("Range"), "bytes=100-999");
  const std::string body =
      "<RestoreRequest xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Days>3</Days>"
      "<GlacierJobParameters><Tier>Standard</Tier></GlacierJobParameters></RestoreRequest>";
  // The log holds the length of the body and not its text, so the expected document is compared by
  // size.
  EXPECT_EQ(log[1].body_length, static_cast<long long>(body.size()));
  EXPECT_EQ(log.back().method, "HEAD");
  EXPECT_EQ(CountOf(log).restores, 1);
  EXPECT_NE(HeadOf("clip.mxf").find("ongoing-request=\"false\""), std::string::npos);
  // Includes bytes 0 to 99, which were not in the range sent. They count as covered because the
  // service restores the whole object.
  EXPECT_EQ(qvOSRestoreRange(h, 0, 999), 1);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(GlacierMoto, RestoreInProgressForAnotherRequesterIsWaitedForWithoutANewRequest) {
  SetSetting("S3GlacierPollMs", 20);
  Put("clip.mxf", "GLACIER");
  // Enough reads that opening the file and the first poll still find the restore in progress.
  RestoreInProgress("clip.mxf", 40);
  const int64_t h = Open("clip.mxf");  // one read
  ASSERT_NE(h, -1);
  EXPECT_EQ(StateOf(h).glacier_restored, false);
  TakeLog();
  ASSERT_EQ(qvOSRestoreRange(h, 0, 99), 1);
  const Counts c = CountOf(TakeLog());
  EXPECT_EQ(c.restores, 0);
  EXPECT_GE(c.heads, 2);  // in progress at least once, then restored
  // Nothing but status requests went out: no restore was sent and no data was read.
  EXPECT_EQ(c.total, c.heads);
  EXPECT_TRUE(StateOf(h).glacier_restored);
}

TEST_F(GlacierMoto, RestoreTimesOutWithinItsBudget) {
  SetSetting("S3GlacierPollMs", 20);
  // 300 ms with a poll every 20 ms leaves time for several status requests before giving up.
  SetSetting("S3GlacierRestoreTimeoutMs", 300);
  Put("clip.mxf", "GLACIER");
  // So many reads that the restore cannot finish during the test, which leaves the time limit as
  // the only way out.
  RestoreInProgress("clip.mxf", 1000000);
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  TakeLog();
  EXPECT_EQ(qvOSRestoreRange(h, 0, 99), 0);
  const Counts c = CountOf(TakeLog());
  EXPECT_EQ(c.restores, 0);
  EXPECT_GE(c.heads, 2);
  EXPECT_EQ(c.total, c.heads);
  // Nothing is remembered: a later call asks again and waits again.
  EXPECT_EQ(qvOSRestoreFile(h), 0);
  // At least two status requests again show that the second call waited afresh rather than
  // repeating a stored failure.
  EXPECT_GE(CountOf(TakeLog()).heads, 2);
}

TEST_F(GlacierMoto, RefusedRestoreFailsAtOnce) {
  SetSetting("S3GlacierPollMs", 20);
  // A limit far above what is needed, so a refusal that was mistaken for a restore in progress
  // would show as further status requests.
  SetSetting("S3GlacierRestoreTimeoutMs", 120000);
  Put("clip.mxf", "GLACIER");
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  TakeLog();  // also forgets the rules: script after it
  // Answers only the restore request with 403; the HEAD before it still reaches moto.
  qvtest::FaultScript(fault_, R"([{"method": "POST", "query_regex": "restore", "action": {"status": 403,
      "headers": {"Content-Type": "application/xml"},
      "body": "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"}}])");
  EXPECT_EQ(qvOSRestoreRange(h, 0, 99), 0);
  auto log = qvtest::FaultLog(fault_);
  ASSERT_EQ(log.size(), 2u);  // the status, the refused restore, and no wait
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[1].method, "POST");
}

TEST_F(GlacierMoto, RangesAtOrPastTheEndAreRefusedWithoutARequest) {
  Put("clip.mxf", "GLACIER");
  Put("plain.mxf", "STANDARD");
  const int64_t h = Open("clip.mxf");
  const int64_t plain = Open("plain.mxf");
  ASSERT_NE(h, -1);
  ASSERT_NE(plain, -1);
  TakeLog();
  struct Case {
    uint64_t first, last;
  } cases[] = {{1000, 1000}, {1000, 5000}, {UINT64_MAX, UINT64_MAX}, {20, 10}};
  for (const Case& c : cases) {
    EXPECT_EQ(qvOSRestoreRange(h, c.first, c.last), 0) << c.first << "-" << c.last;
    // The storage class decides before the range is looked at, so even an impossible range
    // succeeds on an object that is not archived.
    EXPECT_EQ(qvOSRestoreRange(plain, c.first, c.last), 1) << "not archived: nothing to restore";
  }
  // Unlike a local file, which answers 0, a standard S3 object answers 1 here: it is already
  // readable.
  EXPECT_EQ(qvOSRestoreFile(plain), 1);
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(GlacierMoto, RecordHandedOutAgainLearnsOfAFinishedRestore) {
  Put("clip.mxf", "GLACIER");
  const std::string path = PathOf("clip.mxf");
  EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 1), 1);
  // Done directly at moto, so the cached record cannot know of it and has to learn it when it is
  // handed out again.
  RestoreWithBoto3("clip.mxf");
  // The record stays idle in the handle cache between the calls.
  EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 1), 0);
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  // Set by an earlier close, so a value other than 0 tells the reused record from a newly made
  // one.
  EXPECT_NE(qv_file::RecordOf(h)->lastCloseMs, 0u) << "the record was not reused";
  EXPECT_TRUE(StateOf(h).glacier_restored);
  TakeLog();
  EXPECT_EQ(qvOSRestoreFile(h), 1);  // remembered: the whole object
  EXPECT_TRUE(TakeLog().empty());
  // Closed here and not left to TearDown, so that the record is idle and the next open by name
  // gets it again.
  Close(h);

  // The readable copy goes (here: the object is archived anew): the
  // record handed out again forgets what it remembered.
  Put("clip.mxf", "GLACIER");
  EXPECT_EQ(qvOSIsGlacierFile(path.c_str(), 1), 1);
  TakeLog();
  EXPECT_EQ(qvOSRestoreFileByName(path.c_str()), 1);
  // One new restore request shows that the remembered state was dropped together with the readable
  // copy.
  EXPECT_EQ(CountOf(TakeLog()).restores, 1);
}

// Moves bytes for a block cache over the record's client, as the S3 kind's
// reads do.
class S3Fetcher : public qv_cloud::BlockFetcher {
 public:
  explicit S3Fetcher(qv_cloud::S3Object& o) : o_(o) {}
  void Submit(std::shared_ptr<qv_cloud::CacheBlock> block) override {
    // Shared with the completion, so the memory stays valid until the response has been copied
    // into the block, even though Submit has returned long before.
    auto buffer = std::make_shared<std::vector<uint8_t>>(block->length());
    char range[64];
    std::snprintf(range, sizeof range, "bytes=%llu-%llu", static_cast<unsigned long long>(block->start()),
                  static_cast<unsigned long long>(block->last()));
    o_.client->GetObjectAsync({.bucket = o_.bucket, .key = o_.key, .range = range}, buffer->data(), buffer->size(),
                              [block, buffer](const s3api::GetObjectOutcome& out) {
                                // The block must accept the response's start offset before any
                                // bytes are appended. Only the bytes received are passed on, which
                                // may be fewer than the buffer holds.
                                if (out.ok() && block->SetResponse(qv_cloud::FetchResponse::Partial(block->start())))
                                  block->Append(buffer->data(), out.result().bytes_received);
                                // Reached on success and on failure alike; a block that was never
                                // completed would leave its reader waiting.
                                block->Complete(out.ok(), out.ok() ? "" : out.error().message);
                              });
  }

 private:
  // A reference into the record's state, so the handle has to stay open for as long as the fetcher
  // is used.
  qv_cloud::S3Object& o_;
};

TEST_F(GlacierMoto, BlockCacheRestoresEachBlocksRangeBeforeFetchingIt) {
  SetSetting("S3GlacierPollMs", 20);
  ASSERT_TRUE(s3api::Init());
  constexpr size_t kSize = 600000;
  Put("clip.mxf", "GLACIER", kSize);
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  FileRecord* r = qv_file::RecordOf(h);
  {
    // The inner scope destroys the cache and the fetcher before the event loop is shut down below.
    S3Fetcher fetcher(StateOf(h));
    qv_cloud::BlockCache cache(fetcher, r->path);
    cache.SetRestoreHook(qv_cloud::GlacierRestoreHook(r));
    TakeLog();
    qv_cloud::CacheCursor cursor{.position = 0, .previous_position = 0, .size = r->size};
    std::vector<uint8_t> got(kSize);
    // Declared outside the loop because the loop's step adds it to done; a read may deliver less
    // than was asked for.
    uint32_t n = 0;
    for (size_t done = 0; done < kSize; done += n) {
      ASSERT_TRUE(cache.Read(cursor, got.data() + done, static_cast<uint32_t>(kSize - done), &n));
      // A successful read of 0 bytes would repeat the loop forever.
      ASSERT_GT(n, 0u);
    }
    for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(got[i], i % 251) << i;
    auto log = TakeLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0].method, "HEAD");
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[2].method, "HEAD");
    // The state, the restore and the confirming state come first. After that only data is fetched,
    // since the whole object is known to be restored and later blocks need no check.
    for (size_t i = 3; i < log.size(); ++i) EXPECT_EQ(log[i].method, "GET") << i;
    // Waits out the fetches still running, whose completions use the blocks and the client.
    cache.Drain();
  }
  s3api::Shutdown();
}

TEST_F(GlacierMoto, FailedRestoreFailsLaterBlocksAtOnceWithAReport) {
  SetSetting("S3GlacierPollMs", 20);
  SetSetting("S3GlacierRestoreTimeoutMs", 200);
  ASSERT_TRUE(s3api::Init());
  constexpr size_t kSize = 600000;
  Put("clip.mxf", "GLACIER", kSize);
  RestoreInProgress("clip.mxf", 1000000);
  const int64_t h = Open("clip.mxf");
  ASSERT_NE(h, -1);
  FileRecord* r = qv_file::RecordOf(h);
  {
    // Started before the first read, so that the report of the failed restore is caught.
    qvtest::DebugCapture capture;
    S3Fetcher fetcher(StateOf(h));
    qv_cloud::BlockCache cache(fetcher, r->path);
    cache.SetRestoreHook(qv_cloud::GlacierRestoreHook(r));
    TakeLog();
    qv_cloud::CacheCursor cursor{.position = 0, .previous_position = 0, .size = r->size};
    std::vector<uint8_t> got(1000);
    uint32_t n = 0;
    EXPECT_FALSE(cache.Read(cursor, got.data(), 1000, &n));
    EXPECT_GE(CountOf(TakeLog()).heads, 2);
    // The report names the block's own range, 262144 bytes from offset 0, although the read asked
    // for 1000 bytes only.
    EXPECT_NE(capture.text().find("Glacier restore of bytes 0-262143 failed"), std::string::npos) << capture.text();
    // Later blocks fail at once, without a request.
    for (uint64_t at : {0ull, 300000ull, 599000ull}) {
      // The offsets fall into the first, second and third block: 300000 lies past 262144 and
      // 599000 past 524288.
      cursor.position = at;
      EXPECT_FALSE(cache.Read(cursor, got.data(), 1000, &n)) << at;
    }
    EXPECT_TRUE(TakeLog().empty());
  }
  s3api::Shutdown();
}

TEST_F(GlacierMoto, ExtractionRestoresAnArchivedSourceFirst) {
  SetSetting("S3GlacierPollMs", 20);
  Put("clip.mxf", "GLACIER");
  TakeLog();
  const std::string dest = std::string(std::getenv("HOME")) + "/out.bin";
  uint64_t bytes = 0;
  // Copies 500 bytes from offset 100 of the object, so the restore is expected to start at byte
  // 100.
  ASSERT_EQ(qvOSExtractFileFast(PathOf("clip.mxf").c_str(), dest.c_str(), 0, 100, 500, 0, &bytes, nullptr, nullptr), 1);
  EXPECT_EQ(bytes, 500u);
  auto log = TakeLog();
  // The log's size stands for "not found", so the comparison below fails if there was no restore
  // at all.
  size_t restore = log.size(), first_get = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].method == "POST" && restore == log.size()) restore = i;
    if (log[i].method == "GET" && first_get == log.size()) first_get = i;
  }
  ASSERT_LT(restore, log.size());
  EXPECT_EQ(log[restore].Header("Range"), "bytes=100-999");
  // A GET request sent before the restore would be refused for an archived object.
  EXPECT_LT(restore, first_get);
  FILE* f = std::fopen(dest.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Larger than the expected 500 bytes, so a file that came out too long is noticed as well.
  std::vector<uint8_t> got(600);
  EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), 500u);
  std::fclose(f);
  // Byte i of the output is byte i + 100 of the object, whose pattern is its offset modulo 251.
  for (size_t i = 0; i < 500; ++i) ASSERT_EQ(got[i], (i + 100) % 251) << i;
}

}  // namespace
