// HLS playlists and JSON manifests over local segments, read as one file
// and compared with `cat` of the segments.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "file/file_env.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

// Writes segments and a playlist or manifest into the fixture's folder, reads them back through
// the M3U8 calls as one stream, and checks the bytes against a separate join of the same segments.
// The expected bytes mostly come from another program, so a mistake in the reader can't hide in
// its own answer. Segments differ in their byte patterns, which makes a swapped, skipped or
// repeated one show up as a mismatch. ReadAll starts wherever the handle stands, so a test can
// read, let a manifest grow, and read on with the same handle.
class HlsFile : public qvtest::FileEnv {
 protected:
  // Segment i holds bytes no other segment has at the same offset.
  std::string MakeSegment(const std::string& rel, int index, size_t size) {
    std::string data(size, '\0');
    // 53 is odd, so two indexes give the same byte at one offset only if they differ by a multiple
    // of 256; the tests stay below 200. j * 7 alone would repeat every 256 bytes, and j >> 8
    // shifts each such block by one: for index 0, offset 0 holds 0 and offset 256 holds 1.
    for (size_t j = 0; j < size; ++j) data[j] = static_cast<char>((index * 53 + j * 7 + (j >> 8)) & 0xFF);
    Write(Path(rel), data);
    return Path(rel);
  }

  // The segments joined by cat(1).
  static std::string Cat(const std::vector<std::string>& paths) {
    std::string cmd = "cat";
    // The quotes keep the shell from splitting or expanding a path, so a path must not contain a
    // single quote.
    for (const std::string& p : paths) cmd += " '" + p + "'";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // cat exits with an error when it can't read a file, so a missing segment fails here and
    // doesn't just shorten the expected bytes.
    EXPECT_EQ(pclose(f), 0);
    return out;
  }

  // Reads until the end (or limit bytes) in chunks of the given size.
  static std::string ReadAll(int64_t h, uint32_t chunk, size_t limit = SIZE_MAX) {
    std::string out;
    std::vector<char> buf(chunk);
    // The guard ends a reader that never reports its end. Chunks of one byte need a round per
    // byte, hence the high bound.
    for (int guard = 0; guard < 10000000 && out.size() < limit; ++guard) {
      uint32_t n = 0;
      // The last request shrinks to what the limit leaves: with chunk 100 and limit 257 the calls
      // ask for 100, 100 and 57, so the handle never moves past the limit.
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(chunk, limit - out.size()));
      EXPECT_EQ(qvOSReadM3U8(h, buf.data(), want, &n), 1);
      if (n == 0) break;
      out.append(buf.data(), n);
    }
    return out;
  }

  // Replaces the file at once, as a live packager does.
  void WriteAtomic(const std::string& path, const std::string& text) {
    Write(path + ".tmp", text);
    // The temporary file lies in the same folder, so rename swaps it in as one step and a reader
    // sees either the old text or the whole new one.
    ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
  }

  // The count includes "." and ".." and the descriptor opendir itself holds. That surplus is the
  // same on each call, so compare two results and don't take one as an exact number.
  static size_t OpenDescriptors() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
  }
};

