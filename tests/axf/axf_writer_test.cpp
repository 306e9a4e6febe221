// The AXF writer: byte layout, documents, archive rules and failures. Whole
// archives are checked by tests/axf/axf_check.py, which reads them from the
// byte layout with Python's struct and xml.etree modules only.
#include "media/axf_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "axf/axf_test_files.h"
#include "media/axf_format.h"
#include "media/axf_io.h"
#include "qvutil.h"

namespace {

using axftest::Pattern;
using axftest::ReadAll;
using axftest::WriteAll;

// Reads eight bytes as a little-endian number by walking from the highest byte down, so the result
// does not depend on the host's byte order. The cast to unsigned char matters: a plain char of
// 0x80 or more can be negative, and its sign bits would then spoil the upper bytes. The bytes 00
// 10 followed by six zeros give 4096. The caller must make sure that at + 7 lies inside s.
uint64_t U64(const std::string& s, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// With a constant time every date in the documents is known beforehand, so GoldenDocuments can
// compare whole strings.
int64_t FixedClock() { return 1700000000; }  // 2023-11-14T22:13:20Z

// Adds to the temporary folder what writer tests share: numbered source files, a run of the
// checker script over a finished archive, and the reset of the source opener hook.
class AxfWriterTest : public axftest::TempFolderTest {
 protected:
  // The source opener is set without naming a writer, so a fake one would outlive its test and
  // serve the next. It is cleared here, where googletest comes even after a failed ASSERT, and the
  // base class must still be called to delete the folder.
  void TearDown() override {
    axf::AxfIoSetSourceOpenerForTest(nullptr);
    TempFolderTest::TearDown();
  }

  // The file name comes from the counter and not from the name argument, so callers may pass tree
  // paths with slashes or the same name twice: the first two calls give src_0 and src_1 whatever
  // they are told.
  std::string Source(const std::string& name, const std::string& bytes) {
    std::string p = P("src_" + std::to_string(sources_++));
    WriteAll(p, bytes);
    (void)name;
    return p;
  }

  // Runs the independent checker; returns its output, "OK" on success.
  std::string Check(const std::string& archive, const std::string& manifest) {
    // The manifest has one line per expected file: the tree path, a tab, the path of the source to
    // compare with, then optional tab-separated key=value columns. Each call overwrites the
    // manifest of the one before.
    WriteAll(P("manifest.tsv"), manifest);
    // The single quotes keep a temporary folder with spaces in its path one argument, and 2>&1
    // brings a Python traceback into the returned text, where the failed EXPECT prints it.
    std::string cmd =
        "python3 '" QVTEST_SOURCE_DIR "/tests/axf/axf_check.py' '" + archive + "' '" + P("manifest.tsv") + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // pclose gives the wait status and not the bare exit code, so on Linux a checker that exits
    // with 1 shows up as "exit 256: ...".
    int rc = pclose(f);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // The prefix keeps a failing run from being equal to "OK", even if the script printed just
    // that before it failed.
    return rc == 0 ? out : "exit " + std::to_string(rc) + ": " + out;
  }

  // googletest builds a new fixture object for each test, so the numbers start at 0 again together
  // with a fresh folder.
  int sources_ = 0;
};

// ---- the structure layout -------------------------------------------------

TEST(AxfFormat, StructureGoldenBytes) {
  axf::Uuid u;
  // Sixteen different byte values, A0 to AF, so that swapped or shifted UUID bytes would show.
  for (int i = 0; i < 16; i++) u[i] = static_cast<uint8_t>(0xA0 + i);
  const uint64_t B = 1024;
  std::string payload = "<x/>";
  // The time has eight different bytes for the same reason: a wrong byte order or a shifted field
  // cannot pass unnoticed. The footer value below is chosen likewise.
  std::string s = axf::StructureHead("AXF_FILE_FOOTER", B, u, 0x0102030405060708LL, payload.size()) + payload;
  // The padding goes between payload and footer, so the footer ends exactly on the block boundary.
  // Here it is 1024 - 708 = 316 bytes, filling offsets 132 to 447.
  s.append(axf::PaddingFor(axf::StructureUnpadded(payload.size()), B), '\0');
  s += axf::StructureFooter("AXF_FILE_FOOTER", B, 0x1122334455667788ull);
  ASSERT_EQ(s.size(), B);  // 696 + 8 + 4 = 708 bytes, padded to one block

  auto bytes = [&](size_t at, size_t n) { return s.substr(at, n); };
  EXPECT_EQ(bytes(0, 32), std::string("AXF_FILE_FOOTER") + std::string(17, '\0'));
  EXPECT_EQ(bytes(32, 4), std::string("\x01\x00\x00\x00", 4));                  // version
  EXPECT_EQ(bytes(36, 8), std::string("\x00\x04\x00\x00\x00\x00\x00\x00", 8));  // block size
  for (int i = 0; i < 16; i++) EXPECT_EQ(static_cast<unsigned char>(s[44 + i]), 0xA0 + i);
  EXPECT_EQ(bytes(60, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));  // time
  EXPECT_EQ(bytes(68, 40), std::string("UTF-8") + std::string(35, '\0'));
  // L1 and L2 are the lengths of two variable parts. With L1 at 0 the format text starts right at
  // offset 112, and its 8 bytes put the payload length at 120 and the payload at 128; Documents
  // below relies on these two offsets.
  EXPECT_EQ(bytes(108, 2), std::string("\x00\x00", 2));  // L1
  EXPECT_EQ(bytes(110, 2), std::string("\x08\x00", 2));  // L2
  EXPECT_EQ(bytes(112, 8), "text/xml");
  EXPECT_EQ(bytes(120, 8), std::string("\x04\x00\x00\x00\x00\x00\x00\x00", 8));  // P
  EXPECT_EQ(bytes(128, 4), payload);
  EXPECT_EQ(bytes(132, 1024 - 576 - 132), std::string(1024 - 576 - 132, '\0'));  // padding
  // The footer is the last 576 bytes of the structure and is found from the end, whatever the
  // payload length: 16 + 512 + 32 + 8 + 8 = 576.
  const size_t f = 1024 - 576;
  EXPECT_EQ(bytes(f, 16), std::string("none") + std::string(12, '\0'));
  EXPECT_EQ(bytes(f + 16, 512), std::string(512, '\0'));
  // Name and block size are repeated from the head, so both are compared with the head's own bytes
  // instead of a second literal.
  EXPECT_EQ(bytes(f + 528, 32), bytes(0, 32));
  EXPECT_EQ(bytes(f + 560, 8), bytes(36, 8));
  EXPECT_EQ(bytes(f + 568, 8), std::string("\x88\x77\x66\x55\x44\x33\x22\x11", 8));
}

// Padding is the smallest count that reaches a multiple of the block size. An exact multiple takes
// 0 and not another full block, one byte more takes block - 1, and 1500 shows that the block size
// need not be a power of two: 704 + 796 = 1500.
TEST(AxfFormat, PaddingRule) {
  struct Case {
    uint64_t unpadded, block, padding;
  } cases[] = {
      {704, 1024, 320}, {1024, 1024, 0},  {1025, 1024, 1023}, {2048, 1024, 0},
      {2047, 1024, 1},  {704, 1500, 796}, {3000, 1500, 0},    {4097, 4096, 4095},
  };
  for (const Case& c : cases) EXPECT_EQ(axf::PaddingFor(c.unpadded, c.block), c.padding) << c.unpadded;
  // A name of 32 characters fills the field without a terminator.
  std::string name(32, 'N');
  axf::Uuid u{};
  std::string h = axf::StructureHead(name.c_str(), 1024, u, 0, 0);
  EXPECT_EQ(h.substr(0, 32), name);
  // The version's low byte follows at offset 32, which proves that the full-length name neither
  // pushed the next field along nor ran over it.
  EXPECT_EQ(h[32], '\x01');
}

// Dashes and braces are skipped wherever they stand, even unbalanced; what counts is exactly 32
// hex digits. Any other character, a space included, refuses the text. The canonical form is lower
// case with dashes after 8, 12, 16 and 20 digits.
TEST(AxfFormat, UuidTexts) {
  struct Case {
    const char* text;
    bool ok;
    const char* canonical;
  } cases[] = {
      {"{0123ABCD-4567-89EF-0123-456789ABCDEF}", true, "0123abcd-4567-89ef-0123-456789abcdef"},
      {"0123abcd456789ef0123456789abcdef", true, "0123abcd-4567-89ef-0123-456789abcdef"},
      {"-{0123abcd}456789ef0123456789abcdef--", true, "0123abcd-4567-89ef-0123-456789abcdef"},
      {"0123abcd456789ef0123456789abcde", false, nullptr},    // 31 digits
      {"0123abcd456789ef0123456789abcdef0", false, nullptr},  // 33 digits
      {"0123abcd456789ef0123456789abcdeg", false, nullptr},   // a letter beyond f
      {"0123abcd 456789ef0123456789abcdef", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    axf::Uuid u{};
    ASSERT_EQ(axf::ParseUuidText(c.text, &u), c.ok) << c.text;
    // Refused cases have a null canonical text, and comparing a std::string with a null pointer is
    // undefined, so the comparison must stay behind this test.
    if (c.ok) {
      EXPECT_EQ(axf::UuidText(u), c.canonical);
    }
  }
}

TEST(AxfFormat, TextsAndEscaping) {
  std::string out;
  // The five XML special characters become entities, while bytes from 0x80 up, here a two-byte
  // UTF-8 letter, pass through unchanged.
  axf::AppendXmlEscaped(out, "a&b<c>d\"e'f\xc3\xa9");
  EXPECT_EQ(out, "a&amp;b&lt;c&gt;d&quot;e&apos;f\xc3\xa9");
  EXPECT_EQ(axf::UtcTimeText(0), "1970-01-01T00:00:00Z");
  // A leap day in a century year that is divisible by 400: a calendar that drops all century leap
  // days would print March 1.
  EXPECT_EQ(axf::UtcTimeText(951782400), "2000-02-29T00:00:00Z");
  struct Case {
    const char* text;
    bool name_ok, element_ok;
  } cases[] = {
      {"plain", true, true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", true, true},
      {"tab\there", false, true},
      {"line\nfeed", false, true},
      {"bell\x07", false, false},
      {"\x7f", true, true},
      {"\xc3", false, false},
      {"\xc0\xaf", false, false},      // cut sequence, overlong "/"
      {"\xed\xa0\x80", false, false},  // a surrogate
      {"\xef\xbf\xbe", false, false},  // U+FFFE
      {"\xf4\x90\x80\x80", false, false},
  };
  // The flag admits tab and line feed, which element text can hold. Names also go into attributes,
  // where an XML parser turns both into spaces, so the stricter form refuses them. Other control
  // characters below 0x20, such as 0x07, and malformed UTF-8 are refused in both; the last case
  // would decode to U+110000, beyond the end of Unicode.
  for (const Case& c : cases) {
    EXPECT_EQ(axf::IsXmlSafeText(c.text, false), c.name_ok) << c.text;
    EXPECT_EQ(axf::IsXmlSafeText(c.text, true), c.element_ok) << c.text;
  }
}

// A given path wins; null or empty falls back on the last part of the source path, with
// backslashes read as slashes, a query cut off and trailing slashes ignored. Leading slashes
// shrink to one, but inner and trailing ones stay in the archive path. Only the split into folders
// and name drops empty parts, so "/a//b/" keeps its text while its place in the tree is "/a/b".
TEST(AxfFormat, ArchivePathRules) {
  struct Case {
    const char* given;
    const char* source;
    const char* path;
    const char* tree_path;
  } cases[] = {
      {"a\\b\\c.txt", "/s", "/a/b/c.txt", "/a/b/c.txt"},
      {"//x", "/s", "/x", "/x"},
      {nullptr, "C:\\media\\clip.mxf?v=2", "/clip.mxf", "/clip.mxf"},
      {"", "/data/in/", "/in", "/in"},
      {nullptr, "\\\\//", "/unnamed", "/unnamed"},
      {"/a//b/", "/s", "/a//b/", "/a/b"},
      {"/", "/s", "/", "/unnamed"},
      {"rel/name", "/s", "/rel/name", "/rel/name"},
  };
  for (const Case& c : cases) {
    std::string p = axf::AxfArchivePathFor(c.given, c.source);
    EXPECT_EQ(p, c.path) << (c.given ? c.given : "(null)");
    std::vector<std::string> folders;
    std::string name;
    axf::SplitArchivePath(p, &folders, &name);
    EXPECT_EQ(axf::TreePath(folders, name), c.tree_path);
  }
}

TEST(AxfFormat, RandomUuidNeverStuckAtZero) {
  uint8_t a[16], b[16], c[16];
  axf::AxfRandomUuid(0, a);
  axf::AxfRandomUuid(1, b);
  axf::AxfRandomUuid(2, c);
  // What a generator would give whose state is stuck at zero: all zeros except the version bits in
  // byte 6 and the variant bits in byte 8, which are forced in any case.
  const uint8_t stuck[16] = {0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(std::memcmp(a, stuck, 16), 0);
  // Neighbouring first arguments must give different UUIDs, so 1 and 2 are compared.
  EXPECT_NE(std::memcmp(b, c, 16), 0);
  for (const uint8_t* u : {a, b, c}) {
    EXPECT_EQ(u[6] >> 4, 4);       // version 4
    EXPECT_EQ(u[8] & 0xC0, 0x80);  // RFC 4122 variant
  }
}

// ---- documents --------------------------------------------------------------

// Payloads of the structures of an archive, in file order (the writer's own
// layout: L1 is 0 and the format text is 8 bytes).
std::vector<std::string> Documents(const std::string& a, uint64_t block, const std::vector<uint64_t>& sizes) {
  std::vector<std::string> docs;
  uint64_t off = 0;
  size_t file = 0;
  // A structure needs at least its 128 head bytes here, since the payload length is read from
  // offset 120 to 127. At the exact end of the archive the condition fails and the walk stops.
  while (off + 128 <= a.size()) {
    uint64_t p = U64(a, off + 120);
    docs.push_back(a.substr(off + 128, p));
    // A structure's full length follows from its payload length alone: the fixed parts plus the
    // padding up to the block size. This puts off on the next structure or on file data.
    uint64_t len = axf::StructureUnpadded(p);
    len += axf::PaddingFor(len, block);
    off += len;
    // After the medium identifier and the object header, file data comes before each file footer.
    // It has no head of its own, so its length must come from sizes, in the order of adding. For
    // block 4096 and sizes {5, 5} the structures are found at 0, 4096, 12288, 20480 and 24576,
    // with data at 8192 and 16384. The name test avoids skipping data when the object footer is
    // already next.
    if (docs.size() >= 2 && file < sizes.size() && a.compare(off, 17, "AXF_OBJECT_FOOTER") != 0) {
      uint64_t s = sizes[file++];
      off += s + axf::PaddingFor(s, block);
    }
  }
  return docs;
}

TEST_F(AxfWriterTest, GoldenDocuments) {
  std::string out = P("golden.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  // The clock must be in place before the first add, because that call writes the opening
  // documents with their times.
  axf::AxfWriterSetClockForTest(w, FixedClock);
  AxfWriterSetup s{};
  s.chunk_size = 4096;
  // Given in upper case with braces on purpose: the documents below must show the lower-case form
  // with dashes.
  s.uuid = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  s.object_name = "Reel <1> & \"2\"";
  s.description = "It's a test";
  s.creator = "tester";
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  std::string src = Source("a", "hello");
  AxfWriterFile f{};
  f.source_path = src.c_str();
  f.archive_path = "/clips/a.txt";
  f.owner = "ann";
  f.last_modified_time = "2020-01-01T00:00:00Z";
  f.source_file = "orig/a.txt";
  ASSERT_EQ(axf_writer_add_file(w, &f), 0) << axf_writer_last_error(w);
  // This file has no source_file of its own, so its footer is expected to name the real source
  // path, while the first one shows "orig/a.txt".
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), "top.bin", "video/mp4"), 0);
  ASSERT_EQ(axf_writer_close(w), 0);

  std::string a = ReadAll(out);
  std::vector<std::string> d = Documents(a, 4096, {5, 5});
  ASSERT_EQ(d.size(), 5u);
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string ns = std::string(" version=\"1\" xmlns=\"") + axf::kXmlNamespace + "\">\n";
  // ObjectCount is 1 although two files are added: the files are members of a single object.
  EXPECT_EQ(d[0], head + "<MediumIdentifier" + ns +
                      "  <MediumLabel>Reel &lt;1&gt; &amp; &quot;2&quot;</MediumLabel>\n"
                      "  <MediumUUID>00112233-4455-6677-8899-aabbccddeeff</MediumUUID>\n"
                      "  <BlockSize>4096</BlockSize>\n"
                      "  <PreparedTime>2023-11-14T22:13:20Z</PreparedTime>\n"
                      "  <Application>qvutil axf_flat_writer</Application>\n"
                      "  <MediumPreparer>tester</MediumPreparer>\n"
                      "  <ObjectCount>1</ObjectCount>\n"
                      "</MediumIdentifier>\n");
  // The header goes out before the files, when the object footer's place is not yet known, so
  // FooterPosition is -1 here. The object footer repeats the element with the real value 5.
  EXPECT_EQ(d[1], head + "<ObjectHeader" + ns +
                      "  <UUID>00112233-4455-6677-8899-aabbccddeeff</UUID>\n"
                      "  <ChunkSize>4096</ChunkSize>\n"
                      "  <CreationTime>2023-11-14T22:13:20Z</CreationTime>\n"
                      "  <InstanceTime>2023-11-14T22:13:20Z</InstanceTime>\n"
                      "  <CollectedSetSequence>1</CollectedSetSequence>\n"
                      "  <PreviousObjectIndexPosition>-1</PreviousObjectIndexPosition>\n"
                      "  <FooterPosition>-1</FooterPosition>\n"
                      "  <PreviousHeaderPosition>-1</PreviousHeaderPosition>\n"
                      "  <PreviousFooterPosition>-1</PreviousFooterPosition>\n"
                      "  <ObjectName>Reel &lt;1&gt; &amp; &quot;2&quot;</ObjectName>\n"
                      "  <ObjectDescription>It&apos;s a test</ObjectDescription>\n"
                      "</ObjectHeader>\n");
  // Medium identifier and object header take one block each: the first file
  // is at position 1, its footer at 2, the second file at 3.
  EXPECT_EQ(d[2], head + "<FileFooter" + ns +
                      "  <FilePath>/clips/a.txt</FilePath>\n"
                      "  <File name=\"a.txt\" index=\"2\" size=\"5\" position=\"1\" owner=\"ann\""
                      " media_type=\"application/octet-stream\" last_modified_time=\"2020-01-01T00:00:00Z\" />\n"
                      "  <SourceFile>orig/a.txt</SourceFile>\n"
                      "</FileFooter>\n");
  // File footers number the files 2 and 3. The tree in the object footer counts folders too, so
  // the same files are 3 and 4 there.
  EXPECT_EQ(d[3], head + "<FileFooter" + ns +
                      "  <FilePath>/top.bin</FilePath>\n"
                      "  <File name=\"top.bin\" index=\"3\" size=\"5\" position=\"3\" media_type=\"video/mp4\" />\n"
                      "  <SourceFile>" +
                      src +
                      "</SourceFile>\n"
                      "</FileFooter>\n");
  // Positions count blocks from the object header, which is block 1 of the archive. The object
  // footer is block 6, hence FooterPosition 5. The tree is numbered depth first: root 1, clips 2,
  // a.txt 3, top.bin 4.
  EXPECT_EQ(d[4], head + "<ObjectFooter" + ns +
                      "  <UUID>00112233-4455-6677-8899-aabbccddeeff</UUID>\n"
                      "  <ChunkSize>4096</ChunkSize>\n"
                      "  <CreationTime>2023-11-14T22:13:20Z</CreationTime>\n"
                      "  <InstanceTime>2023-11-14T22:13:20Z</InstanceTime>\n"
                      "  <CollectedSetSequence>1</CollectedSetSequence>\n"
                      "  <PreviousObjectIndexPosition>-1</PreviousObjectIndexPosition>\n"
                      "  <FooterPosition>5</FooterPosition>\n"
                      "  <PreviousHeaderPosition>-1</PreviousHeaderPosition>\n"
                      "  <PreviousFooterPosition>-1</PreviousFooterPosition>\n"
                      "  <Application>qvutil axf_flat_writer</Application>\n"
                      "  <CreatedBy>tester</CreatedBy>\n"
                      "  <ObjectDescription>It&apos;s a test</ObjectDescription>\n"
                      "  <ObjectName>Reel &lt;1&gt; &amp; &quot;2&quot;</ObjectName>\n"
                      "  <ChecksumTypes />\n"
                      "  <FileTree>\n"
                      "    <Folder name=\"/\" index=\"1\">\n"
                      "      <Folder name=\"clips\" index=\"2\">\n"
                      "        <File name=\"a.txt\" index=\"3\" size=\"5\" position=\"1\" owner=\"ann\""
                      " media_type=\"application/octet-stream\" last_modified_time=\"2020-01-01T00:00:00Z\" />\n"
                      "      </Folder>\n"
                      "      <File name=\"top.bin\" index=\"4\" size=\"5\" position=\"3\" media_type=\"video/mp4\" />\n"
                      "    </Folder>\n"
                      "  </FileTree>\n"
                      "</ObjectFooter>\n");
  // Seven blocks: medium identifier, object header, a data block and a footer for each of the two
  // files, and the object footer.
  EXPECT_EQ(a.size(), 7u * 4096);
  std::string manifest = "/clips/a.txt\t" + src + "\towner=ann\tlast_modified_time=2020-01-01T00:00:00Z\n/top.bin\t" +
                         src + "\tmedia_type=video/mp4\n";
  EXPECT_EQ(Check(out, manifest), "OK");
  // The checker itself notices damage: a data byte, a padding byte, a footer offset.
  for (size_t at : {size_t{2 * 4096 + 1}, size_t{2 * 4096 + 100}, size_t{7 * 4096 - 8}}) {
    // Each round starts from the intact archive, so exactly one bit is wrong at a time and each
    // kind of damage has to be noticed by itself. Without this an "OK" from the checker would
    // prove little.
    std::string bad = a;
    bad[at] ^= 1;
    WriteAll(P("bad.axf"), bad);
    EXPECT_NE(Check(P("bad.axf"), manifest), "OK") << at;
  }
}

// ---- whole archives, read back by the independent checker -------------------

class AxfRoundTrip : public AxfWriterTest, public ::testing::WithParamInterface<uint64_t> {};

// The sizes around B need 1, 0 and B - 1 padding bytes, and an empty file has no data to pad at
// all. The two entries for /one.bin must both survive, as two files with different contents.
TEST_P(AxfRoundTrip, EveryFileReadsBack) {
  const uint64_t B = GetParam();
  struct File {
    std::string archive_path, tree_path;
    size_t size;
    const char* file_path = nullptr;  // the FileFooter's, when not the tree path
  } files[] = {
      {"empty", "/empty", 0},
      {"one.bin", "/one.bin", 1},
      {"a/b/c/block-1.bin", "/a/b/c/block-1.bin", B - 1},
      {"a\\block.bin", "/a/block.bin", B},
      {"/a/b/block+1.bin", "/a/b/block+1.bin", B + 1},
      {"/media/big.mxf", "/media/big.mxf", 3u << 20},
      {"/\xc3\xa9t\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f \xf0\x9f\x8e\xac.mov",
       "/\xc3\xa9t\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f \xf0\x9f\x8e\xac.mov", 7},
      {"/x&y/<a> \"q\" 'p'.txt", "/x&y/<a> \"q\" 'p'.txt", 33},
      {"/a//b/", "/a/b", 2, "/a//b/"},
      {"/Z/first", "/Z/first", 3},  // "Z" sorts before "a" in byte order
      {"/one.bin", "/one.bin", 4},  // a second file with the same path
  };
  std::string out = P("rt.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  AxfWriterSetup s{};
  s.chunk_size = B;
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  std::string manifest;
  unsigned seed = 1;
  for (const File& f : files) {
    // A new seed for each file gives each its own bytes, so data stored under the wrong file would
    // not compare equal.
    std::string src = Source(f.tree_path, Pattern(f.size, seed++));
    AxfWriterFile r{};
    r.source_path = src.c_str();
    r.archive_path = f.archive_path.c_str();
    // The group needs escaping in an attribute. The manifest holds it unescaped, so the checker
    // must get the same text back after parsing the XML.
    r.group = "g&<>";
    r.byte_order = "little";
    ASSERT_EQ(axf_writer_add_file(w, &r), 0) << f.archive_path << ": " << axf_writer_last_error(w);
    manifest += f.tree_path + "\t" + src + "\tgroup=g&<>\tbyte_order=little";
    // The extra column is needed just where the file footer keeps a spelling that the tree does
    // not, as with "/a//b/".
    if (f.file_path) manifest += std::string("\tfilepath=") + f.file_path;
    manifest += "\n";
  }
  ASSERT_EQ(axf_writer_close(w), 0);
  EXPECT_EQ(Check(out, manifest), "OK");
}

// 1024 is the smallest size that the writer accepts, 1500 is no power of two, and 4096 is the
// default.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, AxfRoundTrip, ::testing::Values(1024, 1500, 4096, 65536));

// Each FileFooter names its file by the archive path after the path rules,
// which is what a reader lists when the object footer is missing.
TEST_F(AxfWriterTest, FileFootersCarryTheArchivePath) {
  struct File {
    const char* given;
    const char* tree_path;
    const char* file_path;
  } files[] = {{"/a//b/", "/a/b", "/a//b/"}, {"/", "/unnamed", "/"}, {"x\\y", "/x/y", "/x/y"}, {"//z", "/z", "/z"}};
  std::string out = P("paths.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  std::string manifest;
  for (const File& f : files) {
    // The given path also serves as the file's contents, which makes the four sources differ.
    std::string src = Source(f.tree_path, f.given);
    ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), f.given, nullptr), 0) << axf_writer_last_error(w);
    manifest += std::string(f.tree_path) + "\t" + src + "\tfilepath=" + f.file_path + "\n";
  }
  ASSERT_EQ(axf_writer_close(w), 0);
  EXPECT_EQ(Check(out, manifest), "OK");

  // Without its object footer the archive lists its files by those paths.
  std::string a = ReadAll(out);
  std::string cut = P("paths-cut.axf");
  // The last eight bytes of the archive are the final field of the object footer: the byte offset
  // at which that structure starts. Keeping just the bytes before it removes the object footer and
  // leaves the rest as it was.
  WriteAll(cut, a.substr(0, U64(a, a.size() - 8)));
  AxfReader* r = axf_open(cut.c_str());
  ASSERT_NE(r, nullptr);
  std::vector<std::string> listed;
  // The paths are copied into strings before axf_close, and they are expected in the order of
  // adding.
  for (uint64_t i = 0; i < axf_get_count(r); i++) listed.push_back(axf_getinfo(r, i)->path);
  axf_close(r);
  EXPECT_EQ(listed, (std::vector<std::string>{"/a//b/", "/", "/x/y", "/z"}));
}

// ---- setup and call order ---------------------------------------------------

TEST_F(AxfWriterTest, SetupRules) {
  std::string out = P("setup.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(axf_writer_is_open(w), 1);
  AxfWriterSetup s{};
  // A null writer or a null setup answers -1, and the null setup leaves the writer's error text
  // empty.
  EXPECT_EQ(axf_writer_set_setup(nullptr, &s), -1);
  EXPECT_EQ(axf_writer_set_setup(w, nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "");

  // The same struct is used for all the calls below, so a field set once stays in force until it
  // is changed. 1023 is one below the smallest size.
  s.chunk_size = 1023;
  s.description = "kept?";
  EXPECT_EQ(axf_writer_set_setup(w, &s), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "AXF chunk size is too small.");
  // One byte above 2^40.
  s.chunk_size = (uint64_t{1} << 40) + 1;
  EXPECT_EQ(axf_writer_set_setup(w, &s), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "AXF chunk size is too large.");
  s.chunk_size = 0;  // keeps 4096
  s.object_name = "bell\x07";
  EXPECT_EQ(axf_writer_set_setup(w, &s), -1);
  s.object_name = nullptr;  // keeps "AXF Object"
  s.description = "first";
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  s.description = nullptr;  // empties the description again
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);

  std::string src = Source("x", "x");
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), 0);
  // The first add has already written the block size and the names into the opening structures, so
  // even a valid setup is refused from then on.
  EXPECT_EQ(axf_writer_set_setup(w, &s), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "AXF writer setup must be set before adding files.");
  ASSERT_EQ(axf_writer_close(w), 0);

  std::string a = ReadAll(out);
  // Offset 36 is the block size field in the head of the medium identifier, the first structure of
  // the archive.
  EXPECT_EQ(U64(a, 36), 4096u);
  EXPECT_NE(a.find("<ObjectName>AXF Object</ObjectName>"), std::string::npos);
  // An empty description leaves the element out altogether instead of writing an empty one.
  EXPECT_EQ(a.find("ObjectDescription"), std::string::npos);
  EXPECT_EQ(Check(out, "/x\t" + src + "\n"), "OK");
}

TEST_F(AxfWriterTest, InvalidUuidFailsBeginAndCanBeMended) {
  std::string out = P("uuid.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  AxfWriterSetup s{};
  s.uuid = "0123abcd456789ef0123456789abcde";  // 31 digits
  // The setup takes the UUID text without judging it. It is parsed when the first add begins the
  // archive, so the error comes from that call and not from this one.
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  std::string src = Source("x", "abc");
  EXPECT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "Invalid object UUID. Expected 32 hex digits with optional dashes/braces.");
  s.uuid = nullptr;  // nothing was begun, so the setup may still change
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), 0);
  ASSERT_EQ(axf_writer_close(w), 0);
  EXPECT_EQ(Check(out, "/x\t" + src + "\n"), "OK");
}

