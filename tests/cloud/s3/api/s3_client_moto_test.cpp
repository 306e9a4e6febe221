// The S3 client against moto_server over HTTP and HTTPS; what it wrote is
// read back with boto3.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/s3/api/client.h"
#include "cloud/s3/api/event_loop.h"
#include "cloud/sigv4.h"
#include "s3_test_support.h"
#include "servers/harness.h"

namespace {

using s3test::Boto3;
using s3test::ConfigFor;
using s3test::CreateBucket;
using s3test::TestCredentials;

// Keys the path encoding must carry exactly.
const std::vector<std::string> kKeys = {
    "folder one/clip 01.mxf",
    "f\xc3\xa9te/\xe6\x97\xa5\xe6\x9c\xac/\xc3\xbc.mov",
    "a+b%c~d/e=f&g;h.txt",
    "a//b///c",
    "x/../y/./z",
    "  lead  and trail  ",
};

// Gives 64 lower-case hex digits, the same form as hexdigest() in the Python scripts, so the two
// can be compared as text.
std::string Sha256Hex(const std::string& data) {
  uint8_t d[32];
  qv_cloud::Sha256(data.data(), data.size(), d);
  return qv_cloud::HexLower(d, 32);
}

// A linear congruential generator: the same seed gives the same bytes, so a test can rebuild the
// expected content instead of keeping it. A shorter result is the start of a longer one with the
// same seed.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    // The unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low bits of
    // such a generator repeat quickly. With seed 0, x starts at 1 and becomes 1103527590, so the
    // first byte is 65.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The parameter chooses the scheme: false runs a test over HTTP and true over HTTPS. Each test
// gets its own moto server with an empty "media" bucket.
class S3Moto : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    moto_ = qvtest::StartMoto(GetParam());
    CreateBucket(moto_, "media");
  }
  // Reads the address of moto_ when called, so a test that replaces the server must make its
  // client afterwards.
  s3api::Client MakeClient() const { return s3api::Client(ConfigFor(moto_), TestCredentials()); }
  qvtest::Server moto_;
};

