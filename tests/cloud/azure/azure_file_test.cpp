// The Azure Blob file kind against azurite over HTTPS, checked with the
// official @azure/storage-blob SDK (tests/servers/azure_fixture.js).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/azure/azure_paths.h"
#include "file/file_record.h"
#include "qvutil.h"
#include "servers/azurite.h"
#include "support/debug_capture.h"

namespace {

constexpr uint32_t kBlock = 62914560;  // the writer's block: 60 MiB

// ---- the path parser (no server) ----

struct ParseCase {
  const char* path;
  int result;
  const char* account;
  const char* container;
  const char* blob;
  const char* sas;
};

TEST(AzureParseUrl, SplitsPathsAndEncodesOnlyTheSignature) {
  const ParseCase cases[] = {
      // A raw signature's "+", "/" and "=" are escaped; the parameters
      // around it stay as written.
      {"azure://acct/media/dir/clip one.mxf?sv=2020-04-08&sr=b&sig=ab+c/d==&se=2030-01-01T00%3A00%3A00Z", 0, "acct",
       "media", "dir/clip one.mxf", "sv=2020-04-08&sr=b&sig=ab%2Bc%2Fd%3D%3D&se=2030-01-01T00%3A00%3A00Z"},
      // A signature already encoded goes out unchanged.
      {"azure://acct/media/a.mxf?sig=ab%2Bc%3D&sp=r", 0, "acct", "media", "a.mxf", "sig=ab%2Bc%3D&sp=r"},
      // Only a parameter named exactly "sig" is the signature.
      {"azure://acct/media/a.mxf?xsig=a+b&sig=c+d", 0, "acct", "media", "a.mxf", "xsig=a+b&sig=c%2Bd"},
      {"azure://acct/media", 0, "acct", "media", "", ""},
      {"AZURE://acct/media/x", 0, "acct", "media", "x", ""},
      // The blob host name stands for the account.
      {"azure://acct.blob.core.windows.net/media/x", 0, "acct", "media", "x", ""},
      {"https://acct.blob.core.windows.net/media/x", -1, "", "", "", ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string account = "?", container = "?", blob = "?", sas = "?";
    EXPECT_EQ(qv_cloud::AzureParseUrl(c.path, &account, &container, &blob, &sas), c.result);
    EXPECT_EQ(account, c.account);
    EXPECT_EQ(container, c.container);
    EXPECT_EQ(blob, c.blob);
    EXPECT_EQ(sas, c.sas);
  }
}

// Paths the kind refuses before any request: the account is a host label
// and the container a path segment, so nothing else may stand there.
TEST(AzureOpen, RefusesPathsThatAreNotAccountContainerBlob) {
  qvtest::DebugCapture capture;
  for (const char* path :
       {"azure://user@evil.example/media/x", "azure://acct:8443/media/x", "azure:///media/x", "azure://acct/me%2Fdia/x",
        "azure://acct/../x", "azure://acct/media", "azure://acct/media/"}) {
    SCOPED_TRACE(path);
    qvOSSetLastError(0);
    EXPECT_EQ(qvOSCreateFile(path, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, 3, 0, -1), -1);
    EXPECT_EQ(qvOSGetLastError(), 123u);
  }
  EXPECT_NE(capture.text().find("Azure path is not account/container/blob"), std::string::npos);
}

// ---- against azurite ----

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 gen(seed);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = gen();
    std::memcpy(&bytes[i], &v, 4);
  }
  for (size_t i = n & ~size_t{3}; i < n; ++i) bytes[i] = static_cast<uint8_t>(gen());
  return bytes;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Decodes a block id (base64) to its text.
std::string DecodeId(const std::string& id) {
  size_t n = 0;
  unsigned char* bytes = base64_decode(id.c_str(), id.size(), &n, nullptr);
  std::string text(reinterpret_cast<const char*>(bytes), n);
  QVFree(bytes);
  return text;
}

class AzureFileTest : public ::testing::Test {
 protected:
  virtual bool DebugLog() const { return false; }

  void SetUp() override {
    azurite_ = qvtest::StartAzurite(DebugLog());
    std::string domain = azurite_.BlobDomain();
    uint32_t length = static_cast<uint32_t>(domain.size());
    ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AzureBlobDomain", domain.data(), &length, 1), 0);
    Fixture({"create-container", kContainer});
  }