TEST_F(AxfWriterTest, ArgumentsAndCloseWithoutFiles) {
  EXPECT_EQ(axf_writer_open(nullptr), nullptr);
  EXPECT_EQ(axf_writer_open(""), nullptr);
  EXPECT_EQ(axf_writer_open(P("no/such/folder/x.axf").c_str()), nullptr);
  EXPECT_EQ(axf_writer_close(nullptr), -1);
  // Aborting a null writer must simply return; there is no result to test.
  axf_writer_abort(nullptr);
  EXPECT_EQ(axf_writer_is_open(nullptr), 0);
  EXPECT_STREQ(axf_writer_last_error(nullptr), "No AXF writer.");

  std::string out = P("empty.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(axf_writer_add_file(w, nullptr), -1);
  EXPECT_EQ(axf_writer_add_file_path(w, "", "x", nullptr), -1);
  AxfWriterFile f{};
  // /dev/null can be opened as a source, so the refusal must come from the entry type.
  f.source_path = "/dev/null";
  f.entry_type = 2;
  EXPECT_EQ(axf_writer_add_file(w, &f), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "Only file entries are supported by this flat AXF writer.");
  EXPECT_EQ(axf_writer_add_file_path(w, P("missing").c_str(), "x", nullptr), -1);
  EXPECT_EQ(std::string(axf_writer_last_error(w)), "Could not open source file: " + P("missing"));
  // Close has no object footer to write without files and reports that as a failure, yet the two
  // opening structures remain in the output: 2 * 4096 = 8192 bytes.
  EXPECT_EQ(axf_writer_close(w), -1);  // no files: the object stays unfinished
  std::string a = ReadAll(out);
  EXPECT_EQ(a.size(), 2u * 4096);  // medium identifier and object header only
  EXPECT_EQ(a.compare(4096, 17, "AXF_OBJECT_HEADER"), 0);
}

TEST_F(AxfWriterTest, AbortLeavesTheOutputAsItStands) {
  std::string out = P("abort.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  // 5000 bytes need two blocks of 4096, which gives the five blocks counted below. The null
  // archive path makes the writer take the name from the source.
  std::string src = Source("x", std::string(5000, 'x'));
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), nullptr, nullptr), 0);
  axf_writer_abort(w);
  std::string a = ReadAll(out);
  EXPECT_EQ(a.size(), 5u * 4096);  // MI, OH, two data blocks, the file footer
  EXPECT_EQ(a.find("AXF_OBJECT_FOOTER"), std::string::npos);
}