TEST_P(S3Moto, ObjectsRoundTripAndBoto3ReadsThem) {
  s3api::Client client = MakeClient();
  for (size_t i = 0; i < kKeys.size(); ++i) {
    // Length and seed differ for each key, from 1000 bytes for the first to 4885 for the sixth, so
    // objects stored under each other's keys would be noticed. All are long enough for the range
    // 500-599 below.
    const std::string body = Pattern(1000 + i * 777, static_cast<unsigned>(i));
    auto put = client.PutObject({"media", kKeys[i], "video/mp4", body.data(), body.size()});
    ASSERT_TRUE(put.ok()) << kKeys[i] << ": " << put.error().exception_name << " " << put.error().message;
    EXPECT_FALSE(put.result().etag.empty());

    auto head = client.HeadObject({"media", kKeys[i], ""});
    ASSERT_TRUE(head.ok()) << head.error().message;
    EXPECT_EQ(head.result().content_length, body.size());

    std::string got(body.size(), '\0');
    // The bucket is given with a leading slash here and without one above; both must reach the
    // same object.
    auto get = client.GetObject({"/media", kKeys[i], ""}, got.data(), got.size());
    ASSERT_TRUE(get.ok()) << get.error().message;
    EXPECT_EQ(get.result().bytes_received, body.size());
    EXPECT_EQ(got, body);

    // A range, into a buffer of exactly its size.
    char part[100];
    auto ranged = client.GetObject({"media", kKeys[i], "bytes=500-599"}, part, sizeof part);
    ASSERT_TRUE(ranged.ok()) << ranged.error().message;
    // 206 shows that the service honoured the range, rather than the client cutting down a full
    // answer.
    EXPECT_EQ(ranged.result().http_status, 206);
    EXPECT_EQ(std::string(part, 100), body.substr(500, 100));
  }
  // A buffer smaller than the object holds its first bytes; the rest is not
  // read.
  char small[10];
  // The object has 1000 bytes and the buffer takes 10. That counts as success, so a caller that
  // needs the whole object has to compare bytes_received with the object's length.
  auto capped = client.GetObject({"media", kKeys[0], ""}, small, sizeof small);
  ASSERT_TRUE(capped.ok()) << capped.error().message;
  EXPECT_EQ(capped.result().bytes_received, 10u);
  EXPECT_EQ(std::string(small, 10), Pattern(1000, 0).substr(0, 10));

  // Copy one object over another key with its own content type kept.
  auto copy = client.CopyObject({"media", "copied/" + kKeys[1], "media/" + kKeys[1], "COPY", ""});
  ASSERT_TRUE(copy.ok()) << copy.error().exception_name << " " << copy.error().message;

  std::string expect;
  for (size_t i = 0; i < kKeys.size(); ++i)
    expect += kKeys[i] + "\t" + Sha256Hex(Pattern(1000 + i * 777, static_cast<unsigned>(i))) + "\tvideo/mp4\n";
  // The copy has the content of key 1: 1000 + 777 bytes from seed 1, with the type carried over
  // from its source.
  expect += "copied/" + kKeys[1] + "\t" + Sha256Hex(Pattern(1777, 1)) + "\tvideo/mp4\n";
  // The script writes UTF-8 bytes to the raw output, so the locale of the Python process cannot
  // change the keys.
  std::string seen =
      Boto3(moto_,
            "out = []\n"
            "for o in s3.list_objects_v2(Bucket='media')['Contents']:\n"
            "    r = s3.get_object(Bucket='media', Key=o['Key'])\n"
            "    out.append((o['Key'], hashlib.sha256(r['Body'].read()).hexdigest(), r['ContentType']))\n"
            "for k, h, t in sorted(out, key=lambda e: e[0].encode()):\n"
            "    sys.stdout.buffer.write(('%s\\t%s\\t%s\\n' % (k, h, t)).encode())\n");
  std::vector<std::string> lines;
  for (size_t start = 0; start < expect.size();) {
    // Every line was built with a line break at its end, so the search always finds one. This
    // holds only while no key contains a line break itself.
    size_t nl = expect.find('\n', start);
    lines.push_back(expect.substr(start, nl + 1 - start));
    start = nl + 1;
  }
  // std::string compares its bytes as unsigned values, as Python does with encoded keys. The tab
  // after each key sorts before any character used in the keys, so sorting whole lines gives the
  // order of the keys.
  std::sort(lines.begin(), lines.end());
  std::string sorted_expect;
  for (const auto& l : lines) sorted_expect += l;
  EXPECT_EQ(seen, sorted_expect);
}