TEST_F(HlsFile, PlaylistNamesOfEveryFormReadAsOneFile) {
  ASSERT_EQ(mkdir(Path("list").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("list/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("other").c_str(), 0755), 0);
  // A folder name well past the old 100-byte line buffer.
  const std::string deep = "list/" + std::string(180, 'd');
  ASSERT_EQ(mkdir(Path(deep).c_str(), 0755), 0);
  // The order must match the playlist below, because Cat joins the files in this order. The
  // one-byte segment puts two boundaries next to each other.
  std::vector<std::string> segs = {
      MakeSegment("list/a.ts", 0, 1000), MakeSegment("list/sub/b.ts", 1, 1), MakeSegment("other/c.ts", 2, 70001),
      MakeSegment("abs.ts", 3, 4096),    MakeSegment("rootrel.ts", 4, 333),  MakeSegment(deep + "/e.ts", 5, 12345),
  };
  std::string backslashed = Path("rootrel.ts");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  const std::string playlist = Path("list/index.m3u8");
  Write(playlist,
        "#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n\r\n#EXTINF:6.0,\r\na.ts\r\n#EXTINF:6.0,\nsub/b.ts\n\n"
        "#EXTINF:6.0,\n../other/c.ts\n#EXTINF:6.0,\n" +
            Path("abs.ts") + "\n#EXTINF:6.0,\n" + backslashed + "\n#EXTINF:6.0,\n" + std::string(180, 'd') +
            "/e.ts\n#EXT-X-ENDLIST\n");
  const std::string want = Cat(segs);
  // The sizes run from single bytes to a buffer larger than the whole 87776 bytes. Each size gets
  // a fresh handle, so reading starts at 0 again.
  for (uint32_t chunk : {1u, 7u, 4096u, 1u << 20}) {
    int64_t h = qvOSOpenM3U8(playlist.c_str());
    ASSERT_NE(h, -1);
    EXPECT_EQ(qvOSFileSizeM3U8(h), want.size());
    EXPECT_EQ(ReadAll(h, chunk), want) << "chunk " << chunk;
    EXPECT_EQ(qvOSTellM3U8(h), want.size());
    EXPECT_EQ(qvOSCloseM3U8(h), 0);
  }
}

TEST_F(HlsFile, ByteRangesOfOneFileKeepFileOffsetApartFromVirtualStart) {
  const std::string media = MakeSegment("all.ts", 9, 10000);
  const std::string bytes = Read(media);
  Write(Path("ranges.m3u8"),
        "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:0100@0200\nall.ts\n"  // decimal: 100 bytes from 200
        "#EXTINF:2,\n#EXT-X-BYTERANGE:1000\nall.ts\n"                // 1000 bytes from 300
        "#EXTINF:2,\n#EXT-X-BYTERANGE:50@0\nall.ts\n"
        "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@9000\nall.ts\n");
  const std::string want = bytes.substr(200, 100) + bytes.substr(300, 1000) + bytes.substr(0, 50) + bytes.substr(9000);
  int64_t h = qvOSOpenM3U8(Path("ranges.m3u8").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSFileSizeM3U8(h), want.size());
  // 333 doesn't line up with the ranges, which end at 100, 1100, 1150 and 2150 in the joined
  // stream, so reads run over their borders.
  EXPECT_EQ(ReadAll(h, 333), want);
  // Back into the middle of the second range.
  EXPECT_EQ(qvOSSeekM3U8(h, 150), 150u);
  char buf[60];
  uint32_t n = 0;
  ASSERT_EQ(qvOSReadM3U8(h, buf, sizeof buf, &n), 1);
  ASSERT_EQ(n, sizeof buf);
  EXPECT_EQ(std::string(buf, n), want.substr(150, sizeof buf));
  qvOSCloseM3U8(h);
}

TEST_F(HlsFile, SeekTimeAndLength) {
  std::string text = "#EXTM3U\n";
  std::vector<std::string> segs;
  for (int i = 0; i < 10; ++i) {
    segs.push_back(MakeSegment("s" + std::to_string(i) + ".ts", i, 100 + static_cast<size_t>(i)));
    text += "#EXTINF:6,\ns" + std::to_string(i) + ".ts\n";
  }
  Write(Path("t.m3u8"), text);
  const std::string all = Cat(segs);
  int64_t h = qvOSOpenM3U8(Path("t.m3u8").c_str());
  ASSERT_NE(h, -1);
  // Ten segments of 6 s make 60 s, and 60 * 30000 / 1001 is 1798.2, cut to 1798.
  EXPECT_EQ(qvOSLengthM3U8(h, 30000, 1001), 1798u);
  // A zero divisor has to give 0, not a division error.
  EXPECT_EQ(qvOSLengthM3U8(h, 1, 0), 0u);
  double offset = -1;
  // 13.5 s lies 1.5 s into the third segment, which starts at 100 + 101.
  EXPECT_EQ(qvOSFindNearestM3U8(h, 13.5, &offset), 201u);
  EXPECT_DOUBLE_EQ(offset, 1.5);
  EXPECT_EQ(qvOSTellM3U8(h), 201u);
  // 999 s lies beyond the 60 s of the list, and the answer is the position the handle already had.
  EXPECT_EQ(qvOSFindNearestM3U8(h, 999, &offset), 201u);
  // One read across a boundary.
  qvOSSeekM3U8(h, 95);
  char buf[20];
  uint32_t n = 0;
  // The first segment has 100 bytes, so this takes its last 5 and the first 15 of the second.
  ASSERT_EQ(qvOSReadM3U8(h, buf, sizeof buf, &n), 1);
  ASSERT_EQ(n, 20u);
  EXPECT_EQ(std::string(buf, n), all.substr(95, 20));
  // At and past the end: success with nothing.
  for (uint64_t pos : {static_cast<uint64_t>(all.size()), static_cast<uint64_t>(all.size()) + 5}) {
    qvOSSeekM3U8(h, pos);
    // A value other than 0 shows that the read itself sets the count at the end.
    n = 7;
    EXPECT_EQ(qvOSReadM3U8(h, buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 0u);
  }
  qvOSCloseM3U8(h);
}

TEST_F(HlsFile, BadArgumentsAndRefusedLists) {
  char buf[4];
  uint32_t n = 0;
  // Clearing the error first keeps a value left by an earlier call from passing the check.
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSReadM3U8(-1, buf, 4, &n), 0);
  EXPECT_EQ(qvOSGetLastError(), 22u);
  EXPECT_EQ(qvOSReadM3U8(0, buf, 4, &n), 0);
  EXPECT_EQ(qvOSSeekM3U8(-1, 5), 0u);
  EXPECT_EQ(qvOSTellM3U8(0), 0u);
  EXPECT_EQ(qvOSFileSizeM3U8(-1), 0u);
  EXPECT_EQ(qvOSLengthM3U8(0, 1, 1), 0u);
  EXPECT_EQ(qvOSCloseM3U8(-1), 0);
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSOpenM3U8(""), -1);
  EXPECT_EQ(qvOSGetLastError(), 22u);
  EXPECT_EQ(qvOSOpenM3U8(nullptr), -1);

  MakeSegment("a.ts", 0, 10);
  // Each of these leaves nothing to read: no header, no segment that opens, no name after the tag,
  // no array at the top, only an s3 entry, or no text. A list where just some segments fail still
  // opens, as gap.m3u8 shows further down.
  const struct {
    const char* name;
    const char* text;
  } refused[] = {
      {"nohdr.m3u8", "#EXTINF:1,\na.ts\n"},
      {"missing.m3u8", "#EXTM3U\n#EXTINF:1,\nnot-there.ts\n"},
      {"noname.m3u8", "#EXTM3U\n#EXTINF:1,\n"},
      {"object.json", "{\"url\": \"a.ts\"}"},
      {"s3only.json", "[{\"url\": \"s3://bucket/a.ts\"}]"},
      {"empty.json", ""},
  };
  for (const auto& r : refused) {
    Write(Path(r.name), r.text);
    EXPECT_EQ(qvOSOpenM3U8(Path(r.name).c_str()), -1) << r.name;
  }

  // Above the cap: refused before anything is read.
  const std::string big = Path("big.json");
  FILE* f = std::fopen(big.c_str(), "w");
  // ftruncate sets the size to one byte over 16 MiB without writing any data, so the test stays
  // quick.
  ASSERT_EQ(ftruncate(fileno(f), (16 << 20) + 1), 0);
  std::fclose(f);
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSOpenM3U8(big.c_str()), -1);
  EXPECT_EQ(qvOSGetLastError(), 27u);

  // The comma operator writes the file before its path is passed to the open.
  int64_t h = qvOSOpenM3U8((Write(Path("ok.m3u8"), "#EXTM3U\n#EXTINF:1,\na.ts\n"), Path("ok.m3u8")).c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSReadM3U8(h, nullptr, 4, &n), 0);
  EXPECT_EQ(qvOSReadM3U8(h, buf, 4, nullptr), 0);
  // A null buffer is accepted when no bytes are asked for, unlike the 4-byte request above.
  EXPECT_EQ(qvOSReadM3U8(h, nullptr, 0, &n), 1);
  qvOSCloseM3U8(h);
}

TEST_F(HlsFile, FailedSegmentsAreReportedAndLeftOut) {
  qvtest::DebugCapture capture;
  std::vector<std::string> segs = {MakeSegment("a.ts", 0, 500), MakeSegment("c.ts", 2, 700)};
  Write(Path("gap.m3u8"), "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\ngone.ts\n#EXTINF:1,\nc.ts\n");
  int64_t h = qvOSOpenM3U8(Path("gap.m3u8").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h, 4096), Cat(segs));
  qvOSCloseM3U8(h);
  EXPECT_NE(capture.text().find("gone.ts"), std::string::npos) << capture.text();

  // A segment cut short after the open: the bytes it still has are
  // delivered, then the read fails instead of spinning on it.
  h = qvOSOpenM3U8(Path("gap.m3u8").c_str());
  ASSERT_NE(h, -1);
  ASSERT_EQ(truncate(Path("c.ts").c_str(), 50), 0);
  // The second open meets gone.ts again; clearing drops what was captured so far, so the last
  // check looks at the cut segment alone.
  capture.clear();
  std::vector<char> buf(2000);
  uint32_t n = 0;
  qvOSSeekM3U8(h, 400);
  ASSERT_EQ(qvOSReadM3U8(h, buf.data(), 2000, &n), 1);
  EXPECT_EQ(n, 150u);
  // The seek to 400 leaves 100 bytes of a.ts, and c.ts still has 50, so 150 bytes arrive and the
  // position stops at 550, not at the listed 1200.
  EXPECT_EQ(qvOSTellM3U8(h), 550u);
  EXPECT_EQ(qvOSReadM3U8(h, buf.data(), 2000, &n), 0);
  EXPECT_EQ(n, 0u);
  qvOSCloseM3U8(h);
  EXPECT_NE(capture.text().find("c.ts> ended at 50 of 700"), std::string::npos) << capture.text();
}