// Texts that a reader would cut, or that make the XML ill-formed, are
// refused before anything is written; the writer stays usable.
TEST_F(AxfWriterTest, RefusesTextsTheArchiveCannotCarry) {
  std::string out = P("texts.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  std::string src = Source("x", "data");
  // One byte more than an attribute may have.
  std::string long_attr(256, 'o');
  // The length cases sit one byte over their limits or just above. The first path has 4096 bytes
  // and also a name that is too long, so its error shows that the whole path is measured first.
  // The second has 4097 bytes and is refused for its text as given, although its tree path is only
  // "/p/q".
  struct Case {
    std::string archive_path, owner;
    const char* error;
  } cases[] = {
      {"/" + std::string(4095, 'p'), "", "AXF archive path is longer than 4095 bytes."},
      {"/p" + std::string(4094, '/') + "q", "", "AXF archive path is longer than 4095 bytes."},  // tree: "/p/q"
      {"/d/" + std::string(1024, 'n'), "", "AXF file or folder name is longer than 1023 bytes."},
      {"/" + std::string(1024, 'n') + "/f", "", "AXF file or folder name is longer than 1023 bytes."},
      {"/bad\x01name", "", "AXF archive path holds control characters or invalid UTF-8."},
      {"/tab\tname", "", "AXF archive path holds control characters or invalid UTF-8."},
      {"/latin1-\xe9t\xe9", "", "AXF archive path holds control characters or invalid UTF-8."},
      {"/ok", long_attr, "AXF attribute is longer than 255 bytes: owner"},
      {"/ok", "a\nb", "AXF attribute holds control characters or invalid UTF-8: owner"},
  };
  // All refusals go to one writer, so each error text must replace the one before.
  for (const Case& c : cases) {
    AxfWriterFile f{};
    f.source_path = src.c_str();
    f.archive_path = c.archive_path.c_str();
    f.owner = c.owner.c_str();
    EXPECT_EQ(axf_writer_add_file(w, &f), -1) << c.error;
    EXPECT_STREQ(axf_writer_last_error(w), c.error);
  }
  // Four parts of 1 + 1023 bytes make 4096, and dropping the last character gives 4095. This is
  // the longest path allowed and holds three names of the greatest length, so both limits are
  // shown to be inclusive.
  std::string longest = "/" + std::string(1023, 'a') + "/" + std::string(1023, 'b') + "/" + std::string(1023, 'c') +
                        "/" + std::string(1023, 'd');  // 4096 - 1 bytes with the separators... minus one
  longest.pop_back();
  ASSERT_EQ(longest.size(), 4095u);
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), longest.c_str(), nullptr), 0) << axf_writer_last_error(w);
  ASSERT_EQ(axf_writer_close(w), 0);
  EXPECT_EQ(Check(out, longest + "\t" + src + "\n"), "OK");
}