TEST_P(S3Moto, MultipartUploadFromPartCopies) {
  s3api::Client client = MakeClient();
  // S3 requires at least 5 MiB for every part but the last, and 5 << 20 is exactly that. The
  // second part is the last and may be small.
  const std::string seg1 = Pattern(5 << 20, 1), seg2 = Pattern(3000, 2);
  ASSERT_TRUE(client.PutObject({"media", "t/clip.mxf_g/clip_1.mxf", "", seg1.data(), seg1.size()}).ok());
  ASSERT_TRUE(client.PutObject({"media", "t/clip.mxf_g/clip_2.mxf", "", seg2.data(), seg2.size()}).ok());

  // The metadata names are given bare, and the script at the end reads them back under the same
  // names.
  auto created = client.CreateMultipartUpload(
      {"/media", "t/clip one.mxf", "application/mxf", {{"x-bz-live-read-enabled", "true"}, {"part", "60"}}});
  ASSERT_TRUE(created.ok()) << created.error().message;
  const std::string id = created.result().upload_id;
  ASSERT_FALSE(id.empty());

  // The source is written with a leading slash here and without one for the second part; both
  // forms are accepted.
  auto p1 = client.UploadPartCopy({"/media", "t/clip one.mxf", id, 1, "/media/t/clip.mxf_g/clip_1.mxf", ""});
  ASSERT_TRUE(p1.ok()) << p1.error().exception_name << " " << p1.error().message;
  // The second part is a byte range of its source.
  auto p2 =
      client.UploadPartCopy({"/media", "t/clip one.mxf", id, 2, "media/t/clip.mxf_g/clip_2.mxf", "bytes=1000-2999"});
  ASSERT_TRUE(p2.ok()) << p2.error().message;
  EXPECT_FALSE(p1.result().etag.empty());

  // A wrong ETag is the service's error, carried with its code.
  auto bad = client.CompleteMultipartUpload({"/media", "t/clip one.mxf", id, {{1, "\"0000\""}, {2, p2.result().etag}}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().exception_name, "InvalidPart");
  EXPECT_EQ(bad.error().http_status, 400);
  // The failed completion leaves the upload in place: the same id is completed successfully below.
  EXPECT_FALSE(bad.error().retryable);

  // Parts are sent in part-number order whatever order they are given in.
  auto done =
      client.CompleteMultipartUpload({"/media", "t/clip one.mxf", id, {{2, p2.result().etag}, {1, p1.result().etag}}});
  ASSERT_TRUE(done.ok()) << done.error().exception_name << " " << done.error().message;

  // Another upload is abandoned and aborted.
  auto other = client.CreateMultipartUpload({"media", "t/other.mxf", "", {}});
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(client.AbortMultipartUpload({"media", "t/other.mxf", other.result().upload_id}).ok());

  // The range 1000-2999 includes both ends, so part 2 adds the last 2000 bytes of seg2 and the
  // object has 5244880 bytes. The final 0 counts the uploads still open for the aborted key.
  const std::string expect = Sha256Hex(seg1 + seg2.substr(1000)) + " application/mxf true 60 0\n";
  // The listing has no Uploads entry when nothing is open, hence the empty default.
  EXPECT_EQ(Boto3(moto_,
                  "r = s3.get_object(Bucket='media', Key='t/clip one.mxf')\n"
                  "u = s3.list_multipart_uploads(Bucket='media').get('Uploads', [])\n"
                  "print(hashlib.sha256(r['Body'].read()).hexdigest(), r['ContentType'],\n"
                  "      r['Metadata']['x-bz-live-read-enabled'], r['Metadata']['part'],\n"
                  "      len([x for x in u if x['Key'] == 't/other.mxf']))\n"),
            expect);
}

TEST_P(S3Moto, GlacierCopyRestoreAndLocation) {
  CreateBucket(moto_, "archive",
               "<CreateBucketConfiguration><LocationConstraint>eu-west-2</LocationConstraint>"
               "</CreateBucketConfiguration>");
  s3api::Client client = MakeClient();
  auto loc = client.GetBucketLocation({"archive"});
  ASSERT_TRUE(loc.ok()) << loc.error().message;
  EXPECT_EQ(loc.result().location_constraint, "eu-west-2");
  auto us = client.GetBucketLocation({"media"});
  ASSERT_TRUE(us.ok());
  // S3 reports an empty constraint for us-east-1, so an empty string is a valid answer here and
  // not a missing one.
  EXPECT_EQ(us.result().location_constraint, "");

  const std::string body = Pattern(4096, 9);
  ASSERT_TRUE(client.PutObject({"archive", "old/clip.mov", "video/quicktime", body.data(), body.size()}).ok());
  auto head = client.HeadObject({"archive", "old/clip.mov", ""});
  ASSERT_TRUE(head.ok());
  // S3 leaves the storage class header out for standard objects, so empty means standard.
  EXPECT_EQ(head.result().storage_class, "");

  // The object is copied onto itself into the archive class.
  auto archived = client.CopyObject({"archive", "old/clip.mov", "archive/old/clip.mov", "COPY", "GLACIER"});
  ASSERT_TRUE(archived.ok()) << archived.error().exception_name << " " << archived.error().message;
  head = client.HeadObject({"archive", "old/clip.mov", "bytes=0-99"});
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head.result().storage_class, "GLACIER");

  // The range ends at 256 MiB - 1, far beyond the 4096 bytes of the object, and the request must
  // still be accepted.
  auto restored = client.RestoreObject({"archive", "old/clip.mov", 1, "Standard", "bytes=0-268435455"});
  ASSERT_TRUE(restored.ok()) << restored.error().exception_name << " " << restored.error().message;
  // S3 answers 202 when it starts a restore and 200 when a restored copy already exists.
  EXPECT_TRUE(restored.result().http_status == 202 || restored.result().http_status == 200);
  head = client.HeadObject({"archive", "old/clip.mov", ""});
  ASSERT_TRUE(head.ok());
  // Only the start of the field is looked for, so the test does not depend on whether the restore
  // has finished.
  EXPECT_NE(head.result().restore.find("ongoing-request="), std::string::npos) << head.result().restore;

  // A restored object keeps its archive class, so the class alone does not tell whether it can be
  // read; the restore field does.
  EXPECT_EQ(Boto3(moto_,
                  "h = s3.head_object(Bucket='archive', Key='old/clip.mov')\n"
                  "print(h['StorageClass'], h['ContentType'], 'Restore' in h)\n"),
            "GLACIER video/quicktime True\n");
}