TEST_F(HlsFile, OnlyAWindowOfSegmentsStaysOpen) {
  std::string text = "#EXTM3U\n";
  std::vector<std::string> segs;
  for (int i = 0; i < 120; ++i) {
    segs.push_back(MakeSegment("w" + std::to_string(i) + ".ts", i, 257));
    text += "#EXTINF:1,\nw" + std::to_string(i) + ".ts\n";
  }
  Write(Path("w.m3u8"), text);
  // Taken before the open, so the list's own descriptors count against the window.
  const size_t before = OpenDescriptors();
  int64_t h = qvOSOpenM3U8(Path("w.m3u8").c_str());
  ASSERT_NE(h, -1);
  std::string got;
  size_t most = 0;
  for (int i = 0; i < 120; ++i) {
    // Stopping after each 257-byte segment allows a descriptor count at every step of the walk,
    // not just at its end.
    got += ReadAll(h, 100, 257);
    most = std::max(most, OpenDescriptors());
  }
  EXPECT_EQ(got, Cat(segs));
  EXPECT_LE(most, before + 16);
  qvOSCloseM3U8(h);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Under a descriptor limit far below the segment count the whole playlist
// still reads.
TEST_F(HlsFile, ReadsUnderATightDescriptorLimit) {
  std::string text = "#EXTM3U\n";
  std::vector<std::string> segs;
  for (int i = 0; i < 150; ++i) {
    segs.push_back(MakeSegment("r" + std::to_string(i) + ".ts", i, 100));
    text += "#EXTINF:1,\nr" + std::to_string(i) + ".ts\n";
  }
  Write(Path("r.m3u8"), text);
  // Cat needs descriptors for its pipe and its files, so it runs before the limit drops.
  const std::string want = Cat(segs);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  // Only the soft limit changes; the hard limit stays, so the process may raise the soft one
  // again.
  tight.rlim_cur = OpenDescriptors() + 32;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int64_t h = qvOSOpenM3U8(Path("r.m3u8").c_str());
  // A failed open is only noted here. An ASSERT would return at once and leave the tight limit in
  // force for later tests.
  std::string got = h == -1 ? std::string() : ReadAll(h, 64);
  if (h != -1) qvOSCloseM3U8(h);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(got, want);
}

// ---- JSON manifests ----

std::string Entry(const std::string& url, int start, int length) {
  // Entry("a.ts", 4, 2) gives the range "[4:0_6:0)". The url goes in as it is, so the caller does
  // any JSON escaping.
  return "{\"timerange\": \"[" + std::to_string(start) + ":0_" + std::to_string(start + length) + ":0)\", \"url\": \"" +
         url + "\"}";
}

TEST_F(HlsFile, ManifestSegmentsOpenedInTheBackground) {
  std::vector<std::string> segs;
  std::string text = "[";
  for (int i = 0; i < 200; ++i) {
    segs.push_back(MakeSegment("m" + std::to_string(i) + ".ts", i, 1000 + static_cast<size_t>(i) * 13));
    if (i) text += ",";
    // Escaped slashes decode; the first name is relative to the manifest.
    text += Entry(i == 0 ? "m0.ts" : Path("m" + std::to_string(i) + ".ts"), i * 2, 2);
    // The s3 entry sits between two readable ones and must add neither bytes nor time to the
    // totals checked below.
    if (i == 100) text += ",{\"url\": \"s3://bucket/skip.ts\"}";
  }
  text += "]";
  // The search resumes two characters on, past the inserted backslash and the slash itself;
  // resuming sooner would find the same slash forever.
  for (size_t p = text.find('/'); p != std::string::npos; p = text.find('/', p + 2)) text.replace(p, 1, "\\/");
  Write(Path("list.json"), text);
  const std::string want = Cat(segs);
  int64_t h = qvOSOpenM3U8(Path("list.json").c_str());
  ASSERT_NE(h, -1);
  // Reading right away races the opener; the bytes must still come in order.
  EXPECT_EQ(ReadAll(h, 3000, want.size()), want);
  EXPECT_EQ(qvOSFileSizeM3U8(h), want.size());
  EXPECT_EQ(qvOSLengthM3U8(h, 1, 1), 400u);
  double off = 0;
  // Segment 1 covers seconds 2 to 4 and starts after the 1000 bytes of segment 0, so 3.5 s is 1.5
  // s into it.
  EXPECT_EQ(qvOSFindNearestM3U8(h, 3.5, &off), 1000u);
  EXPECT_DOUBLE_EQ(off, 1.5);
  qvOSCloseM3U8(h);
}

TEST_F(HlsFile, ManifestFollowedWhileTheTestAppends) {
  std::vector<std::string> segs;
  // The sizes 3000 to 3004 add up to 15010, the total the loop below waits for.
  for (int i = 0; i < 5; ++i) segs.push_back(MakeSegment("live" + std::to_string(i) + ".ts", i, 3000 + i));
  const std::string manifest = Path("live.json");
  // Zero-length timeranges: the follower looks again after one second.
  auto body = [&](int n) {
    std::string t = "[";
    for (int i = 0; i < n; ++i) t += (i ? "," : "") + Entry("live" + std::to_string(i) + ".ts", i, 0);
    return t + "]";
  };
  WriteAtomic(manifest, body(2));
  int64_t h = qvOSOpenM3U8(manifest.c_str());
  ASSERT_NE(h, -1);
  // A host reads until a read brings no bytes: it gets every byte listed,
  // and the read at the end answers 1 at once, while the follower goes on.
  std::string got = ReadAll(h, 1024);
  EXPECT_EQ(got, Cat({segs[0], segs[1]}));
  EXPECT_EQ(qvOSTellM3U8(h), got.size());
  WriteAtomic(manifest, body(3));
  // The last two entries come later than the third, so the follower has to pick up growth more
  // than once.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    WriteAtomic(manifest, body(5));
  });
  // It asks again from time to time and finds the file grown.
  for (int guard = 0; guard < 2000 && got.size() < 15010; ++guard) {
    got += ReadAll(h, 1024);
    if (got.size() < 15010) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Joining comes before anything that could leave the test, as destroying a thread that is still
  // joinable ends the program.
  writer.join();
  EXPECT_EQ(got, Cat(segs));
  EXPECT_EQ(qvOSFileSizeM3U8(h), got.size());
  qvOSCloseM3U8(h);
}