// ---- failures of the output and of sources ---------------------------------

TEST_F(AxfWriterTest, OutputOnAFullDevice) {
  // On Linux /dev/full opens normally and then fails each write with "no space left", so the error
  // comes from writing and not from opening.
  AxfWriter* w = axf_writer_open("/dev/full");
  if (!w) GTEST_SKIP() << "/dev/full cannot be opened here";
  std::string src = Source("x", "data");
  EXPECT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "qvOSWriteFile failed while writing AXF output.");
  // Latched: nothing later may pretend to succeed.
  EXPECT_EQ(axf_writer_add_file_path(w, src.c_str(), "y", nullptr), -1);
  // Later calls are refused with a text of their own that points back to the first failure.
  EXPECT_NE(std::string(axf_writer_last_error(w)).find("failed earlier"), std::string::npos);
  EXPECT_EQ(axf_writer_close(w), -1);
}

// A child process with a file-size limit (SIGXFSZ ignored, so the write
// fails with EFBIG): the write position at the failure is exact, later calls
// fail and the output holds exactly the bytes up to the limit.
TEST_F(AxfWriterTest, WriteFailsAtAnExactOffset) {
  // The limits follow from the default block of 4096. The opening structures take 8192 bytes. The
  // first file takes 131072 of data, exactly 32 blocks, and 4096 of footer, together 135168. The
  // second takes 4096 + 4096, so the object footer starts at 151552. The fourth limit has room for
  // the second file's data block but not for its footer.
  struct Case {
    rlim_t limit;
    int failing_add;  // 0: the first add, 1: the second, 2: close
    bool huge;        // a 2 MiB first file: several copy pieces
  } cases[] = {
      {4096 + 100, 0, false},                // inside the object header
      {8192 + 70000, 0, false},              // inside the first file's data
      {8192 + 131072 + 10, 0, false},        // inside the first file's footer structure
      {8192 + 135168 + 4096, 1, false},      // just before the second file's footer ends
      {8192 + 135168 + 8192 + 1, 2, false},  // inside the object footer
      {8192 + (1u << 20) + 5, 0, true},      // inside the second copy piece of a file
  };
  std::string src_small = Source("big", Pattern(131072, 3));
  std::string src_huge = Source("huge", Pattern(2u << 20, 4));
  std::string small = Source("small", "tiny");
  for (const Case& c : cases) {
    std::string out = P("limit.axf");
    // All rounds use the same output path. Removing the old file keeps its size from being taken
    // for this round's result; in the first round there is nothing to remove, and the error is
    // ignored.
    unlink(out.c_str());
    // The limit is set in a child because it holds for the whole process: set here, it would also
    // bind the later rounds, and an ordinary user cannot raise a hard limit again. The sources are
    // written before the fork, so they are not limited.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The default action of SIGXFSZ ends the process; ignored, the write returns an error that
      // the writer can report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {c.limit, c.limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(90);
      AxfWriter* w = axf_writer_open(out.c_str());
      // The child leaves through _exit alone, with a code of its own for each way to fail. A
      // normal return would run the fixture's TearDown in the child too and delete the folder that
      // the parent still uses.
      if (!w) _exit(91);
      int r1 = axf_writer_add_file_path(w, (c.huge ? src_huge : src_small).c_str(), "big", nullptr);
      int r2 = axf_writer_add_file_path(w, small.c_str(), "small", nullptr);
      // The text is fetched before close and after both adds. When the first add fails, it is
      // therefore the second call's message, which must still contain the original write error.
      std::string err = axf_writer_last_error(w);
      int rc = axf_writer_close(w);
      // After a failed first add the second must fail as well, although its source is fine: an
      // output failure is latched.
      bool failed_first = c.failing_add == 0 && r1 == -1 && r2 == -1;
      bool failed_second = c.failing_add == 1 && r1 == 0 && r2 == -1;
      bool failed_close = c.failing_add == 2 && r1 == 0 && r2 == 0;
      if (!(failed_first || failed_second || failed_close) || rc != -1) _exit(92);
      // If close is what fails, both adds succeeded and no error text had been set when it was
      // fetched, so the text is tested just for the failing adds.
      if (c.failing_add < 2 && err.find("qvOSWriteFile failed while writing AXF output.") == std::string::npos)
        _exit(93);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << c.limit;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // The write that crosses the limit still stores the part that fits, so the file ends exactly
    // at the limit, not at the last whole block.
    EXPECT_EQ(static_cast<rlim_t>(st.st_size), c.limit);
  }
}

