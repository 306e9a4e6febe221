// The playlist, manifest and timerange parsers and name resolution, without
// files.
#include "file/hls_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qv_hls::ManifestEntry;
using qv_hls::PlaylistResult;

// RFC 3986 section 5.4: the normal and abnormal examples against its base.
TEST(HlsResolve, Rfc3986Examples) {
  // The base has a path, a parameter and a query, so the cases show how much of each survives. "g"
  // replaces everything after the last slash, "?y" keeps d;p, and "#s" keeps the query too.
  const char* base = "http://a/b/c/d;p?q";
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv_hls::ResolveReference(base, c.ref), c.want) << c.ref;
}

// Segment names of a playlist read over HTTP(S): resolved against its
// address, and never a local file.
TEST(HlsResolve, NetworkListNamesNetworkObjectsOnly) {
  // The token belongs to the playlist alone: none of the expected names below inherits the query.
  const qv_hls::NameBase base = qv_hls::MakeNameBase("https://cdn.example/live/x/index.m3u8?token=1");
  ASSERT_TRUE(base.network);
  const struct {
    const char* name;
    const char* want;  // null: refused
  } cases[] = {
      {"seg1.ts", "https://cdn.example/live/x/seg1.ts"},
      {"hd/seg1.ts?v=2", "https://cdn.example/live/x/hd/seg1.ts?v=2"},
      {"../y/seg1.ts", "https://cdn.example/live/y/seg1.ts"},
      {"/root/seg1.ts", "https://cdn.example/root/seg1.ts"},
      {"//other.example/seg1.ts", "https://other.example/seg1.ts"},
      {"http://plain.example/a.ts", "http://plain.example/a.ts"},
      {"/etc/passwd", "https://cdn.example/etc/passwd"},
      {"file:///etc/passwd", nullptr},
      {"mem://x", nullptr},
      {"C:\\media\\a.ts", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    const bool ok = qv_hls::ResolveSegmentName(base, c.name, &out);
    // The refused names are those with another scheme, a drive letter or no text. "/etc/passwd" is
    // not among them, because against a network base it is just a path on the server.
    if (c.want == nullptr) {
      EXPECT_FALSE(ok) << c.name << " -> " << out;
    } else {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
  std::string out;
  // The explicit length keeps the zero byte in the name. Code that takes C strings would see only
  // "a", a different name from the one checked, so it is refused.
  EXPECT_FALSE(qv_hls::ResolveSegmentName(base, std::string("a\0b", 3), &out));
}

TEST(HlsResolve, LocalListNames) {
  // Local names are joined as text to the list's folder. The ".." stays in place, since removing
  // it could name a different file when the folder is a link. Rooted names, drive names and web
  // addresses pass unchanged.
  const qv_hls::NameBase base = qv_hls::MakeNameBase("/data/show/index.m3u8");
  ASSERT_FALSE(base.network);
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"seg1.ts", "/data/show/seg1.ts"},
      {"sub/seg1.ts", "/data/show/sub/seg1.ts"},
      {"../other/seg1.ts", "/data/show/../other/seg1.ts"},
      {"/abs/seg1.ts", "/abs/seg1.ts"},
      {"\\root\\seg1.ts", "\\root\\seg1.ts"},
      {"D:\\media\\seg1.ts", "D:\\media\\seg1.ts"},
      {"https://cdn.example/a.ts", "https://cdn.example/a.ts"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(qv_hls::ResolveSegmentName(base, c.name, &out)) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
  std::string out;
  // A list name without a folder adds nothing in front, so the segment stays relative to the
  // working directory.
  EXPECT_TRUE(qv_hls::ResolveSegmentName(qv_hls::MakeNameBase("index.m3u8"), "a.ts", &out));
  EXPECT_EQ(out, "a.ts");
}

TEST(HlsPlaylist, SegmentsDurationsAndRanges) {
  // Long enough to show that a name isn't cut to a fixed line buffer.
  const std::string long_name(5000, 'n');
  const std::string text =
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:4\r\n"
      "\r\n"
      "#EXTINF:6.5,first\r\n"
      "a.ts\r\n"
      "#EXTINF:4,\n"
      "#EXT-X-BYTERANGE:0100@0200\n"
      "\n"
      "big.ts\n"
      "#EXTINF:4,\n"
      "#EXT-X-BYTERANGE:50\n"  // continues the previous range of big.ts
      "big.ts\n"
      "#EXTINF:4,\n"
      "#EXT-X-BYTERANGE:50\n"  // no previous range of this file: from 0
      "other.ts\n"
      "#EXTINF:2,\n" +
      long_name +
      "\n"
      "#EXTINF:3,\n"
      "#EXT-X-BYTERANGE:0x10@0\n"  // not decimal: left out
      "hex.ts\n"
      "#EXTINF:3,\n"
      "#EXT-X-BYTERANGE:0@5\n"  // empty: left out
      "zero.ts\n"
      "orphan.ts\n"    // no #EXTINF
      "#EXTINF:9,\n";  // ends before its name
  PlaylistResult r;
  ASSERT_TRUE(qv_hls::ParsePlaylist(text, &r));
  // Eight #EXTINF tags give five entries: two are lost to bad ranges and the last has no name.
  // orphan.ts has no tag of its own and isn't counted as a bad range.
  ASSERT_EQ(r.entries.size(), 5u);
  EXPECT_EQ(r.bad_ranges, 2u);
  EXPECT_EQ(r.entries[0].name, "a.ts");
  EXPECT_DOUBLE_EQ(r.entries[0].duration, 6.5);
  EXPECT_FALSE(r.entries[0].ranged);
  EXPECT_EQ(r.entries[1].name, "big.ts");
  EXPECT_TRUE(r.entries[1].ranged);
  // Leading zeros don't mean octal: 0100 is 100, not 64, and 0200 is 200, not 128.
  EXPECT_EQ(r.entries[1].range_length, 100u);
  EXPECT_EQ(r.entries[1].range_offset, 200u);
  // Without an offset the range goes on where the last one of the same file ended: 200 + 100 =
  // 300.
  EXPECT_EQ(r.entries[2].range_offset, 300u);
  EXPECT_EQ(r.entries[2].range_length, 50u);
  EXPECT_EQ(r.entries[3].name, "other.ts");
  // The range just before ended at 350, but in big.ts, so other.ts starts at 0.
  EXPECT_EQ(r.entries[3].range_offset, 0u);
  EXPECT_EQ(r.entries[4].name, long_name);
}

TEST(HlsPlaylist, RefusedOrEmpty) {
  PlaylistResult r;
  EXPECT_FALSE(qv_hls::ParsePlaylist("#EXT\n#EXTINF:1,\na.ts\n", &r));
  // The header must be the very first line; even a blank line before it is refused.
  EXPECT_FALSE(qv_hls::ParsePlaylist("\n#EXTM3U\n", &r));
  ASSERT_TRUE(qv_hls::ParsePlaylist("", &r));
  EXPECT_TRUE(r.entries.empty());
  ASSERT_TRUE(qv_hls::ParsePlaylist("#EXTM3U", &r));
  EXPECT_TRUE(r.entries.empty());
  // The length is the largest 64-bit value, so adding the offset 1 would wrap the end round to 0.
  // The range is counted as bad and its entry dropped.
  ASSERT_TRUE(qv_hls::ParsePlaylist("#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:18446744073709551615@1\nx\n", &r));
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.bad_ranges, 1u);
}

TEST(HlsManifest, KeysMatchedByDecodedTextInEachEntry) {
  // The raw string hands the backslashes to the parser untouched, so the parser decodes the
  // escapes, not the compiler.
  const std::string text = R"js([
    {"timerange": "[0:0_10:0)", "url": "seg\/a.ts"},
    {"url": "\u0073eg-b.ts", "timerange": "[10:500000000_12:0)"},
    {"name": "url", "note": "timerange", "u\u0072l": "c.ts"},
    {"get_urls": [{"s3_uri": "s3://bucket/d"}, {"url": "https://h.example/d.ts"}], "timerange": "[12:0_13:0)"},
    {"title": "no address"},
    "not an object",
    {"url": "lone\ud800.ts"},
    {"url": 5}
  ])js";
  std::vector<ManifestEntry> e;
  ASSERT_TRUE(qv_hls::ParseManifest(text, &e));
  // Of eight elements four remain. Those without a usable address are skipped without failing the
  // document: no url key, not an object, half a surrogate pair, and a number as url.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].addresses, std::vector<std::string>{"seg/a.ts"});
  EXPECT_TRUE(e[0].has_timerange);
  EXPECT_DOUBLE_EQ(e[0].start, 0);
  EXPECT_DOUBLE_EQ(e[0].length, 10);
  EXPECT_EQ(e[1].addresses, std::vector<std::string>{"seg-b.ts"});
  // The part after the colon is in nanoseconds: 10:500000000 is 10.5 s, and the end at 12 leaves
  // 1.5 s.
  EXPECT_DOUBLE_EQ(e[1].start, 10.5);
  EXPECT_DOUBLE_EQ(e[1].length, 1.5);
  // "url" and "timerange" also appear here as values, which must not count as keys, while the
  // escaped key decodes to url and does.
  EXPECT_EQ(e[2].addresses, std::vector<std::string>{"c.ts"});
  EXPECT_FALSE(e[2].has_timerange);
  // Addresses nested in one entry are all gathered, in the order they are written.
  EXPECT_EQ(e[3].addresses, (std::vector<std::string>{"s3://bucket/d", "https://h.example/d.ts"}));
  EXPECT_DOUBLE_EQ(e[3].start, 12);
}