  std::string Fixture(const std::vector<std::string>& args) { return qvtest::AzureFixtureOk(azurite_, args); }

  // A service SAS for one blob.
  std::string Sas(const std::string& blob, const std::string& permissions, int seconds = 3600,
                  int starts_in_seconds = 0) {
    std::vector<std::string> args{"sas", kContainer, blob, permissions, std::to_string(seconds)};
    if (starts_in_seconds != 0) args.push_back(std::to_string(starts_in_seconds));
    return Fixture(args);
  }

  std::string Path(const std::string& blob, const std::string& sas) const {
    return "azure://" + azurite_.account + "/" + kContainer + "/" + blob + (sas.empty() ? "" : "?" + sas);
  }

  std::string Upload(const std::string& blob, const std::vector<uint8_t>& bytes) {
    const std::string file = azurite_.server.dir() + "/upload.bin";
    WriteFile(file, bytes);
    Fixture({"upload", kContainer, blob, file});
    return file;
  }

  std::vector<uint8_t> Download(const std::string& blob) {
    const std::string file = azurite_.server.dir() + "/download.bin";
    Fixture({"download", kContainer, blob, file});
    return ReadFile(file);
  }

  int64_t OpenRead(const std::string& path) {
    return qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, 3, 0, -1);
  }
  int64_t OpenWrite(const std::string& path) {
    return qvOSCreateFile(path.c_str(), QV_GENERIC_WRITE, 0, nullptr, 2, 0, -1);
  }

  static constexpr const char* kContainer = "media";
  qvtest::Azurite azurite_;
};

TEST_F(AzureFileTest, HeadOfAMissingBlobFailsTheOpenWithLastError2) {
  qvtest::DebugCapture capture;
  qvOSSetLastError(0);
  EXPECT_EQ(OpenRead(Path("nothing-here.mxf", Sas("nothing-here.mxf", "r"))), -1);
  EXPECT_EQ(qvOSGetLastError(), 2u);
  const std::string text = capture.text();
  EXPECT_NE(text.find("Azure HEAD request failed: HTTP 404"), std::string::npos) << text;
  // The signature never reaches the report.
  EXPECT_NE(text.find("sig=<redacted>"), std::string::npos) << text;
  EXPECT_EQ(text.find("sig=", text.find("sig=<redacted>") + 4), std::string::npos) << text;

  // Asking whether it exists is a question, not a failure to report.
  capture.clear();
  EXPECT_FALSE(qvOSFileExists(Path("nothing-here.mxf", Sas("nothing-here.mxf", "r")).c_str()));
  EXPECT_FALSE(qvOSFileExists("azure://devstoreaccount1/media"));
  EXPECT_EQ(capture.text().find("Azure"), std::string::npos) << capture.text();
  // The kind never deletes a blob, and the queries keep the last error.
  const std::string missing = Path("nothing-here.mxf", "");
  qvOSSetLastError(77);
  EXPECT_EQ(qvOSGetFileAttributes(missing.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSDeleteFile(missing.c_str()), -1);
  EXPECT_EQ(qvOSGetLastError(), 77u);
  Upload("here.mxf", Pattern(10, 1));
  EXPECT_TRUE(qvOSFileExists(Path("here.mxf", Sas("here.mxf", "r")).c_str()));
}

TEST_F(AzureFileTest, RangedReadsThroughTheHandle) {
  const std::vector<uint8_t> bytes = Pattern(1000003, 7);
  Upload("clip.mxf", bytes);
  const std::string sas = Sas("clip.mxf", "r");

  const int64_t h = OpenRead(Path("clip.mxf", sas));
  ASSERT_NE(h, -1);
  uint64_t size = 0;
  ASSERT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, bytes.size());
  EXPECT_FALSE(qvOSCanSeekFile(h) == 0);  // read-only records seek

  struct Step {
    int64_t at;
    uint32_t count;
    uint32_t expect;  // bytes delivered
  };
  const Step steps[] = {
      {0, 4096, 4096},                                                                // the start
      {500000, 65536, 65536},                                                         // the middle
      {1000000, 100, 3},                                                              // cut at the end
      {1000003, 10, 0},                                                               // at the end: nothing, success
      {0, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size())},  // all of it
  };
  std::vector<uint8_t> buffer(bytes.size() + 16);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    ASSERT_EQ(qvOSSeek(h, s.at), s.at);
    uint32_t done = 12345;
    ASSERT_EQ(qvOSReadFile(h, buffer.data(), s.count, &done, nullptr), 1);
    ASSERT_EQ(done, s.expect);
    EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + s.at, done), 0);
    EXPECT_EQ(qvOSTell(h), s.at + s.expect);
  }
  EXPECT_EQ(qvOSCloseFile(h), 1);

  // A byte range in the path: positions and size are the range's.
  const int64_t ranged = OpenRead(Path("clip.mxf", sas + "&qvosfileoffset=100&qvosfilelength=50"));
  ASSERT_NE(ranged, -1);
  ASSERT_EQ(qvOSGetFileSizeEx(ranged, &size), 1);
  EXPECT_EQ(size, 50u);
  uint32_t done = 0;
  ASSERT_EQ(qvOSReadFile(ranged, buffer.data(), 80, &done, nullptr), 1);
  ASSERT_EQ(done, 50u);
  EXPECT_EQ(std::memcmp(buffer.data(), bytes.data() + 100, 50), 0);
  EXPECT_TRUE(qvOSfeof(ranged));
  // The range's end holds after a read: the next read delivers nothing.
  ASSERT_EQ(qvOSReadFile(ranged, buffer.data(), 80, &done, nullptr), 1);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSCloseFile(ranged), 1);
}

