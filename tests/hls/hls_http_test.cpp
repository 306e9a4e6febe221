// Playlists and sources read over HTTPS from nginx: segment names of every
// form resolve against the playlist's address, a network playlist never
// opens a local file, and extraction copies a byte range of a remote file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file/file_env.h"
#include "file/handle_cache.h"
#include "qvutil.h"
#include "servers/harness.h"

namespace {

class HlsOverHttp : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    qvtest::FileEnv::SetUp();
    qvtest::EnsureTestCa();
    web_ = Path("web");
    for (const char* d : {"", "/media", "/media/sub", "/other"}) ASSERT_EQ(mkdir((web_ + d).c_str(), 0755), 0);
  }

  // Segment i holds bytes no other segment has at the same offset.
  std::string Segment(const std::string& rel, int index, size_t size) {
    std::string data(size, '\0');
    for (size_t j = 0; j < size; ++j) data[j] = static_cast<char>((index * 31 + j * 13 + (j >> 9)) & 0xFF);
    Write(web_ + "/" + rel, data);
    return data;
  }

  // Closed HTTP read records wait in the idle-handle cache; give them back
  // before the servers go.
  void TearDown() override {
    qv_file::ReleaseIdleCachedRecordsForTest();
    qvtest::FileEnv::TearDown();
  }

  static std::string ReadAll(int64_t h) {
    std::string out;
    std::vector<char> buf(65536);
    for (int guard = 0; guard < 100000; ++guard) {
      uint32_t n = 0;
      EXPECT_EQ(qvOSReadM3U8(h, buf.data(), static_cast<uint32_t>(buf.size()), &n), 1);
      if (n == 0) break;
      out.append(buf.data(), n);
    }
    return out;
  }

  std::string web_;
};

TEST_F(HlsOverHttp, NamesResolveAgainstThePlaylistAddressAndNeverReachTheDisk) {
  // A local file a hostile playlist might name: its bytes must never appear.
  const std::string local = Path("secret.ts");
  Write(local, std::string(5000, 'S'));
  qvtest::Server nginx = qvtest::StartNginx(true, web_);
  const std::string base = nginx.base_url();
  std::string want = Segment("media/a.ts", 0, 1000);  // relative
  want += Segment("media/sub/b.ts", 1, 70001);        // relative, in a folder
  want += Segment("other/c.ts", 2, 333);              // root-relative
  want += Segment("abs.ts", 3, 4096);                 // absolute address
  Write(web_ + "/media/index.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\na.ts\n#EXTINF:6.0,\nsub/b.ts\n"
        "#EXTINF:6.0,\n/other/c.ts\n#EXTINF:6.0,\n" +
            base + "/abs.ts\n#EXTINF:6.0,\n" + local + "\n#EXT-X-ENDLIST\n");
  const int64_t h = qvOSOpenM3U8((base + "/media/index.m3u8").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h), want);
  EXPECT_EQ(qvOSFileSizeM3U8(h), want.size());
  EXPECT_EQ(qvOSCloseM3U8(h), 0);
}

TEST_F(HlsOverHttp, ExtractionCopiesARangeOfARemoteFile) {
  const std::string data = Segment("media/clip.mxf", 7, 3 * 1024 * 1024 + 17);
  qvtest::Server nginx = qvtest::StartNginx(true, web_);
  const std::string dst = Path("part.bin");
  uint64_t bytes = 0;
  uint32_t per_mille = 0;
  ASSERT_EQ(qvOSExtractFileFast((nginx.base_url() + "/media/clip.mxf").c_str(), dst.c_str(), 0, 1000, 2 * 1024 * 1024,
                                0, &bytes, nullptr, &per_mille),
            1);
  EXPECT_EQ(bytes, 2u * 1024 * 1024);
  EXPECT_EQ(per_mille, 1000u);
  EXPECT_EQ(Read(dst), data.substr(1000, 2 * 1024 * 1024));
  // A missing remote source leaves no destination behind.
  const std::string none = Path("none.bin");
  EXPECT_EQ(qvOSExtractFileFast((nginx.base_url() + "/media/missing.mxf").c_str(), none.c_str(), 0, 0, 10, 0, nullptr,
                                nullptr, nullptr),
            0);
  struct stat st;
  EXPECT_NE(stat(none.c_str(), &st), 0);
}

}  // namespace