// A source that reports more bytes than it delivers, and one that cannot be
// read at all, through the storage seam.
class FakeSource : public axf::AxfIo {
 public:
  // The announced size and the delivered bytes are set apart, so a source can promise more than it
  // gives.
  FakeSource(int64_t announced, uint64_t delivered, bool read_fails)
      : announced_(announced), delivered_(delivered), read_fails_(read_fails) {}
  // Succeeds even for a negative size, so the writer has to judge the value itself and not just
  // the result.
  bool Size(int64_t* s) override {
    *s = announced_;
    return true;
  }
  bool Seek(uint64_t pos) override {
    pos_ = pos;
    return true;
  }
  // The end of the data is a successful read of 0 bytes, not a failure; false stands for a real
  // read error. With 6000 bytes to deliver and requests of 4096, the reads give 4096, 1904 and
  // then 0.
  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    if (read_fails_) return false;
    // The comparison keeps the unsigned subtraction from wrapping to a huge count after a seek
    // beyond the end.
    uint64_t left = delivered_ > pos_ ? delivered_ - pos_ : 0;
    *got = static_cast<uint32_t>(left < n ? left : n);
    std::memset(buf, 'S', *got);
    pos_ += *got;
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  bool Close() override { return true; }

 private:
  int64_t announced_;
  uint64_t delivered_, pos_ = 0;
  bool read_fails_;
};