// Blob names are names, not address text: a blank, "#" or "%" in one
// addresses that blob, not a fragment or an escape.
TEST_F(AzureFileTest, BlobNamesWithAddressCharactersReachTheirBlob) {
  for (const std::string name : {"dir/clip one#2.mxf", "dir/100%41.mxf", "dir/caf\xC3\xA9+x.mxf"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = Pattern(3000, static_cast<uint32_t>(name.size()));
    Upload(name, bytes);
    const int64_t h = OpenRead(Path(name, Sas(name, "r")));
    ASSERT_NE(h, -1);
    std::vector<uint8_t> got(4000);
    uint32_t done = 0;
    ASSERT_EQ(qvOSReadFile(h, got.data(), 4000, &done, nullptr), 1);
    got.resize(done);
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(qvOSCloseFile(h), 1);
  }
}

// An account written as its full host name under the configured service
// domain (here azurite's, with a port) is that account: the parser, the
// read and write opens and the listing all take it.
TEST_F(AzureFileTest, AccountAsItsHostNameUnderTheConfiguredDomain) {
  const std::string host = azurite_.account + "." + azurite_.BlobDomain();
  const struct {
    std::string path;
    const char* account;
  } parses[] = {
      {"azure://" + host + "/media/a.mxf", "devstoreaccount1"},
      {"azure://" + azurite_.account + ".blob.core.windows.net/media/a.mxf", "devstoreaccount1"},
      {"azure://" + azurite_.account + "/media/a.mxf", "devstoreaccount1"},
  };
  for (const auto& c : parses) {
    std::string account, container, blob, sas;
    EXPECT_EQ(qv_cloud::AzureParseUrl(c.path.c_str(), &account, &container, &blob, &sas), 0) << c.path;
    EXPECT_EQ(account, c.account) << c.path;
    EXPECT_EQ(container, "media") << c.path;
    EXPECT_EQ(blob, "a.mxf") << c.path;
  }

  const std::string sas = Fixture({"sas", kContainer, "-", "rwcl", "3600"});
  const auto path = [&](const std::string& blob) {
    return "azure://" + host + "/" + kContainer + "/" + blob + "?" + sas;
  };
  const std::vector<uint8_t> bytes = Pattern(70000, 11);
  Upload("full/read.mxf", bytes);
  const int64_t r = OpenRead(path("full/read.mxf"));
  ASSERT_NE(r, -1) << qvOSGetLastError();
  std::vector<uint8_t> got(bytes.size() + 10);
  uint32_t done = 0;
  ASSERT_EQ(qvOSReadFile(r, got.data(), static_cast<uint32_t>(got.size()), &done, nullptr), 1);
  got.resize(done);
  EXPECT_TRUE(got == bytes);
  EXPECT_EQ(qvOSCloseFile(r), 1);

  const int64_t w = OpenWrite(path("full/written.mxf"));
  ASSERT_NE(w, -1) << qvOSGetLastError();
  ASSERT_EQ(qvOSWriteFile(w, bytes.data(), 5000, &done, nullptr), 1);
  EXPECT_EQ(qvOSCloseFile(w), 1);
  EXPECT_TRUE(Download("full/written.mxf") == std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5000));

  FindFileData d;
  const int64_t h = qvOSFindFirstFile(path("full/*").c_str(), &d);
  ASSERT_NE(h, -1) << qvOSGetLastError();
  std::vector<std::string> names;
  int guard = 0;
  do names.emplace_back(d.cFileName);
  while (qvOSFindNextFile(h, &d) != 0 && ++guard < 100);
  EXPECT_EQ(qvOSFindClose(h), 1);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"read.mxf", "written.mxf"}));
}

