#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

std::vector<unsigned char> MixedData(size_t n, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; i++) {
    switch ((i / 4096) % 3) {
      case 0:
        v[i] = static_cast<unsigned char>(rng());
        break;  // incompressible
      case 1:
        v[i] = static_cast<unsigned char>("video "[i % 6]);
        break;  // text-like
      default:
        v[i] = 0;
        break;
    }
  }
  return v;
}

std::vector<unsigned char> Compressed(const std::vector<unsigned char>& src) {
  std::vector<unsigned char> out(qvOSCalcCompressedLen(static_cast<int32_t>(src.size())));
  const unsigned char empty = 0;
  int64_t n = qvOSCompress(src.empty() ? &empty : src.data(), src.size(), out.data(), out.size());
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

// gzip data made by the gzip program, not by our zlib calls.
std::vector<unsigned char> GzipWithTool(const std::vector<unsigned char>& src) {
  char in_path[] = "/tmp/qvgzXXXXXX";
  int fd = mkstemp(in_path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, src.data(), src.size()), static_cast<ssize_t>(src.size()));
  close(fd);
  std::string cmd = std::string("gzip -c -9 ") + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<unsigned char> out;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  EXPECT_EQ(pclose(p), 0);
  unlink(in_path);
  return out;
}

TEST(Compress, RoundTripAcrossSizesAndDestinationCapacities) {
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{100}, size_t{0x1FFFFF}, size_t{0x200000}, size_t{0x200001}, size_t{5 << 20}}) {
    const auto src = MixedData(size);
    const auto packed = Compressed(src);
    // An exact-size destination, and one with room to spare.
    for (size_t extra : {size_t{0}, size_t{3 << 20}}) {
      std::vector<unsigned char> back(size + extra + (size + extra == 0 ? 1 : 0));
      int64_t n = qvOSUncompress(packed.data(), packed.size(), back.data(), size + extra);
      ASSERT_EQ(n, static_cast<int64_t>(size)) << "size " << size << " extra " << extra;
      EXPECT_TRUE(std::equal(src.begin(), src.end(), back.begin()));
    }
  }
}

TEST(Compress, GzipInputFromTheGzipTool) {
  const auto src = MixedData(3 << 20, 11);
  const auto gz = GzipWithTool(src);
  ASSERT_GT(gz.size(), 18u);
  ASSERT_EQ(gz[0], 0x1f);
  std::vector<unsigned char> back(src.size());
  ASSERT_EQ(qvOSUncompress(gz.data(), gz.size(), back.data(), back.size()), static_cast<int64_t>(src.size()));
  EXPECT_EQ(back, src);
}

TEST(Compress, FailuresAreReportedAsErrors) {
  const auto src = MixedData(1 << 20);
  const auto packed = Compressed(src);
  std::vector<unsigned char> back(src.size() + 100);

  // A truncated stream is an error, never a short success.
  for (size_t cut : {packed.size() - 1, packed.size() - 4, packed.size() / 2, size_t{10}}) {
    int64_t n = qvOSUncompress(packed.data(), cut, back.data(), back.size());
    EXPECT_LT(n, 0) << "cut at " << cut;
  }
  // A destination one byte short.
  EXPECT_EQ(qvOSUncompress(packed.data(), packed.size(), back.data(), src.size() - 1), -4);
  // Neither zlib nor gzip.
  const char junk[] = "this is not a compressed stream at all";
  EXPECT_EQ(qvOSUncompress(junk, sizeof junk, back.data(), back.size()), -3);
  // Bad arguments.
  EXPECT_EQ(qvOSUncompress(nullptr, 10, back.data(), back.size()), -1);
  EXPECT_EQ(qvOSUncompress(packed.data(), packed.size(), nullptr, back.size()), -1);
  EXPECT_EQ(qvOSUncompress(packed.data(), 0x100000000ull, back.data(), back.size()), -1);

  std::vector<unsigned char> small(16);
  EXPECT_EQ(qvOSCompress(src.data(), src.size(), small.data(), small.size()), -1);
  EXPECT_EQ(qvOSCompress(nullptr, 1, small.data(), small.size()), -1);
  EXPECT_EQ(qvOSCompress(src.data(), 0x100000000ull, small.data(), small.size()), -1);
}

TEST(Compress, CompressedLengthBound) {
  EXPECT_EQ(qvOSCalcCompressedLen(static_cast<int32_t>(0x80000000u)), 0u);
  EXPECT_EQ(qvOSCalcCompressedLen(-1), 0u);
  EXPECT_EQ(qvOSCalcCompressedLen(1000), compressBound(1000));
  EXPECT_EQ(qvOSCalcCompressedLen(0x7FFFFFFF), compressBound(0x7FFFFFFF));
  // The output is zlib format: zlib's own uncompress reads it.
  const auto src = MixedData(70000);
  const auto packed = Compressed(src);
  std::vector<unsigned char> back(src.size());
  uLongf len = back.size();
  ASSERT_EQ(uncompress(back.data(), &len, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(back, src);
}

}  // namespace