TEST_F(AxfWriterTest, SourcesThatMisbehave) {
  // Three made-up names get a fake and any other path goes to the real opener, so the good file
  // further down can be added while the hook is still set. The fixture's TearDown removes it.
  axf::AxfIoSetSourceOpenerForTest([](const char* path) -> std::unique_ptr<axf::AxfIo> {
    std::string p = path;
    if (p == "short") return std::make_unique<FakeSource>(10000, 6000, false);
    if (p == "unreadable") return std::make_unique<FakeSource>(10, 10, true);
    if (p == "negative") return std::make_unique<FakeSource>(-1, 0, false);
    return axf::AxfIoOpenRead(path);
  });
  std::string out = P("src.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(axf_writer_add_file_path(w, "short", "s", nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "Unexpected short read from source file: short");
  EXPECT_EQ(axf_writer_add_file_path(w, "unreadable", "u", nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "Could not read source file: unreadable");
  EXPECT_EQ(axf_writer_add_file_path(w, "negative", "n", nullptr), -1);
  EXPECT_STREQ(axf_writer_last_error(w), "Could not determine source file size: negative");
  // A failed source is no output failure: the writer goes on, the partial
  // copy stays as unreferenced blocks before the next file.
  std::string good = Source("g", "good bytes");
  // Here lies the difference from an output failure: after three failed sources this add must
  // succeed, and close must too.
  ASSERT_EQ(axf_writer_add_file_path(w, good.c_str(), "g", nullptr), 0) << axf_writer_last_error(w);
  ASSERT_EQ(axf_writer_close(w), 0);
  std::string a = ReadAll(out);
  // The 6000 bytes that did arrive are still in the output as one unbroken run, although no file
  // refers to them.
  EXPECT_NE(a.find(std::string(6000, 'S')), std::string::npos);
  EXPECT_NE(a.find("<FilePath>/g</FilePath>"), std::string::npos);
}

// An output whose close reports failure (as a cloud object that is only
// built at close does): close answers -1.
class FailingClose : public axf::AxfIo {
 public:
  // The sink belongs to the test and must outlive the writer, which owns this object. The test can
  // therefore look at the bytes after close.
  explicit FailingClose(std::string* sink) : sink_(sink) {}
  bool Size(int64_t* s) override {
    *s = static_cast<int64_t>(sink_->size());
    return true;
  }
  bool Seek(uint64_t) override { return false; }
  bool Read(void*, uint32_t, uint32_t*) override { return false; }
  // Takes everything and appends it whatever the position, which suits a writer that puts out its
  // bytes from front to back; Seek above answers false.
  bool Write(const void* b, uint32_t n, uint32_t* put) override {
    sink_->append(static_cast<const char*>(b), n);
    *put = n;
    return true;
  }
  // The one failure that matters here: all writes have succeeded before it.
  bool Close() override { return false; }

 private:
  std::string* sink_;
};

TEST_F(AxfWriterTest, CloseReportsAFailedOutputClose) {
  std::string sink;
  AxfWriter* w = axf::AxfWriterOpenIo(std::make_unique<FailingClose>(&sink), "fake");
  ASSERT_NE(w, nullptr);
  std::string src = Source("x", "x");
  ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), 0);
  EXPECT_EQ(axf_writer_close(w), -1);
  EXPECT_NE(sink.find("AXF_OBJECT_FOOTER"), std::string::npos);  // everything was written first
}

TEST_F(AxfWriterTest, RandomUuidsDifferBetweenWriters) {
  std::string src = Source("x", "x");
  std::string uuids[2];
  for (int i = 0; i < 2; i++) {
    std::string out = P("r" + std::to_string(i) + ".axf");
    AxfWriter* w = axf_writer_open(out.c_str());
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), "x", nullptr), 0);
    ASSERT_EQ(axf_writer_close(w), 0);
    std::string a = ReadAll(out);
    // The UUID lies at offset 44 in the head of the first structure, so it is read without parsing
    // any XML.
    uuids[i] = a.substr(44, 16);
    EXPECT_EQ(static_cast<unsigned char>(uuids[i][6]) >> 4, 4);
  }
  // Both writers run in the same process, one right after the other with the same input, so the
  // difference must come from the UUID generation itself.
  EXPECT_NE(uuids[0], uuids[1]);
}

}  // namespace