TEST_F(AzureFileTest, AnExpiredOrWrongSasIsRefusedAndReported) {
  const std::vector<uint8_t> bytes = Pattern(5000, 3);
  Upload("clip.mxf", bytes);
  qvtest::DebugCapture capture;

  // Open: expired, and a signature that is not the account's.
  std::string wrong = Sas("clip.mxf", "r");
  const size_t sig = wrong.find("sig=");
  ASSERT_NE(sig, std::string::npos);
  wrong[sig + 4] = wrong[sig + 4] == 'A' ? 'B' : 'A';
  for (const std::string& sas : {Sas("clip.mxf", "r", -3600), wrong}) {
    qvOSSetLastError(0);
    EXPECT_EQ(OpenRead(Path("clip.mxf", sas)), -1);
    EXPECT_EQ(qvOSGetLastError(), 2u);
  }
  // Both are the service's refusal (azurite calls it AuthorizationFailure).
  const std::string text = capture.text();
  const size_t first = text.find("Azure HEAD request failed: HTTP 403");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Azure HEAD request failed: HTTP 403", first + 1), std::string::npos) << text;

  // A read and a write after the SAS expired. Both open while it is valid.
  const int64_t h = OpenRead(Path("clip.mxf", Sas("clip.mxf", "r", 5)));
  ASSERT_NE(h, -1);
  const int64_t w = OpenWrite(Path("out.mxf", Sas("out.mxf", "cw", 5)));
  ASSERT_NE(w, -1);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  std::vector<uint8_t> buffer(100, 0xEE);
  uint32_t done = 777;
  capture.clear();
  EXPECT_EQ(qvOSReadFile(h, buffer.data(), 100, &done, nullptr), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSGetLastError(), 5u);
  EXPECT_EQ(qvOSTell(h), 0);
  EXPECT_NE(capture.text().find("Azure read failed: HTTP 403"), std::string::npos) << capture.text();
  EXPECT_EQ(qvOSCloseFile(h), 1);

  // The write is buffered; the close's block fails, nothing is committed,
  // and the close says so.
  ASSERT_EQ(qvOSWriteFile(w, bytes.data(), 1000, &done, nullptr), 1);
  capture.clear();
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSCloseFile(w), 0);
  EXPECT_EQ(qvOSGetLastError(), 5u);
  EXPECT_NE(capture.text().find("Azure PutBlock failed: HTTP 403"), std::string::npos) << capture.text();
  EXPECT_EQ(capture.text().find("PutBlockList"), std::string::npos) << capture.text();
  EXPECT_EQ(Fixture({"props", kContainer, "out.mxf"}), R"({"missing":true})");
}