TEST_F(HlsFile, CloseReturnsWhileTheFollowerSleeps) {
  MakeSegment("slow.ts", 0, 100);
  // A 25-second segment: the follower's next look is 26 s away.
  Write(Path("slow.json"), "[" + Entry("slow.ts", 0, 25) + "]");
  int64_t h = qvOSOpenM3U8(Path("slow.json").c_str());
  ASSERT_NE(h, -1);
  std::string got = ReadAll(h, 64, 100);
  EXPECT_EQ(got.size(), 100u);
  // Gives the follower time to take up the segment and go to sleep, so the close meets it there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qvOSCloseM3U8(h), 0);
  // The bound lies well below the 26 s sleep, so a close that waits it out fails, while a slow
  // machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(HlsFile, ManifestWithFailingEntries) {
  qvtest::DebugCapture capture;
  std::vector<std::string> segs = {MakeSegment("f0.ts", 0, 100), MakeSegment("f2.ts", 2, 200)};
  Write(Path("f.json"), "[" + Entry("f0.ts", 0, 1) + "," + Entry("f1-missing.ts", 1, 1) + "," + Entry("f2.ts", 2, 1) +
                            "," + Entry("f3-missing.ts", 3, 1) + "," + Entry("f4-missing.ts", 4, 1) + "]");
  int64_t h = qvOSOpenM3U8(Path("f.json").c_str());
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h, 1000, 300), Cat(segs));
  // The read at the end answers the end once the failing entries are left
  // out, however soon it comes.
  char byte = 0;
  uint32_t n = 7;
  EXPECT_EQ(qvOSReadM3U8(h, &byte, 1, &n), 1);
  EXPECT_EQ(n, 0u);
  // The second plain failure ends the walk; everything was reported.
  for (int guard = 0; guard < 1000 && capture.text().find("f3-missing") == std::string::npos; ++guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  qvOSCloseM3U8(h);
  const std::string log = capture.text();
  EXPECT_NE(log.find("f1-missing.ts"), std::string::npos) << log;
  // f1 is the first failure and f3 the second, so the walk may stop before f4, which is why f4
  // isn't looked for.
  EXPECT_NE(log.find("f3-missing.ts"), std::string::npos) << log;
}

TEST_F(HlsFile, PresignedAddressesAreRedactedInReports) {
  qvtest::DebugCapture capture;
  MakeSegment("p0.ts", 0, 10);
  Write(Path("p.json"),
        "[" + Entry("p0.ts", 0, 1) + "," +
            Entry("https:\\/\\/127.0.0.1:9\\/p1.ts?X-Amz-Credential=AKIDSECRET&X-Amz-Signature=deadbeef", 1, 1) + "]");
  int64_t h = qvOSOpenM3U8(Path("p.json").c_str());
  ASSERT_NE(h, -1);
  // The second entry fails in the background after the open has returned, so the test polls for
  // its report for about 10 s at most.
  for (int guard = 0; guard < 1000 && capture.text().find("p1.ts") == std::string::npos; ++guard)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  qvOSCloseM3U8(h);
  const std::string log = capture.text();
  EXPECT_NE(log.find("p1.ts"), std::string::npos) << log;
  // The file name stays in the report so the failing segment can be found, but the signature from
  // the query must not.
  EXPECT_EQ(log.find("deadbeef"), std::string::npos) << log;
}

}  // namespace
