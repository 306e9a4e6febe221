#include "file/path_forms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file/native_path.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

struct SchemeCase {
  const char* path;
  bool curl, file, stream;
};

TEST(PathForms, SchemeTests) {
  const SchemeCase cases[] = {
      {"SRT://host:9000", false, false, true},
      {"srtp://x", false, false, false},
      {"httpx://a", false, false, false},
      {"HTTPS://h/x", true, true, false},
      {"s3://b/k", false, true, false},
      {"glacier://b/k", false, true, false},
      {"gs://b/k", true, true, false},
      {"tamss://h/x", true, true, false},
      {"udp://239.0.0.1:1234", false, false, true},
      {"hlsvod:x", false, false, true},
      {"C:\\x", false, false, false},
      {"/home/u/x", false, false, false},
      {"", false, false, false},
  };
  for (const SchemeCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(qvOSFUseCurl(c.path), c.curl);
    EXPECT_EQ(qvOSIsNetworkFile(c.path), c.file);
    EXPECT_EQ(qvOSIsNetworkStream(c.path), c.stream);
    EXPECT_EQ(qvOSIsNetworkSource(c.path), c.file || c.stream);
  }
  EXPECT_FALSE(qvOSIsNetworkFile(nullptr));
}

TEST(PathForms, FixSeparators) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"file:///C:/a%20b/c.txt", "C:\\a b\\c.txt"},
      {"file:///C%3A/x", "C:\\x"},
      {"file://srv/share/a%20%20b", "\\\\srv\\share\\a  b"},
      {"file:///tmp/a%2Fb", "\\tmp\\a\\b"},         // an empty host is this machine
      {"file:///tmp/x%00.jpg", "\\tmp\\x%00.jpg"},  // no zero byte cuts the path
      {"file:///tmp/100%", "\\tmp\\100%"},
      {"https://h\\a\\b", "https://h/a/b"},
      {"s3://b\\k\\x", "s3://b/k/x"},  // an S3 path by its form
      {"ndi://src\\x", "ndi://src/x"},
      {"C:/dir/f", "C:\\dir\\f"},
      {"/home/u/f", "\\home\\u\\f"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[256];
    std::strcpy(buf, c.in);
    EXPECT_EQ(qvOSFixSeparators(buf), 0);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  char http[] = "a\\b/c";
  qvOSFixHTTPSeparators(http);
  EXPECT_STREQ(http, "a/b/c");
  char fix[] = "a/b\\c";
  EXPECT_EQ(FixPathName(fix), fix);
  EXPECT_STREQ(fix, "a\\b\\c");
  char16_t wide[] = u"a/b\\c/";
  qvOSFixSeparatorsW(wide);
  EXPECT_EQ(std::u16string(wide), u"a\\b\\c\\");
}