TEST_F(AzureFileTest, A100MiBWriteCommitsTwoBlocksInOrder) {
  const std::vector<uint8_t> bytes = Pattern(size_t{100} << 20, 11);
  const int64_t h = OpenWrite(Path("big.mxf", Sas("big.mxf", "cw")));
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSCanSeekFile(h), 0);
  uint32_t done = 0;
  ASSERT_EQ(qvOSWriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, nullptr), 1);
  EXPECT_EQ(done, bytes.size());
  EXPECT_EQ(qvOSTell(h), static_cast<int64_t>(bytes.size()));

  // One full block is staged, the rest waits; nothing is visible yet.
  const std::string staged = Fixture({"block-list", kContainer, "big.mxf"});
  EXPECT_NE(staged.find(R"("committed":[])"), std::string::npos) << staged;
  EXPECT_NE(staged.find(R"("size":62914560)"), std::string::npos) << staged;
  EXPECT_EQ(Fixture({"props", kContainer, "big.mxf"}), R"({"missing":true})");

  EXPECT_EQ(qvOSCloseFile(h), 1);
  const std::string list = Fixture({"block-list", kContainer, "big.mxf"});
  EXPECT_NE(list.find(R"("uncommitted":[])"), std::string::npos) << list;
  // Two blocks: "<prefix>-00000000" of 60 MiB, then "<prefix>-00000001".
  std::vector<std::pair<std::string, uint64_t>> blocks;
  for (size_t at = 0; (at = list.find(R"({"name":")", at)) != std::string::npos;) {
    at += 9;
    const size_t end = list.find('"', at);
    const size_t size_at = list.find(R"("size":)", end) + 7;
    blocks.emplace_back(list.substr(at, end - at), std::stoull(list.substr(size_at)));
  }
  ASSERT_EQ(blocks.size(), 2u) << list;
  EXPECT_EQ(blocks[0].second, kBlock);
  EXPECT_EQ(blocks[1].second, bytes.size() - kBlock);
  // The ids are plain base64 of 25 bytes: no line feed of the encoder.
  EXPECT_EQ(blocks[0].first.size(), 36u) << blocks[0].first;
  EXPECT_EQ(blocks[0].first.find_first_of("\r\n"), std::string::npos);
  const std::string id0 = DecodeId(blocks[0].first), id1 = DecodeId(blocks[1].first);
  ASSERT_EQ(id0.size(), 16u + 1 + 8) << id0;
  EXPECT_EQ(id0.substr(16), "-00000000");
  EXPECT_EQ(id1.substr(0, 16), id0.substr(0, 16));
  EXPECT_EQ(id1.substr(16), "-00000001");

  EXPECT_TRUE(Download("big.mxf") == bytes);
}

TEST_F(AzureFileTest, AFailedBlockIsSentAgainBeforeNewBytesAndNeverTwice) {
  // The container goes away after the open: the first block is refused,
  // and once it is back the caller's retry sends it.
  const std::vector<uint8_t> bytes = Pattern(size_t{kBlock} + 4096, 5);
  const int64_t h = OpenWrite(Path("retry.mxf", Sas("retry.mxf", "cw")));
  ASSERT_NE(h, -1);
  Fixture({"delete-container", kContainer});
  qvtest::DebugCapture capture;
  uint32_t done = 0;
  EXPECT_EQ(qvOSWriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &done, nullptr), 0);
  EXPECT_EQ(done, kBlock);  // a full block taken, kept for the retry
  EXPECT_EQ(qvOSGetLastError(), 3u);
  EXPECT_NE(capture.text().find("Azure PutBlock failed: HTTP 404"), std::string::npos) << capture.text();

  Fixture({"create-container", kContainer});
  ASSERT_EQ(qvOSWriteFile(h, bytes.data() + done, static_cast<uint32_t>(bytes.size()) - done, &done, nullptr), 1);
  EXPECT_EQ(done, 4096u);
  ASSERT_EQ(qv_file::FileRelease(qv_file::RecordOf(h)), 1);
  EXPECT_TRUE(Download("retry.mxf") == bytes);
}