TEST(HlsManifest, RefusedDocuments) {
  std::vector<ManifestEntry> e;
  // The last text holds a complete entry but lacks the closing bracket, so a manifest caught half
  // written is refused as a whole and its first entries aren't used.
  for (const char* text : {"{\"url\": \"a.ts\"}", "", "[", "\"url\"", "[{\"url\": \"a.ts\"}"})
    EXPECT_FALSE(qv_hls::ParseManifest(text, &e)) << text;
  ASSERT_TRUE(qv_hls::ParseManifest("[]", &e));
  EXPECT_TRUE(e.empty());
}

TEST(HlsTimeRange, Forms) {
  // Brackets of either kind, or a missing closing one, don't change the numbers. The second value
  // is an end, not a length: 5.25 to 7 gives 1.75. An end before the start is refused.
  const struct {
    const char* text;
    bool ok;
    double start, length;
  } cases[] = {
      {"[0_10)", true, 0, 10}, {"[0:0_10:0)", true, 0, 10}, {"(5:250000000_7:0]", true, 5.25, 1.75},
      {" [ 3_4", true, 3, 1},  {"[10_5)", false, 0, 0},     {"[10)", false, 0, 0},
      {"[_5)", false, 0, 0},   {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    double s = -1, l = -1;
    EXPECT_EQ(qv_hls::ParseTimeRange(c.text, &s, &l), c.ok) << c.text;
    // The outputs are compared only on success; the test expects nothing of them after a refusal.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(s, c.start) << c.text;
      EXPECT_DOUBLE_EQ(l, c.length) << c.text;
    }
  }
  double s, l;
  EXPECT_FALSE(qv_hls::ParseTimeRange(std::string(256, '1'), &s, &l));
}

}  // namespace