TEST(PathForms, LegalizePath) {
  const struct {
    const char* in;
    uint32_t flags;
    const char* out;
  } cases[] = {
      {".a<b>:c", 0, "_a(b)-c"},
      {"C:\\x", 0, "C:\\x"},
      {" a\"b*c?d/e|f", 0, "_a'b c d-e-f"},
      {"a\x01\x1f"
       "b",
       0, "a  b"},
      {"a\\u0b\\x", 0, "aUu0b\\x"},
      {"caf\xc3\xa9", 0, "caf\xc3\xa9"},
      {"caf\xc3\xa9", 1, "caf  "},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    EXPECT_EQ(qvOSLegalizePath(buf, c.flags), 0);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

struct RangeCase {
  const char* path;
  bool ok;
  const char* out;
  uint8_t has_offset, has_length;
  uint64_t offset, length;
};

TEST(PathForms, ParseRangeQuery) {
  const RangeCase cases[] = {
      {"s3://b/k?qvosfileoffset=10&x=1&qvosfilelength=5#f", true, "s3://b/k?x=1#f", 1, 1, 10, 5},
      {"s3://b/k?x=1", true, "s3://b/k?x=1", 0, 0, 0, 0},
      {"a?QVOSFILEOFFSET=7", true, "a", 1, 0, 7, 0},
      {"a?&&qvosfilelength=3&&y&", true, "a?y", 0, 1, 0, 3},
      {"a?x=1&&#frag", true, "a?x=1&&#frag", 0, 0, 0, 0},  // no range: kept whole
      {"a?qvosfileoffset=18446744073709551615", true, "a", 1, 0, UINT64_MAX, 0},
      {"a?qvosfileoffset=18446744073709551616", false, "", 0, 0, 0, 0},
      {"a?qvosfileoffset=100000000000000000000", false, "", 0, 0, 0, 0},  // 21 digits
      {"a?qvosfileoffset=", false, "", 0, 0, 0, 0},
      {"a?qvosfileoffset", false, "", 0, 0, 0, 0},
      {"a?qvosfileoffset=+5", false, "", 0, 0, 0, 0},
      {"a?qvosfileoffset=-5", false, "", 0, 0, 0, 0},
      {"a?qvosfileoffsetx=5", true, "a?qvosfileoffsetx=5", 0, 0, 0, 0},
      {"/local/plain", true, "/local/plain", 0, 0, 0, 0},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.path);
    char out[128];
    FileByteRange r;
    std::memset(&r, 0xAA, sizeof r);
    bool ok = qv_file::ParseRangeQuery(c.path, out, sizeof out, &r);
    ASSERT_EQ(ok, c.ok);
    if (!ok) continue;
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(r.present, c.has_offset | c.has_length);
    EXPECT_EQ(r.has_offset, c.has_offset);
    EXPECT_EQ(r.has_length, c.has_length);
    EXPECT_EQ(r.offset, c.offset);
    EXPECT_EQ(r.length, c.length);
  }
}

TEST(PathForms, ParseRangeQueryBounds) {
  FileByteRange r;
  char out[16];
  EXPECT_FALSE(qv_file::ParseRangeQuery(nullptr, out, sizeof out, &r));
  EXPECT_FALSE(qv_file::ParseRangeQuery("a", out, 0, &r));
  EXPECT_FALSE(qv_file::ParseRangeQuery("a", out, sizeof out, nullptr));
  // "abcd" needs 5 bytes; the kept parameter needs two more than itself.
  EXPECT_FALSE(qv_file::ParseRangeQuery("abcd", out, 4, &r));
  EXPECT_TRUE(qv_file::ParseRangeQuery("abcd", out, 5, &r));
  EXPECT_FALSE(qv_file::ParseRangeQuery("ab?xy&qvosfilelength=1", out, 5, &r));
  // A refusal leaves no half-parsed range behind.
  EXPECT_FALSE(qv_file::ParseRangeQuery("a?qvosfileoffset=1&muchtoolongparameter", out, sizeof out, &r));
  EXPECT_EQ(r.present + r.has_offset + r.offset, 0u);
  EXPECT_TRUE(qv_file::ParseRangeQuery("ab?xy&qvosfilelength=1", out, 6, &r));
  EXPECT_STREQ(out, "ab?xy");
}

TEST(PathForms, RedirectWithoutConfigurationChangesNothing) {
  char out[64];
  EXPECT_EQ(qv_file::PathRedirect("D:\\Media\\x", out), 10u);
  EXPECT_STREQ(out, "D:\\Media\\x");
  EXPECT_EQ(qv_file::PathRedirect("D:\\Media\\x", nullptr), 10u);
}

TEST(PathForms, RedirectRules) {
  qv_file::SetRedirectionForTest("D:\\Media", "\\\\server\\media");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"d:\\media\\clip.mov", "\\\\server\\media\\clip.mov"},
      {"D:\\MEDIA", "\\\\server\\media"},
      {"D:\\Media/x", "\\\\server\\media/x"},
      {"E:\\clip.mov", "E:\\clip.mov"},
      {"D:\\MediaOld\\x", "D:\\MediaOld\\x"},  // not a component boundary
      {"D:\\Med", "D:\\Med"},
  };
  for (const auto& c : cases) {
    char out[qv_file::kPathSize];
    size_t n = qv_file::PathRedirect(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(n, std::strlen(c.out));
    EXPECT_GE(qv_file::PathRedirect(c.in, nullptr), n);
  }
  // A result that would not fit the 4096-byte buffer is refused as every
  // path too long for the file layer is: last error 206.
  std::string longer = "D:\\Media\\" + std::string(4084, 'x');  // 4093 bytes, 4099 redirected
  char out[qv_file::kPathSize];
  plat::SetLastError(0);
  EXPECT_EQ(qv_file::PathRedirect(longer.c_str(), out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(plat::GetLastError(), 206u);
  std::string too_long(4096, 'y');
  EXPECT_EQ(qv_file::PathRedirect(too_long.c_str(), out), 0u);
}

TEST(PathForms, RedirectNeedsBothStrings) {
  qv_file::SetRedirectionForTest("D:\\Media", nullptr);
  char out[64];
  qv_file::PathRedirect("D:\\Media\\x", out);
  EXPECT_STREQ(out, "D:\\Media\\x");
  qv_file::SetRedirectionForTest("", "/x");
  qv_file::PathRedirect("D:\\Media\\x", out);
  EXPECT_STREQ(out, "D:\\Media\\x");
}

TEST(PathForms, NativePath) {
  const struct {
    const char* in;
    bool ok;
    const char* out;
    uint32_t error;
  } cases[] = {
      {"/home/u/a\\b", true, "/home/u/a/b", 0},
      {"rel\\x.txt", true, "rel/x.txt", 0},
      {"\\\\?\\/tmp/x", true, "/tmp/x", 0},
      {"/tmp/caf\xc3\xa9", true, "/tmp/caf\xc3\xa9", 0},
      {"C:\\x", false, "", 3},
      {"c:rel", false, "", 3},
      {"\\\\?\\C:\\x", false, "", 3},
      {"\\\\server\\share\\x", false, "", 53},
      {"//server/share", false, "", 53},
      {"\\\\?\\UNC\\server\\share", false, "", 53},
      {"s3://bucket/key", false, "", 123},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    plat::SetLastError(0);
    EXPECT_EQ(qv_file::ToNativePath(c.in, out, sizeof out), c.ok);
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(plat::GetLastError(), c.error);
  }
  char small[4];
  EXPECT_FALSE(qv_file::ToNativePath("/tmp/x", small, sizeof small));
  EXPECT_EQ(plat::GetLastError(), 206u);
}

}  // namespace