TEST_P(S3Moto, ListingPagesAndDeletes) {
  // Pages of 3 objects.
  moto_ = qvtest::StartMoto(GetParam(), {{"MOTO_S3_DEFAULT_MAX_KEYS", "3"}});
  CreateBucket(moto_, "media");
  s3api::Client client = MakeClient();
  std::set<std::string> keys;
  for (int i = 0; i < 7; ++i) {
    std::string key = "seg folder/clip_" + std::to_string(i) + ".mxf";
    ASSERT_TRUE(client.PutObject({"media", key, "", "x", 1}).ok());
    keys.insert(key);
  }
  ASSERT_TRUE(client.PutObject({"media", "elsewhere.txt", "", "y", 1}).ok());
  // The continuation token and start-after are carried from page to page.
  std::set<std::string> seen;
  std::string token;
  int pages = 0;
  do {
    // The first request has an empty token and names clip_0 as the key to start after. Later
    // requests leave start-after empty and go on from the token alone.
    auto page = client.ListObjectsV2({"media", "seg folder/", token, pages == 0 ? "seg folder/clip_0.mxf" : ""});
    ASSERT_TRUE(page.ok()) << page.error().message;
    for (const auto& o : page.result().contents) {
      EXPECT_EQ(o.size, 1u);
      EXPECT_FALSE(o.etag.empty());
      seen.insert(o.key);
    }
    // An empty token ends the loop, so it is cleared on the last page.
    token = page.result().is_truncated ? page.result().next_continuation_token : "";
    // The page count is raised inside the assertion, which also stops a listing whose token never
    // runs out.
    ASSERT_LT(++pages, 20);
  } while (!token.empty());
  std::set<std::string> expect_listed(std::next(keys.begin()), keys.end());  // start-after skips clip_0
  EXPECT_EQ(seen, expect_listed);
  // Six keys follow clip_0, which makes two pages of three; the second is not truncated.
  EXPECT_EQ(pages, 2);

  auto v1 = client.ListObjects({"media", "seg folder/"});
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1.result().contents.size(), 3u);
  // Seven keys match and the page holds three, so the older listing call has to report that more
  // follow.
  EXPECT_TRUE(v1.result().is_truncated);

  // Deletes are futures waited on with a time-out.
  auto one = client.DeleteObjectCallable({"media", "seg folder/clip_0.mxf"});
  s3api::Init();
  auto one_after_init = client.DeleteObjectCallable({"media", "seg folder/clip_1.mxf"});
  ASSERT_EQ(one_after_init.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(one_after_init.get().ok());
  // Made before the loop ran: it failed at once, and said why.
  ASSERT_EQ(one.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(one.get().error().exception_name, "ClientNotStarted");

  // clip_0 is named again because the early delete failed without removing it. clip_1 is already
  // gone.
  auto many = client.DeleteObjectsCallable(
      {"media", {"seg folder/clip_0.mxf", "seg folder/clip_2.mxf", "seg folder/clip_3.mxf", "elsewhere.txt"}});
  ASSERT_EQ(many.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = many.get();
  ASSERT_TRUE(result.ok()) << result.error().exception_name << " " << result.error().message;
  // The call as a whole can succeed while single keys fail, so the list of errors is checked as
  // well.
  EXPECT_TRUE(result.result().errors.empty());
  EXPECT_EQ(result.result().deleted.size(), 4u);
  s3api::Shutdown();

  // Of seven clips, 0 to 3 are deleted. The three left fit on one page, so the script needs no
  // paging.
  EXPECT_EQ(Boto3(moto_, "print(sorted(o['Key'] for o in s3.list_objects_v2(Bucket='media')['Contents']))\n"),
            "['seg folder/clip_4.mxf', 'seg folder/clip_5.mxf', 'seg folder/clip_6.mxf']\n");
}

TEST_P(S3Moto, ErrorsCarryTheServiceCode) {
  s3api::Client client = MakeClient();
  char buf[16];
  // The 16-byte buffer is smaller than an error document, yet the code must come through, so the
  // error cannot depend on the caller's buffer size.
  auto missing = client.GetObject({"media", "no/such key", ""}, buf, sizeof buf);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().exception_name, "NoSuchKey");
  EXPECT_EQ(missing.error().http_status, 404);
  EXPECT_FALSE(missing.error().retryable);

  // A HEAD answer has no body: the name comes from the status.
  auto head = client.HeadObject({"media", "no/such key", ""});
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().exception_name, "NotFound");
  EXPECT_EQ(head.error().http_status, 404);

  auto bucket = client.ListObjectsV2({"no-such-bucket", "", "", ""});
  ASSERT_FALSE(bucket.ok());
  EXPECT_EQ(bucket.error().exception_name, "NoSuchBucket");
  EXPECT_FALSE(bucket.error().message.empty());
}