// A writer the service will not take fails at the open, with a last error
// a host can act on: its first block is refused. Nothing is committed.
TEST_F(AzureFileTest, AWriterTheServiceRefusesFailsAtTheOpen) {
  const struct {
    const char* name;
    std::string path;
    uint32_t last_error;
    const char* report;
  } cases[] = {
      {"missing container",
       "azure://" + azurite_.account + "/nothere/out.mxf?" + Fixture({"sas", "nothere", "out.mxf", "cw", "3600"}), 3,
       "HTTP 404"},
      {"read-only SAS", Path("out.mxf", Sas("out.mxf", "r")), 5, "HTTP 403"},
      {"expired SAS", Path("out.mxf", Sas("out.mxf", "cw", -3600)), 5, "HTTP 403"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::DebugCapture capture;
    qvOSSetLastError(0);
    EXPECT_EQ(OpenWrite(c.path), -1);
    EXPECT_EQ(qvOSGetLastError(), c.last_error);
    EXPECT_NE(capture.text().find(std::string("Azure write open refused: ") + c.report), std::string::npos)
        << capture.text();
  }
  EXPECT_EQ(Fixture({"props", kContainer, "out.mxf"}), R"({"missing":true})");
  EXPECT_EQ(Fixture({"props", "nothere", "out.mxf"}), R"({"missing":true})");
}

TEST_F(AzureFileTest, WritesOnlyAppendAndAnUnwrittenWriterCommitsAnEmptyBlob) {
  const int64_t h = OpenWrite(Path("small.mxf", Sas("small.mxf", "cw")));
  ASSERT_NE(h, -1);
  uint32_t done = 0;
  ASSERT_EQ(qvOSWriteFile(h, "0123456789", 10, &done, nullptr), 1);
  // Back to the start: the blob's blocks go in order, so this is refused.
  ASSERT_EQ(qvOSSeek(h, 0), 0);
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSWriteFile(h, "xx", 2, &done, nullptr), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSGetLastError(), 22u);
  ASSERT_EQ(qvOSSeek(h, 10), 10);
  ASSERT_EQ(qvOSWriteFile(h, "ab", 2, &done, nullptr), 1);
  ASSERT_EQ(qv_file::FileRelease(qv_file::RecordOf(h)), 1);
  const std::vector<uint8_t> got = Download("small.mxf");
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789ab");

  const int64_t empty = OpenWrite(Path("empty.mxf", Sas("empty.mxf", "cw")));
  ASSERT_NE(empty, -1);
  ASSERT_EQ(qv_file::FileRelease(qv_file::RecordOf(empty)), 1);
  EXPECT_EQ(Fixture({"props", kContainer, "empty.mxf"}), R"({"size":0})");

  // A read handle takes no writes.
  const int64_t reader = OpenRead(Path("small.mxf", Sas("small.mxf", "r")));
  ASSERT_NE(reader, -1);
  EXPECT_EQ(qvOSWriteFile(reader, "z", 1, &done, nullptr), 0);
  EXPECT_EQ(qvOSGetLastError(), 5u);
  EXPECT_EQ(qvOSCloseFile(reader), 1);
}

// The requests as azurite logged them: every one carries the service
// version (the commit too) and the user agent, and block ids travel
// percent-encoded.
class AzureRequestTest : public AzureFileTest {
 protected:
  bool DebugLog() const override { return true; }
};

TEST_F(AzureRequestTest, EveryRequestCarriesTheVersionAndBlockIdsAreEncoded) {
  const int64_t h = OpenWrite(Path("logged.mxf", Sas("logged.mxf", "cw")));
  ASSERT_NE(h, -1);
  uint32_t done = 0;
  ASSERT_EQ(qvOSWriteFile(h, "payload", 7, &done, nullptr), 1);
  ASSERT_EQ(qv_file::FileRelease(qv_file::RecordOf(h)), 1);

  // azurite writes its log behind the answers: wait (bounded) for the
  // commit's line.
  std::string log;
  for (int i = 0; i < 100 && log.find("comp=blocklist") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<uint8_t> bytes = ReadFile(azurite_.DebugLog());
    log.assign(bytes.begin(), bytes.end());
  }
  std::istringstream in(log);
  std::string line;
  int blocks = 0, lists = 0;
  while (std::getline(in, line)) {
    if (line.find("RequestURL=") == std::string::npos || line.find("logged.mxf") == std::string::npos) continue;
    SCOPED_TRACE(line.substr(0, 400));
    EXPECT_NE(line.find(R"("x-ms-version":"2020-04-08")"), std::string::npos);
    EXPECT_NE(line.find(R"("user-agent":"Kelvane-Azure-Client/1.0")"), std::string::npos);
    if (line.find("comp=blocklist") != std::string::npos) {
      ++lists;
      EXPECT_NE(line.find(R"("content-type":"application/xml")"), std::string::npos);
    } else if (line.find("comp=block&blockid=") != std::string::npos) {
      ++blocks;
      // 25 bytes of id text: base64 ending in "==", sent as %3D%3D.
      EXPECT_NE(line.find("%3D%3D&"), std::string::npos);
    }
  }
  // The writer's block staged at open, and the data's.
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(lists, 1);
  const std::vector<uint8_t> got = Download("logged.mxf");
  EXPECT_EQ(std::string(got.begin(), got.end()), "payload");
}

}  // namespace