TEST_P(S3Moto, AsyncGetObjectsCompleteOnTheLoopThread) {
  // The loop is already running when the blocking uploads below are made, so both kinds of call
  // are used on one client.
  ASSERT_TRUE(s3api::Init());
  s3api::Client client = MakeClient();
  const int kObjects = 12;
  for (int i = 0; i < kObjects; ++i) {
    std::string body = Pattern(256 * 1024, static_cast<unsigned>(i));
    ASSERT_TRUE(client.PutObject({"media", "blocks/" + std::to_string(i), "", body.data(), body.size()}).ok());
  }
  // Each buffer takes half an object. The requests write into the strings directly, so the vector
  // keeps its size until all callbacks have run.
  std::vector<std::string> buffers(kObjects, std::string(128 * 1024, '\0'));
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  std::set<std::thread::id> threads;
  std::vector<s3api::GetObjectOutcome> outcomes(kObjects);
  for (int i = 0; i < kObjects; ++i) {
    // Bytes 131072 to 262143, both included, are the second half of a 262144-byte object. The
    // index is captured by value, because the loop variable has moved on by the time the callback
    // runs.
    client.GetObjectAsync({"media", "blocks/" + std::to_string(i), "bytes=131072-262143"}, buffers[i].data(),
                          buffers[i].size(), [&, i](const s3api::GetObjectOutcome& o) {
                            std::lock_guard<std::mutex> lock(mu);
                            // The outcome is copied, as the reference belongs to the callback's
                            // caller.
                            outcomes[i] = o;
                            threads.insert(std::this_thread::get_id());
                            ++done;
                            cv.notify_all();
                          });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == kObjects; }));
  }
  // All callbacks have stored their results by now, and the wait saw the final count under the
  // mutex, so the outcomes are read without locking.
  for (int i = 0; i < kObjects; ++i) {
    ASSERT_TRUE(outcomes[i].ok()) << outcomes[i].error().message;
    EXPECT_EQ(outcomes[i].result().bytes_received, 128u * 1024);
    EXPECT_EQ(buffers[i], Pattern(256 * 1024, static_cast<unsigned>(i)).substr(128 * 1024));
  }
  // All twelve callbacks ran on one thread, and the next line shows it is not the caller's. A
  // callback that blocks would therefore hold up the others.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  s3api::Shutdown();
}

// Runs every test of the fixture once for each scheme, and the name function ends the test names
// in http or https instead of a number.
INSTANTIATE_TEST_SUITE_P(Schemes, S3Moto, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

}  // namespace
