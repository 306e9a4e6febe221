// The AXF reader: archives of our writer, foreign archives built from the
// byte layout by tests/axf/make_fixtures.py, damaged and hostile input.
#include "media/axf_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "axf/axf_test_files.h"
#include "media/axf_format.h"
#include "media/axf_io.h"
#include "media/axf_writer.h"
#include "media/axf_xml.h"
#include "qvutil.h"

namespace {

using axftest::Pattern;
using axftest::ReadAll;
using axftest::WriteAll;

// Passes a pointer and a length, so zero bytes inside the archive count as data and an empty
// string is a valid input.
[[maybe_unused]] AxfReader* OpenMemory(const std::string& bytes) {
  return axf::AxfOpenIo(axf::AxfIoOpenMemory(bytes.data(), bytes.size()), "mem");
}

// Bytes at an entry's payload offset, read back through the storage
// interface (the file layer's read call).
std::string PayloadOf(const std::string& archive, const AxfEntryInfo* e) {
  // Opens the archive afresh by its path, independently of the reader, so a wrong payload_offset
  // shows up as wrong bytes. Failures come back as marker texts, which then fail the caller's
  // comparison.
  std::unique_ptr<axf::AxfIo> f = axf::AxfIoOpenRead(archive.c_str());
  if (!f || !f->Seek(e->payload_offset)) return "<seek failed>";
  std::string buf(e->size, '\0');
  uint32_t got = 0;
  // An empty entry needs no read and returns an empty string. The payload must arrive in one Read
  // call, and its size must fit 32 bits because of the cast.
  if (e->size && (!f->Read(buf.data(), static_cast<uint32_t>(e->size), &got) || got != e->size)) return "<short>";
  return buf;
}

// Every entry lies inside the file or says that its place is unknown.
void ExpectEntriesInside(AxfReader* r, uint64_t file_size) {
  // The ASSERT macros return from this helper only; the calling test goes on, and the failure is
  // still recorded.
  for (uint64_t i = 0; i < axf_get_count(r); i++) {
    const AxfEntryInfo* e = axf_getinfo(r, i);
    ASSERT_NE(e, nullptr);
    // Offset 0 stands for an unknown place. Such entries skip the remaining checks, including the
    // one on the path terminator.
    if (e->payload_offset == 0) continue;
    // Must come before the size check: it keeps the subtraction file_size - payload_offset from
    // wrapping below zero.
    ASSERT_LE(e->payload_offset, file_size);
    // Only files have their size measured against the rest of the file; folders and links are not
    // held to it.
    if (e->type == 1) {
      ASSERT_LE(e->size, file_size - e->payload_offset);
    }
    ASSERT_EQ(e->path[sizeof e->path - 1], '\0');
  }
}

// Adds nothing to its base. It gives the tests below their own suite name, while the temporary
// folder in dir_ is inherited.
class AxfReaderTest : public axftest::TempFolderTest {};

// ---- archives of our own writer -------------------------------------------

struct Added {
  // archive_path is what the writer is given and tree_path is what the reader must report. They
  // differ where the path is normalised: "a\block.bin" must come back as "/a/block.bin".
  std::string archive_path, tree_path, bytes;
};

// The sizes sit around the chunk size B, where rounding can slip: with B = 1024 the payloads of
// 1023 and 1024 bytes take one block and 1025 takes two. The names cover a missing leading slash,
// backslashes, UTF-8 and characters that XML must escape.
std::vector<Added> WriterTable(uint64_t B) {
  return {
      {"empty", "/empty", ""},
      {"one.bin", "/one.bin", Pattern(1, 1)},
      {"a/b/c/block-1.bin", "/a/b/c/block-1.bin", Pattern(B - 1, 2)},
      {"a\\block.bin", "/a/block.bin", Pattern(B, 3)},
      {"/a/b/block+1.bin", "/a/b/block+1.bin", Pattern(B + 1, 4)},
      {"/media/big.mxf", "/media/big.mxf", Pattern(3u << 20, 5)},
      {"/\xc3\xa9t\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f.mov", "/\xc3\xa9t\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f.mov",
       Pattern(7, 6)},
      {"/x&y/<a> \"q\" 'p'.txt", "/x&y/<a> \"q\" 'p'.txt", Pattern(33, 7)},
      {"/Z/first", "/Z/first", Pattern(3, 8)},
  };
}

// The parameter is the chunk size in bytes, so each test of this suite runs once for each size.
class AxfReaderRoundTrip : public AxfReaderTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(AxfReaderRoundTrip, ListsWhatTheWriterWrote) {
  const uint64_t B = GetParam();
  std::vector<Added> table = WriterTable(B);
  std::string out = P("rt.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  // Stops here on a null writer, since the calls below all need one.
  ASSERT_NE(w, nullptr);
  AxfWriterSetup s{};
  s.chunk_size = B;
  s.object_name = "Round trip";
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  // Sources are named by number, so the odd archive names in the table never have to exist as real
  // file names.
  int n = 0;
  for (const Added& a : table) {
    std::string src = P("src" + std::to_string(n++));
    WriteAll(src, a.bytes);
    // The same media type goes in for each file and is expected back unchanged from the reader
    // below.
    ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), a.archive_path.c_str(), "video/x-test"), 0);
  }
  ASSERT_EQ(axf_writer_close(w), 0);

  AxfReader* r = axf_open(out.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(axf_is_open(r), 1);
  EXPECT_STREQ(axf_last_error(r), "");
  // The list follows the tree numbering: folders in name order (bytes), each
  // before its contents, subfolders before files.
  const std::vector<std::pair<int, std::string>> want = {
      {2, "/"},
      {2, "/Z"},
      {1, "/Z/first"},
      {2, "/a"},
      {2, "/a/b"},
      {2, "/a/b/c"},
      {1, "/a/b/c/block-1.bin"},
      {1, "/a/b/block+1.bin"},
      {1, "/a/block.bin"},
      {2, "/media"},
      {1, "/media/big.mxf"},
      {2, "/x&y"},
      {1, "/x&y/<a> \"q\" 'p'.txt"},
      {2, "/\xc3\xa9t\xc3\xa9"},
      {1, "/\xc3\xa9t\xc3\xa9/\xe6\x98\xa0\xe5\x83\x8f.mov"},
      {1, "/empty"},
      {1, "/one.bin"},
  };
  // An ASSERT, because the loop below reaches entries by their position in the expected list.
  ASSERT_EQ(axf_get_count(r), want.size());
  // Keyed by the tree path, since that is the form in which the reader reports an entry.
  std::map<std::string, std::string> bytes;
  for (const Added& a : table) bytes[a.tree_path] = a.bytes;
  const uint64_t file_size = ReadAll(out).size();
  for (size_t i = 0; i < want.size(); i++) {
    const AxfEntryInfo* e = axf_getinfo(r, i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->type), want[i].first) << i;
    EXPECT_EQ(e->path, want[i].second) << i;
    // The index is one-based while the list position is zero-based: the root at position 0 has
    // index 1.
    EXPECT_EQ(e->index, static_cast<int64_t>(i + 1));
    EXPECT_EQ(e->block_size, B);
    if (e->type == 1) {
      const std::string& b = bytes[e->path];
      EXPECT_EQ(e->size, b.size()) << e->path;
      // Rounds up to whole blocks: with B = 1500, 1499 gives 1500, 1501 gives 3000 and 0 stays 0.
      EXPECT_EQ(e->aligned_size, (b.size() + B - 1) / B * B);
      EXPECT_STREQ(e->media_type, "video/x-test");
      // Holds for the empty file too: it has a known place although it has no bytes.
      EXPECT_NE(e->payload_offset, 0u);
      // Payloads start on a block boundary counted from the object's base, not from the start of
      // the file.
      EXPECT_EQ((e->payload_offset - e->object_base) % B, 0u);
      // Compared inside EXPECT_TRUE, so that a mismatch in the 3 MiB payload prints only the path
      // and not the bytes.
      EXPECT_TRUE(PayloadOf(out, e) == b) << e->path;
    } else {
      // The expected list holds only types 1 and 2, so this branch sees folders, which have no
      // payload and report 0.
      EXPECT_EQ(e->payload_offset, 0u);
    }
  }
  // Position 14 is the file with the non-ASCII name; name must be the last part of its path, whole
  // characters included.
  EXPECT_STREQ(axf_getinfo(r, 14)->name, "\xe6\x98\xa0\xe5\x83\x8f.mov");
  ExpectEntriesInside(r, file_size);
  ASSERT_EQ(axf_get_object_count(r), 1u);
  const AxfObjectInfo* o = axf_get_object_info(r, 0);
  EXPECT_STREQ(o->name, "Round trip");
  EXPECT_EQ(o->chunk_size, B);
  EXPECT_NE(o->footer_offset, 0u);
  // The object header is the object's first structure, so its offset and the base coincide.
  EXPECT_EQ(o->header_offset, o->object_base);
  EXPECT_EQ(axf_getinfo(r, 0)->object_base, o->object_base);
  axf_close(r);
}

// 1500 is no power of two, so block arithmetic that used bit masks instead of division would fail
// for it.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, AxfReaderRoundTrip, ::testing::Values(1024, 1500, 4096, 65536));

// Archives and sources are file-layer files: a path in the Windows form is
// taken, and an archive held in a "mem://" file reads as the same archive.
TEST_F(AxfReaderTest, ArchivesAndSourcesAreFileLayerFiles) {
  // Turns the temporary folder into its backslash form. The slash form stays in dir_ for the
  // checks made from the other side.
  std::string windows_dir = dir_;
  for (char& c : windows_dir)
    if (c == '/') c = '\\';
  const std::string src = P("src.bin"), bytes = Pattern(5000, 9);
  WriteAll(src, bytes);
  const std::string out = "\\\\?\\" + windows_dir + "\\rt.axf";
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr) << out;
  AxfWriterSetup s{};
  s.chunk_size = 1024;
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  ASSERT_EQ(axf_writer_add_file_path(w, (windows_dir + "\\src.bin").c_str(), "/clip.bin", "video/x-test"), 0)
      << axf_writer_last_error(w);
  ASSERT_EQ(axf_writer_close(w), 0);
  // Read back through the slash path: this proves that the writer put its file in the same place
  // and not under a name containing backslashes.
  const std::string archive = ReadAll(P("rt.axf"));
  ASSERT_FALSE(archive.empty());

  const int64_t h =
      qvOSCreateFile("mem://archive", QV_GENERIC_READ | QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, QV_INVALID_FILE_HANDLE);
  uint32_t put = 0;
  ASSERT_EQ(qvOSWriteFile(h, archive.data(), static_cast<uint32_t>(archive.size()), &put, nullptr), 1);
  ASSERT_EQ(put, archive.size());
  // After the write the handle stands at the end of the data, so the reader has to seek for
  // itself. The false lends the handle, which axf_close then leaves open.
  AxfReader* r = axf::AxfOpenIo(axf::AxfIoOnHandle(h, false), "mem://archive");
  ASSERT_NE(r, nullptr);
  // The writer was given one file; the second entry is the root folder at position 0.
  ASSERT_EQ(axf_get_count(r), 2u);
  const AxfEntryInfo* e = axf_getinfo(r, 1);
  EXPECT_STREQ(e->path, "/clip.bin");
  ASSERT_EQ(e->size, bytes.size());
  // The payload is taken from the disk copy, at the offset found in the in-memory copy; both hold
  // the same bytes.
  EXPECT_TRUE(PayloadOf(P("rt.axf"), e) == bytes);
  // Copied out now, because e comes from the reader and the reader is closed next.
  const uint64_t payload_offset = e->payload_offset;
  axf_close(r);
  // The reader was lent the handle: it is still open, and its bytes are
  // the archive's.
  std::unique_ptr<axf::AxfIo> io = axf::AxfIoOnHandle(h, true);
  // The reader left the shared handle at a position of its own, so the seek is needed before
  // reading.
  ASSERT_TRUE(io && io->Seek(payload_offset));
  std::string payload(bytes.size(), '\0');
  uint32_t got = 0;
  ASSERT_TRUE(io->Read(payload.data(), static_cast<uint32_t>(payload.size()), &got));
  EXPECT_EQ(got, bytes.size());
  EXPECT_TRUE(payload == bytes);
  EXPECT_TRUE(io->Close());
}

// An archive stored as a member of another archive is content, not objects.
TEST_F(AxfReaderTest, ArchivedArchiveIsOnlyAMember) {
  std::string inner = P("inner.axf"), outer = P("outer.axf"), a = P("a"), b = P("b");
  WriteAll(a, "inner payload");
  WriteAll(b, "outer payload");
  AxfWriter* w = axf_writer_open(inner.c_str());
  ASSERT_EQ(axf_writer_add_file_path(w, a.c_str(), "/inside/a.txt", nullptr), 0);
  // The inner archive has to be closed before it is added below, so that its complete bytes, with
  // their own headers and footers, become the member.
  ASSERT_EQ(axf_writer_close(w), 0);
  w = axf_writer_open(outer.c_str());
  ASSERT_EQ(axf_writer_add_file_path(w, b.c_str(), "/b.txt", nullptr), 0);
  ASSERT_EQ(axf_writer_add_file_path(w, inner.c_str(), "/backup/inner.axf", nullptr), 0);
  ASSERT_EQ(axf_writer_close(w), 0);
  AxfReader* r = axf_open(outer.c_str());
  ASSERT_NE(r, nullptr);
  std::vector<std::string> paths;
  for (uint64_t i = 0; i < axf_get_count(r); i++) paths.push_back(axf_getinfo(r, i)->path);
  // The path "/inside/a.txt" must not appear: structures inside a member's payload are not listed.
  // The subfolder comes before the file, as in the round-trip test.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/backup", "/backup/inner.axf", "/b.txt"}));
  EXPECT_EQ(axf_get_object_count(r), 1u);
  int i = axf_find(r, "/backup/inner.axf");
  ASSERT_GE(i, 0);
  // The member comes out byte for byte, so it could itself be opened as an archive.
  EXPECT_EQ(PayloadOf(outer, axf_getinfo(r, i)), ReadAll(inner));
  axf_close(r);
}

// ---- the exported calls -----------------------------------------------------

TEST_F(AxfReaderTest, CallsAndTheirEdges) {
  EXPECT_EQ(axf_open(nullptr), nullptr);
  EXPECT_EQ(axf_open(""), nullptr);
  EXPECT_EQ(axf_open(P("missing").c_str()), nullptr);
  // Closing a null reader must simply return; there is no result to check.
  axf_close(nullptr);
  EXPECT_EQ(axf_is_open(nullptr), 0);
  // A null reader still yields a readable message, never a null pointer.
  EXPECT_STREQ(axf_last_error(nullptr), "No reader.");
  EXPECT_EQ(axf_get_count(nullptr), 0u);
  EXPECT_EQ(axf_getinfo(nullptr, 0), nullptr);
  EXPECT_EQ(axf_get_object_count(nullptr), 0u);
  EXPECT_EQ(axf_get_object_info(nullptr, 0), nullptr);
  EXPECT_EQ(axf_list(nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(axf_find(nullptr, "/"), -1);
  // Types 1 to 3 have names; 0 and 4 test the values just outside that range.
  EXPECT_STREQ(axf_entry_type_name(0), "unknown");
  EXPECT_STREQ(axf_entry_type_name(1), "file");
  EXPECT_STREQ(axf_entry_type_name(2), "folder");
  EXPECT_STREQ(axf_entry_type_name(3), "symlink");
  EXPECT_STREQ(axf_entry_type_name(4), "unknown");

  std::string empty = P("empty");
  WriteAll(empty, "");
  AxfReader* r = axf_open(empty.c_str());
  // An empty file still gives a reader, with no entries and a message, whereas the missing file
  // above gives null. Callers therefore need the count or the message as well as the pointer.
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(axf_is_open(r), 1);
  EXPECT_EQ(axf_get_count(r), 0u);
  // Looks for a part of the message only, so text may stand before or after it.
  EXPECT_NE(std::string(axf_last_error(r)).find("No AXF file entries found."), std::string::npos);
  axf_close(r);

  std::string out = P("x.axf");
  std::string srcs[3] = {P("s1"), P("s2"), P("s3")};
  AxfWriter* w = axf_writer_open(out.c_str());
  for (int i = 0; i < 3; i++) {
    WriteAll(srcs[i], "bytes" + std::to_string(i));
    ASSERT_EQ(axf_writer_add_file_path(w, srcs[i].c_str(), ("/f" + std::to_string(i)).c_str(), nullptr), 0);
  }
  ASSERT_EQ(axf_writer_close(w), 0);
  r = axf_open(out.c_str());
  ASSERT_EQ(axf_get_count(r), 4u);  // root folder and three files
  // The count is 4, so 4 is the first position past the end.
  EXPECT_EQ(axf_getinfo(r, 4), nullptr);
  // The result is a list position, not a tree index: the root is 0, "/f0" is 1 and "/f1" is 2.
  EXPECT_EQ(axf_find(r, "/f1"), 2);
  // Path lookup is case-sensitive, unlike the lookup of XML names.
  EXPECT_EQ(axf_find(r, "/F1"), -1);
  EXPECT_EQ(axf_find(r, nullptr), -1);
  EXPECT_EQ(axf_getinfo(r, 2), axf_getinfo(r, 2));  // stable storage
  AxfEntryInfo copy;
  EXPECT_EQ(axf_getinfo_copy(r, 2, &copy), 0);
  // memcmp also covers padding and the bytes after each string's terminator, so the copy has to be
  // exact to the byte.
  EXPECT_EQ(std::memcmp(&copy, axf_getinfo(r, 2), sizeof copy), 0);
  // The first failure is a position past the end; the one below it is a null destination.
  EXPECT_EQ(axf_getinfo_copy(r, 4, &copy), -1);
  EXPECT_EQ(axf_getinfo_copy(r, 0, nullptr), -1);
  struct Seen {
    std::vector<std::string> paths;
  } seen;
  // The lambda captures nothing, so it converts to a plain function pointer; its state travels
  // through ctx instead.
  auto cb = [](void* ctx, const AxfEntryInfo* e) -> int32_t {
    auto* s = static_cast<Seen*>(ctx);
    s->paths.push_back(e->path);
    // The second call returns 5. A non-zero result ends the walk and becomes axf_list's own
    // result, so only two paths are collected.
    return s->paths.size() == 2 ? 5 : 0;
  };
  EXPECT_EQ(axf_list(r, cb, &seen), 5);
  EXPECT_EQ(seen.paths, (std::vector<std::string>{"/", "/f0"}));
  EXPECT_EQ(axf_list(r, nullptr, nullptr), -1);
  axf_close(r);
}

// ---- the XML reader ---------------------------------------------------------

TEST(AxfXml, ForgivingReads) {
  using axf::XmlElementText;
  // A namespace prefix on the tag is ignored when names are compared.
  EXPECT_EQ(XmlElementText("<a:ObjectName>n</a:ObjectName>", "ObjectName"), "n");
  // Names match without regard to case, even between a start tag and its end tag.
  EXPECT_EQ(XmlElementText("<OBJECTNAME>n</objectname>", "ObjectName"), "n");
  // An element closed in its own tag has no text, and the search does not run on into what
  // follows.
  EXPECT_EQ(XmlElementText("<UUID/><x>", "UUID"), "");
  // Entities are undone in one pass: "&amp;" becomes "&" and the resulting "&lt;" is not decoded
  // again.
  EXPECT_EQ(XmlElementText("<t>&amp;lt;</t>", "t"), "&lt;");
  // Numeric references are left as they stand.
  EXPECT_EQ(XmlElementText("<t>&#65;</t>", "t"), "&#65;");
  // Markup inside the element is returned as raw text.
  EXPECT_EQ(XmlElementText("<t>a<b>c</b></t>", "t"), "a<b>c</b>");
  EXPECT_EQ(XmlElementText("<t>x<t>y</t>", "t"), "y");  // the unclosed outer one gives way
  // Nested tags of the same name are paired by depth, so the first end tag closes the inner one
  // and not the outer.
  EXPECT_EQ(XmlElementText("<t>a<t>b</t>c</t>", "t"), "a<t>b</t>c");
  EXPECT_EQ(XmlElementText("<!-- <t>no</t> --><t>yes</t>", "t"), "yes");
  EXPECT_EQ(XmlElementText("<![CDATA[<t>no</t>]]><t>yes</t>", "t"), "yes");
  // A comment without an end hides the rest of the text.
  EXPECT_EQ(XmlElementText("<!-- unclosed <t>no</t>", "t"), "");
  struct N {
    const char* text;
    int64_t i64;
  } nums[] = {{" 12abc", 12}, {"", -1}, {"abc", -1}, {"0x1F", 0}, {"-5", -5}, {"+7", 7}, {"9223372036854775808", -1}};
  // Leading blanks are skipped and parsing stops at the first non-digit, so " 12abc" gives 12 and
  // "0x1F" gives 0. Without digits, or past the range as with 2^63, the fallback -1 is returned.
  for (const N& n : nums) EXPECT_EQ(axf::ParseI64(n.text, -1), n.i64) << n.text;
  // A minus sign wraps around in the unsigned form, so a size of "-1" reads as the largest value.
  // The tests on overflow below rely on this.
  EXPECT_EQ(axf::ParseU64("-1", 0), UINT64_MAX);
  // This is 2^64, one past the largest value, so the fallback 3 is returned.
  EXPECT_EQ(axf::ParseU64("18446744073709551616", 3), 3u);

  axf::XmlToken t;
  // The ">" in the quoted name must not end the tag, values may stand without quotes, and the
  // prefix and the case of the tag name do not matter.
  ASSERT_TRUE(axf::XmlFindTag("<x:File name='a>b' Size=3 size=4 flag/>", "file", &t));
  EXPECT_TRUE(t.empty_element);
  EXPECT_EQ(axf::XmlAttribute(t, "name"), "a>b");
  EXPECT_EQ(axf::XmlAttribute(t, "SIZE"), "4");  // the later one counts
  // An attribute without a value reads as empty text.
  EXPECT_EQ(axf::XmlAttribute(t, "flag"), "");
  // An unquoted value ends at a slash, so "a/b" gives only "a".
  ASSERT_TRUE(axf::XmlFindTag("<File name=a/b>", "File", &t));
  EXPECT_EQ(axf::XmlAttribute(t, "name"), "a");

  EXPECT_EQ(axf::PathLastPart("/"), "/");
  // A trailing slash leaves an empty last part; only the bare root keeps its slash.
  EXPECT_EQ(axf::PathLastPart("/a/"), "");
  EXPECT_EQ(axf::PathLastPart("a"), "a");
  // The root already ends in a slash, so no second one is added.
  EXPECT_EQ(axf::JoinPath("/", "x", false), "/x");
  EXPECT_EQ(axf::JoinPath("/a", "x", false), "/a/x");
  // An empty name leaves the folder's path as it was, without a trailing slash.
  EXPECT_EQ(axf::JoinPath("/a", "", false), "/a");
  EXPECT_EQ(axf::JoinPath("", "/", false), "/");
  // Three bytes would keep only the first half of the two-byte character, so the cut moves back to
  // the last whole one. Below, a limit of 4 drops two bytes of a three-byte character in the same
  // way.
  EXPECT_EQ(axf::CutUtf8("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(axf::CutUtf8("ab\xe2\x82\xac", 4), "ab");
  EXPECT_EQ(axf::CutUtf8("abcd", 3), "abc");
}

// The element lookup stays linear on documents built to make a retrying
// search quadratic (100,000 unclosed start tags).
TEST(AxfXml, UnclosedElementsDoNotCostQuadraticTime) {
  std::string doc;
  // At 13 bytes each this makes about 1.3 MB. Searching to the end again from each start tag would
  // examine some 65 billion bytes, which shows as a test that takes far too long; no time is
  // measured here.
  for (int i = 0; i < 100000; i++) doc += "<ObjectName>x";
  doc += "<ObjectName>last</ObjectName>";
  // Only the last start tag has an end tag; the unclosed ones before it give way one after
  // another.
  EXPECT_EQ(axf::XmlElementText(doc, "ObjectName"), "last");
}

// A tag with 200,000 distinct attributes (a hostile footer of a few MiB)
// is read in linear time; repeats still keep their first place and take the
// last value, below and above the count where the index takes over.
TEST(AxfXml, ManyAttributesDoNotCostQuadraticTime) {
  // The small count stays below the point where the index takes over and the large one goes past
  // it, so both lookups must give the same answers.
  for (int count : {3, 200000}) {
    SCOPED_TRACE(count);
    std::string doc = "<File size=1";
    for (int i = 0; i < count; i++) doc += " a" + std::to_string(i) + "=" + std::to_string(i);
    // Repeats two attributes, one of them in another case. Neither may add an entry.
    doc += " SIZE=2 a1=x/>";
    axf::XmlToken t;
    ASSERT_TRUE(axf::XmlFindTag(doc, "File", &t));
    // The repeats are merged: with a count of 3 the list holds size, a0, a1 and a2, which is 4.
    ASSERT_EQ(t.attributes.size(), static_cast<size_t>(count) + 1);
    // Names are stored in lower case, and size keeps the first place although its value came last.
    EXPECT_EQ(t.attributes[0].first, "size");
    EXPECT_EQ(axf::XmlAttribute(t, "size"), "2");
    EXPECT_EQ(axf::XmlAttribute(t, "a1"), "x");
    // The last name is a2 or a199999, never the a1 that was overwritten.
    EXPECT_EQ(axf::XmlAttribute(t, "a" + std::to_string(count - 1)), std::to_string(count - 1));
  }
}

TEST(AxfEntries, PayloadFields) {
  struct Case {
    uint32_t type;
    // -1 means that the entry gives no position.
    int64_t position;
    uint64_t size, block, base, footer;
    // The values expected after the call. size_after differs from size only for the link, whose
    // size is cleared.
    uint64_t aligned, offset, size_after;
  } cases[] = {
      {1, 2, 4096, 4096, 100, 0, 4096, 100 + 8192, 4096},
      {1, 2, 4097, 4096, 100, 0, 8192, 100 + 8192, 4097},
      {1, -1, 10, 1024, 0, 5000, 1024, 5000 - 1024, 10},
      {1, -1, 10, 1024, 0, 0, 1024, 0, 10},                       // a FileTree entry without position
      {1, -1, 5000, 1024, 0, 4000, 5120, 0, 5000},                // footer start too small
      {1, 0, UINT64_MAX, 4096, 0, 0, UINT64_MAX, 0, UINT64_MAX},  // rounding overflows
      {1, INT64_MAX, 1, 4096, 0, 0, 4096, 0, 1},                  // position x block overflows
      {3, 1, 99, 1024, 2048, 0, 1024, 3072, 0},
      {2, 1, 0, 1024, 2048, 0, 0, 0, 0},
  };
  // With a position the offset is base + position x block: 100 + 2 x 4096 = 8292. Without one it
  // is counted back from the footer: 5000 - 1024 = 3976. Where neither works, because of an
  // overflow or a footer smaller than the aligned size, the offset is 0.
  for (const Case& c : cases) {
    axf::AxfEntry e;
    e.type = c.type;
    e.position = c.position;
    e.size = c.size;
    // The call reads type, position and size from the entry, so they must be set first; it may
    // then change size.
    axf::AxfSetEntryPayload(&e, c.base, c.block, c.footer);
    EXPECT_EQ(e.aligned_size, c.aligned) << c.size;
    EXPECT_EQ(e.payload_offset, c.offset) << c.size;
    EXPECT_EQ(e.size, c.size_after);
    EXPECT_EQ(e.object_base, c.base);
  }
  EXPECT_TRUE(axf::AxfIsStructureName("AXF_FILE_FOOTER"));
  // Structure names are matched exactly, including case.
  EXPECT_FALSE(axf::AxfIsStructureName("axf_file_footer"));
}

}  // namespace

namespace {

// ---- foreign archives -------------------------------------------------------

struct Expect {
  uint64_t objects = 0;
  // "none" demands an empty message and "fragments" demands the text about fragments; for other
  // words the message is not checked.
  std::string error;
  struct Entry {
    uint32_t type;
    std::string path;
    uint64_t size, offset;
    // Filled for each entry, but compared with the archive only for files.
    std::string bytes;
  };
  std::vector<Entry> entries;
};

// Two digits make a byte: "4a6f" gives "Jo". An odd digit at the end is dropped, and std::stoi
// throws on text that is not hexadecimal.
std::string Unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The prefix at the start of each line decides its meaning, and lines with other prefixes are
// ignored. A file that cannot be opened gives no lines and so an Expect with no objects and no
// entries.
Expect ReadExpect(const std::string& path) {
  Expect e;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("objects ", 0) == 0) e.objects = std::stoull(line.substr(8));
    if (line.rfind("error ", 0) == 0) e.error = line.substr(6);
    if (line.rfind("entry\t", 0) != 0) continue;
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) c.push_back(part);
    // std::getline yields no field after a final tab, so an entry without bytes splits into five
    // parts. The sixth is added empty here, which keeps c[5] valid.
    c.resize(6);
    e.entries.push_back(
        {static_cast<uint32_t>(std::stoul(c[1])), c[2], std::stoull(c[3]), std::stoull(c[4]), Unhex(c[5])});
  }
  return e;
}

class AxfForeign : public ::testing::TestWithParam<const char*> {};

TEST_P(AxfForeign, ListsWhatTheGeneratorBuilt) {
  // The fixture's base name leads to two files: the archive and the list of what it must contain.
  const std::string base = std::string(QVTEST_SOURCE_DIR "/tests/axf/fixtures/") + GetParam();
  const std::string bytes = ReadAll(base + ".axf");
  // Catches a missing or unreadable fixture before its contents are compared.
  ASSERT_FALSE(bytes.empty());
  Expect want = ReadExpect(base + ".expect");
  AxfReader* r = axf_open((base + ".axf").c_str());
  ASSERT_NE(r, nullptr);
  // Copied into a string, so it can also be shown if the number of entries is wrong.
  std::string err = axf_last_error(r);
  if (want.error == "none") {
    EXPECT_EQ(err, "");
  }
  if (want.error == "fragments") {
    EXPECT_NE(err.find("fragment headers/footers were also seen"), std::string::npos);
  }
  EXPECT_EQ(axf_get_object_count(r), want.objects);
  // Both lists are walked by the same position below, so a different length has to stop the test.
  ASSERT_EQ(axf_get_count(r), want.entries.size()) << err;
  for (size_t i = 0; i < want.entries.size(); i++) {
    const AxfEntryInfo* e = axf_getinfo(r, i);
    const Expect::Entry& w = want.entries[i];
    EXPECT_EQ(e->type, w.type) << i;
    EXPECT_EQ(e->path, w.path) << i;
    EXPECT_EQ(e->size, w.size) << w.path;
    EXPECT_EQ(e->payload_offset, w.offset) << w.path;
    // The bytes are cut straight from the archive, so an offset that merely looks plausible does
    // not pass.
    if (w.type == 1) {
      EXPECT_EQ(bytes.substr(e->payload_offset, e->size), w.bytes) << w.path;
    }
  }
  // Only this fixture checks a link's target. Its aligned size is one block of 1024 although a
  // link's size is reported as 0.
  if (std::string(GetParam()) == "symlinks") {
    EXPECT_STREQ(axf_getinfo(r, 2)->target, "/real.txt");
    EXPECT_EQ(axf_getinfo(r, 2)->aligned_size, 1024u);
  }
  axf_close(r);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AxfForeign,
                         ::testing::Values("header_jump", "jump_foreign_uuid", "jump_foreign_base", "symlinks",
                                           "no_root", "two_objects", "footers_positions", "footers_no_positions",
                                           "fragments", "extra_padding", "garbage_before", "bad_footers",
                                           "checksum_kind"));

// The committed fixtures are what the generator makes today.
TEST(AxfForeignFixtures, GeneratorReproducesThem) {
  // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/axfgen.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // With "&&" the comparison runs only if the generator succeeded, so rc is non-zero when either
  // of them fails.
  std::string cmd = std::string("python3 '" QVTEST_SOURCE_DIR "/tests/axf/make_fixtures.py' ") + dir + " && diff -r " +
                    dir + " '" QVTEST_SOURCE_DIR "/tests/axf/fixtures' >/dev/null";
  int rc = std::system(cmd.c_str());
  // The folder is removed before the result is checked, and rc was kept earlier so that the status
  // of rm does not replace it.
  std::system((std::string("rm -rf ") + dir).c_str());
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// ---- damaged and hostile archives -------------------------------------------

// A small archive of our writer (chunk 1024), made once per test.
std::string SmallArchive(const std::string& dir, int files, size_t bytes_each) {
  std::string out = dir + "/small.axf";
  AxfWriter* w = axf_writer_open(out.c_str());
  AxfWriterSetup s{};
  s.chunk_size = 1024;
  axf_writer_set_setup(w, &s);
  for (int i = 0; i < files; i++) {
    std::string src = dir + "/s" + std::to_string(i);
    WriteAll(src, Pattern(bytes_each, 40 + i));
    // Both files go under "/d", so with two files the full list is "/", "/d", "/d/f0" and "/d/f1".
    axf_writer_add_file_path(w, src.c_str(), ("/d/f" + std::to_string(i)).c_str(), nullptr);
  }
  // The archive is read back only after the writer has closed it.
  EXPECT_EQ(axf_writer_close(w), 0);
  return ReadAll(out);
}

TEST_F(AxfReaderTest, TruncationAtEveryByte) {
  const std::string a = SmallArchive(dir_, 2, 700);
  // Keeps the work bounded: the loop opens the archive once for each possible length, so a larger
  // one would cost quadratically more.
  ASSERT_LE(a.size(), 11u * 1024);
  // Runs from the empty file to the whole archive, both included. A reader must come back for each
  // length.
  for (size_t n = 0; n <= a.size(); n++) {
    std::string cut = a.substr(0, n);
    AxfReader* r = OpenMemory(cut);
    ASSERT_NE(r, nullptr);
    // The limit is the cut length n, so an entry whose payload was cut off may not still claim to
    // be inside.
    ExpectEntriesInside(r, n);
    if (n < a.size()) {
      // Without the object footer only file footers can give entries.
      for (uint64_t i = 0; i < axf_get_count(r); i++) ASSERT_EQ(axf_getinfo(r, i)->type, 1u) << n;
    } else {
      EXPECT_EQ(axf_get_count(r), 4u);  // "/", "/d" and two files
    }
    axf_close(r);
  }
}

// Offsets of the structures of an archive of our writer (L1 = 0, "text/xml").
std::vector<size_t> StructureStarts(const std::string& a) {
  std::vector<size_t> v;
  // The names occur in the structure footers too, but a footer's name stands 48 bytes before a
  // block's end. Only a name on a 1024 boundary begins a structure.
  for (size_t at = a.find("AXF_"); at != std::string::npos; at = a.find("AXF_", at + 1))
    if (at % 1024 == 0) v.push_back(at);
  return v;
}

// Overwrites eight bytes in place, lowest byte first. The string must already reach to at + 8, as
// nothing is appended.
void Put64(std::string* s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; i++) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

TEST_F(AxfReaderTest, CorruptedFields) {
  const std::string a = SmallArchive(dir_, 2, 700);
  std::vector<size_t> starts = StructureStarts(a);
  ASSERT_EQ(starts.size(), 5u);  // MI, OH, FF, FF, OF
  // The object footer is the last structure and carries the file tree, so damage to it changes the
  // list the most.
  const size_t of = starts.back();
  // Where each structure's footer begins, from its payload length.
  auto footer_of = [&](size_t st) {
    uint64_t p = 0;
    // The length is stored lowest byte first, so the loop starts at the highest byte and shifts it
    // up.
    for (int i = 7; i >= 0; i--) p = (p << 8) | static_cast<unsigned char>(a[st + 120 + i]);
    uint64_t len = axf::StructureUnpadded(p);
    // Start, length and padding give the structure's end, and its footer is the last 576 bytes. A
    // structure at 0 that fills one block has its footer at 448.
    return st + len + axf::PaddingFor(len, 1024) - 576;
  };
  uint64_t first_file = 0;
  {
    AxfReader* r = OpenMemory(a);
    // Position 2 is "/d/f0". Its offset as given by the file tree is kept for comparison with the
    // one found without the tree.
    first_file = axf_getinfo(r, 2)->payload_offset;
    axf_close(r);
  }
  // Holds values around zero and the block size, the largest block size that is taken (2^40) with
  // its successor, and the top of the range. In the 16-bit fields only the low half counts, so
  // 2^40 writes 0 there.
  const uint64_t hostile[] = {0, 1, 1023, 0xFFFF, uint64_t{1} << 40, (uint64_t{1} << 40) + 1, UINT64_MAX};
  enum Field { kBlock, kL1, kL2, kPayload, kFooterName, kFooterBlock };
  // Five structures, six fields and seven values make 210 damaged archives, each with a single
  // change.
  for (size_t s : starts) {
    for (Field f : {kBlock, kL1, kL2, kPayload, kFooterName, kFooterBlock}) {
      for (uint64_t v : hostile) {
        std::string b = a;
        // Computed from the undamaged archive, because a damaged payload length would put the
        // footer elsewhere.
        size_t footer = footer_of(s);
        switch (f) {
          case kBlock:
            Put64(&b, s + 36, v);
            break;
          case kL1:
            Put16(&b, s + 108, static_cast<uint16_t>(v));
            break;
          case kL2:
            Put16(&b, s + 110, static_cast<uint16_t>(v));
            break;
          case kPayload:
            Put64(&b, s + 120, v);
            break;
          case kFooterName:
            // v is not used here, so the seven rounds of this field are the same.
            b[footer + 528] = 'X';
            break;
          case kFooterBlock:
            Put64(&b, footer + 560, v);
            break;
        }
        AxfReader* r = OpenMemory(b);
        ASSERT_NE(r, nullptr);
        // Most damage has no fixed result; what must hold is that the listed entries still lie
        // inside the file.
        ExpectEntriesInside(r, b.size());
        if (s == of && f == kFooterName) {
          // The object footer is gone: the file footers list the two files.
          ASSERT_EQ(axf_get_count(r), 2u);
          EXPECT_STREQ(axf_getinfo(r, 0)->path, "/d/f0");
          // The offset worked out from the file footer alone must equal the one the tree gave.
          EXPECT_EQ(axf_getinfo(r, 0)->payload_offset, first_file);
        }
        axf_close(r);
      }
    }
  }
}

// A file of any size whose bytes are zero except for pieces placed at
// chosen offsets.
class VirtualFile : public axf::AxfIo {
 public:
  VirtualFile(uint64_t size, std::map<uint64_t, std::string> pieces) : size_(size), pieces_(std::move(pieces)) {}
  bool Size(int64_t* s) override {
    *s = static_cast<int64_t>(size_);
    return true;
  }
  // Any position is accepted, even past the end; a Read there succeeds and delivers 0 bytes.
  bool Seek(uint64_t pos) override {
    pos_ = pos;
    return true;
  }
  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    // The test against size_ comes first, so that the subtraction cannot wrap. The rest clamps the
    // request to what is left.
    uint64_t k = pos_ >= size_ ? 0 : std::min<uint64_t>(n, size_ - pos_);
    auto* p = static_cast<char*>(buf);
    std::memset(p, 0, k);
    for (const auto& [at, bytes] : pieces_) {
      // The overlap of a piece with the bytes being read. For a piece of 10 bytes at 100 and a
      // read of 50 bytes at 95, lo is 100 and hi is 110, so the piece lands at p + 5. Pieces
      // outside the read give lo >= hi.
      uint64_t lo = std::max(at, pos_), hi = std::min(at + bytes.size(), pos_ + k);
      if (lo < hi) std::memcpy(p + (lo - pos_), bytes.data() + (lo - at), hi - lo);
    }
    pos_ += k;
    // Counts bytes delivered, not calls.
    reads_ += k;
    *got = static_cast<uint32_t>(k);
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  bool Close() override { return true; }
  // Lets a test watch the counter after the file has moved into the reader; the pointer is good
  // only while the file object lives.
  uint64_t* reads() { return &reads_; }

 private:
  uint64_t size_, pos_ = 0, reads_ = 0;
  std::map<uint64_t, std::string> pieces_;
};

// Returns the head and payload without padding or footer. total receives the padded length of the
// whole structure, so callers fill with zeros up to total - 576 and append Footer.
std::string Header(const char* name, uint64_t block, const std::string& payload, uint64_t* total) {
  axf::Uuid u{};
  // Gives the identifier that begins with 42, which the documents of the one-tebibyte test repeat
  // as text.
  u[0] = 0x42;
  std::string s = axf::StructureHead(name, block, u, 0, payload.size()) + payload;
  uint64_t unpadded = axf::StructureUnpadded(payload.size());
  *total = unpadded + axf::PaddingFor(unpadded, block);
  return s;
}

// start is the offset in the file at which the structure itself begins, not that of its footer.
std::string Footer(const char* name, uint64_t block, uint64_t start) {
  return axf::StructureFooter(name, block, start);
}

TEST(AxfHostile, BlockSizeOfOneTebibyteThroughAVirtualFile) {
  // The file has three blocks of 2^40 bytes: the object header, the payload, and the object footer
  // at 2T.
  const uint64_t T = uint64_t{1} << 40;
  const std::string uuid = "42000000-0000-0000-0000-000000000000";
  // Positions count blocks, so FooterPosition 2 sends the reader from the header straight to 2T.
  std::string oh_doc = "<ObjectHeader><UUID>" + uuid + "</UUID><FooterPosition>2</FooterPosition></ObjectHeader>";
  std::string of_doc = "<ObjectFooter><UUID>" + uuid +
                       "</UUID><FooterPosition>2</FooterPosition><FileTree><Folder name=\"/\" index=\"1\">"
                       "<File name=\"big\" size=\"10\" position=\"1\" index=\"2\"/></Folder></FileTree></ObjectFooter>";
  uint64_t oh_total, of_total;
  std::map<uint64_t, std::string> pieces;
  pieces[0] = Header("AXF_OBJECT_HEADER", T, oh_doc, &oh_total);
  // The short document is padded to exactly one block, which the offsets below take for granted.
  ASSERT_EQ(oh_total, T);
  pieces[T - 576] = Footer("AXF_OBJECT_HEADER", T, 0);
  pieces[T] = "ten bytes!";
  pieces[2 * T] = Header("AXF_OBJECT_FOOTER", T, of_doc, &of_total);
  pieces[3 * T - 576] = Footer("AXF_OBJECT_FOOTER", T, 2 * T);
  auto file = std::make_unique<VirtualFile>(3 * T, pieces);
  // Taken before the file is moved into the reader, since the local pointer is empty afterwards.
  uint64_t* reads = file->reads();
  AxfReader* r = axf::AxfOpenIo(std::move(file), "virtual");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(axf_last_error(r), "");
  ASSERT_EQ(axf_get_count(r), 2u);
  const AxfEntryInfo* e = axf_getinfo(r, 1);
  // The base is 0 and the position is 1, so the payload starts one block in.
  EXPECT_EQ(e->payload_offset, T);
  EXPECT_EQ(e->size, 10u);
  // Ten bytes still take up a whole block.
  EXPECT_EQ(e->aligned_size, T);
  EXPECT_LT(*reads, 64u << 20);  // the jump passed over the terabytes between
  axf_close(r);

  // One more than 2^40 is no block size: the structure is passed over.
  pieces.clear();
  std::string h = Header("AXF_OBJECT_HEADER", T + 1, oh_doc, &oh_total);
  r = OpenMemory(h + std::string(4096, '\0'));
  EXPECT_EQ(axf_get_count(r), 0u);
  EXPECT_EQ(axf_get_object_count(r), 0u);
  axf_close(r);
}

TEST(AxfHostile, ValuesThatOverflow) {
  uint64_t total;
  // L1 = L2 = 0xFFFF in a header at the very end of the file.
  std::string h = Header("AXF_OBJECT_FOOTER", 1024, "", &total).substr(0, 110);
  // The header was cut to 110 bytes, so this fills its last two with L1. L2 follows as the two
  // bytes appended below, and the file ends right there: both lengths point past its end.
  Put16(&h, 108, 0xFFFF);
  std::string end_of_file = std::string(3000, 'z') + h + std::string("\xff\xff", 2);
  // A payload length of 2^64-1.
  std::string huge = Header("AXF_OBJECT_FOOTER", 1024, "<x/>", &total);
  // Replaces the true payload length in a finished head, so any sum that adds to it would wrap.
  Put64(&huge, 120, UINT64_MAX);
  huge += std::string(2048, '\0');
  // FooterPosition 2^62 and a size of -1 in an otherwise sound object.
  std::string oh_doc = "<ObjectHeader><FooterPosition>4611686018427387904</FooterPosition></ObjectHeader>";
  std::string of_doc =
      "<ObjectFooter><FooterPosition>1</FooterPosition><FileTree><File name=\"neg\" size=\"-1\" position=\"0\"/>"
      "<File name=\"far\" size=\"100\" position=\"99999\"/></FileTree></ObjectFooter>";
  std::string oh = Header("AXF_OBJECT_HEADER", 1024, oh_doc, &total);
  // The footer's 576 bytes complete the 1024-byte block. A document that did not fit into the
  // first 448 bytes would be cut off here.
  oh.resize(1024 - 576, '\0');
  oh += Footer("AXF_OBJECT_HEADER", 1024, 0);
  std::string of = Header("AXF_OBJECT_FOOTER", 1024, of_doc, &total);
  of.resize(1024 - 576, '\0');
  // The object footer follows one block of header, so its start is 1024.
  of += Footer("AXF_OBJECT_FOOTER", 1024, 1024);
  std::string sound = oh + of;

  for (const std::string* b : {&end_of_file, &huge, &sound}) {
    AxfReader* r = OpenMemory(*b);
    ASSERT_NE(r, nullptr);
    ExpectEntriesInside(r, b->size());
    // Told apart by address. Only this archive is sound enough to list entries; the other two must
    // give none.
    if (b == &sound) {
      ASSERT_EQ(axf_get_count(r), 2u);
      // Without indexes the entries are ordered by path, so "far" comes first although the
      // document names it second.
      const AxfEntryInfo* far = axf_getinfo(r, 0);
      const AxfEntryInfo* neg = axf_getinfo(r, 1);
      EXPECT_STREQ(far->path, "/far");
      // Position 99999 x 1024 is over 102 million, in a file of 2048 bytes.
      EXPECT_EQ(far->payload_offset, 0u);  // beyond the end of the file
      // The text "-1" wraps to the largest unsigned value and is reported as it is.
      EXPECT_EQ(neg->size, UINT64_MAX);
      EXPECT_EQ(neg->payload_offset, 0u);  // cannot be rounded to the block size
      EXPECT_NE(std::string(axf_last_error(r)).find("beyond the end"), std::string::npos);
    } else {
      EXPECT_EQ(axf_get_count(r), 0u);
    }
    axf_close(r);
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A megabyte of empty <File/> tags: every entry kept, memory bounded (the
// reading runs in a child limited to 1 GiB of address space).
TEST(AxfHostile, AMegabyteOfFileTagsInBoundedMemory) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not mix with sanitizer shadow memory";
  std::string doc = "<ObjectFooter><FileTree>";
  // The tag is 7 bytes long, so a megabyte holds 149,796 of them.
  const size_t tags = (1u << 20) / 7;
  for (size_t i = 0; i < tags; i++) doc += "<File/>";
  doc += "</FileTree></ObjectFooter>";
  uint64_t total;
  std::string of = Header("AXF_OBJECT_FOOTER", 4096, doc, &total);
  of.resize(total - 576, '\0');
  of += Footer("AXF_OBJECT_FOOTER", 4096, 0);
  // An address-space limit binds the whole process, so it is set in a child and the test run
  // itself stays unlimited.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit rl = {1ull << 30, 1ull << 30};
    // Each exit code from 90 to 93 names the step that failed. The child leaves by _exit, so it
    // neither goes on with the other tests nor runs exit handlers.
    if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(90);
    AxfReader* r = OpenMemory(of);
    if (!r) _exit(91);
    if (axf_get_count(r) != tags) _exit(92);
    int n = 0;
    auto count = [](void* ctx, const AxfEntryInfo* e) -> int32_t {
      ++*static_cast<int*>(ctx);
      // Even an entry without a name must have a path that begins with a slash; a non-zero result
      // would end the walk and show in axf_list's return value.
      return e->path[0] == '/' ? 0 : 1;
    };
    if (axf_list(r, count, &n) != 0 || static_cast<size_t>(n) != tags) _exit(93);
    axf_close(r);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // False if a signal ended the child, as when an allocation failure aborts it.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AxfHostile, SortIsATotalOrder) {
  // Indexes 3, 1, 2 list as 1, 2, 3; entries mixing indexes and none stay
  // in the list, indexed first.
  std::string doc =
      "<ObjectFooter><FileTree><File name=\"c\" index=\"3\"/><File name=\"a\" index=\"1\"/>"
      "<File name=\"b\" index=\"2\"/><File name=\"y\"/><File name=\"x\"/><File name=\"m\" index=\"2\"/>"
      "</FileTree></ObjectFooter>";
  uint64_t total;
  std::string of = Header("AXF_OBJECT_FOOTER", 1024, doc, &total);
  of.resize(total - 576, '\0');
  of += Footer("AXF_OBJECT_FOOTER", 1024, 0);
  AxfReader* r = OpenMemory(of);
  std::vector<std::string> paths;
  for (uint64_t i = 0; i < axf_get_count(r); i++) paths.push_back(axf_getinfo(r, i)->path);
  // Equal indexes are ordered by path, so "/b" comes before "/m". Entries without an index follow,
  // also by path and not in document order.
  EXPECT_EQ(paths, (std::vector<std::string>{"/a", "/b", "/m", "/c", "/x", "/y"}));
  axf_close(r);
}

}  // namespace

namespace {

// Structures that begin just before the end of a search window, or whose
// name is cut by it, are found in the next window.
TEST(AxfHostile, StructuresAtWindowEdges) {
  // Distances from the end of a window that starts at 0. With 1, only the first letter of the
  // 17-character name lies inside it; with 20, the whole name does but little of what follows.
  for (uint64_t back : {uint64_t{1}, uint64_t{20}, uint64_t{31}, uint64_t{32}, uint64_t{96}, uint64_t{200}}) {
    const uint64_t at = axf::kScanWindow - back;
    std::string doc =
        "<ObjectFooter><FooterPosition>0</FooterPosition><FileTree><File name=\"w\" size=\"3\" "
        "position=\"0\"/></FileTree></ObjectFooter>";
    uint64_t total;
    std::string of = Header("AXF_OBJECT_FOOTER", 1024, doc, &total);
    of.resize(total - 576, '\0');
    // The footer must name the structure's real offset, at, and not 0.
    of += Footer("AXF_OBJECT_FOOTER", 1024, at);
    std::string file(at, 'A');  // "AAAA..." keeps the prefix search busy up to the structure
    file += of;
    AxfReader* r = OpenMemory(file);
    ASSERT_EQ(axf_get_count(r), 1u) << back;
    // FooterPosition 0 makes the footer's own offset the object's base, and position 0 adds
    // nothing to it.
    EXPECT_EQ(axf_getinfo(r, 0)->payload_offset, at);
    axf_close(r);
  }
}

}  // namespace

namespace {

// Past its memory budget a listing stops, keeps what it has and says so.
TEST(AxfHostile, ListingCutAtTheMemoryBudget) {
  std::string doc = "<ObjectFooter><FileTree>";
  for (int i = 0; i < 1000; i++)
    doc += "<File name=\"file-with-a-name-long-enough-to-be-stored-on-the-heap-" + std::to_string(i) + "\"/>";
  doc += "</FileTree></ObjectFooter>";
  uint64_t total;
  std::string of = Header("AXF_OBJECT_FOOTER", 4096, doc, &total);
  of.resize(total - 576, '\0');
  of += Footer("AXF_OBJECT_FOOTER", 4096, 0);
  // The budget is a global setting: it must be in place before the archive is opened, and it is
  // put back right after so that later listings are not cut.
  axf::AxfSetEntryBudgetForTest(100 * 1024);
  AxfReader* r = OpenMemory(of);
  axf::AxfSetEntryBudgetForTest(0);
  ASSERT_NE(r, nullptr);
  // The bounds are wide because the exact cut depends on how much memory an entry takes.
  EXPECT_GT(axf_get_count(r), 10u);
  EXPECT_LT(axf_get_count(r), 1000u);
  EXPECT_NE(std::string(axf_last_error(r)).find("listing is incomplete"), std::string::npos);
  axf_close(r);
  r = OpenMemory(of);
  // The same bytes list in full once the budget is back to normal, so the cut came from the budget
  // and not from the document.
  EXPECT_EQ(axf_get_count(r), 1000u);
  EXPECT_STREQ(axf_last_error(r), "");
  axf_close(r);
}

}  // namespace

namespace {

// ---- storage that delivers less than asked ----------------------------------

// Memory that hands out 1 to 7 bytes per read, in a varying rhythm, as a
// remote object may.
class ShortReads : public axf::AxfIo {
 public:
  // Keeps a reference and no copy, so the string must outlive this object and the reader that
  // holds it.
  explicit ShortReads(const std::string& bytes) : bytes_(bytes) {}
  bool Size(int64_t* s) override {
    *s = static_cast<int64_t>(bytes_.size());
    return true;
  }
  bool Seek(uint64_t pos) override {
    pos_ = pos;
    return true;
  }
  bool Read(void* buf, uint32_t n, uint32_t* got) override {
    reads_++;
    const uint64_t left = pos_ < bytes_.size() ? bytes_.size() - pos_ : 0;
    // The rhythm is 4, 7, 3, 6, 2, 5, 1 and then repeats. The term is never 0, so a read gives 0
    // bytes only at the end or when none were asked for.
    const uint64_t k = std::min<uint64_t>({n, left, 1 + (reads_ * 3) % 7});
    std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    *got = static_cast<uint32_t>(k);
    return true;
  }
  bool Write(const void*, uint32_t, uint32_t*) override { return false; }
  bool Close() override { return true; }
  // Counts calls, unlike the counter of VirtualFile, which counts bytes.
  uint64_t* reads() { return &reads_; }

 private:
  const std::string& bytes_;
  uint64_t pos_ = 0, reads_ = 0;
};

struct Listed {
  uint32_t type;
  std::string path;
  // Of the numbers, these three must not depend on how the storage delivers its bytes.
  uint64_t size, payload_offset, object_base;
  bool operator==(const Listed& o) const {
    return type == o.type && path == o.path && size == o.size && payload_offset == o.payload_offset &&
           object_base == o.object_base;
  }
};

// Copies the fields out of the reader, so that two listings can be compared as plain values.
std::vector<Listed> Listing(AxfReader* r) {
  std::vector<Listed> v;
  for (uint64_t i = 0; i < axf_get_count(r); i++) {
    const AxfEntryInfo* e = axf_getinfo(r, i);
    v.push_back({e->type, e->path, e->size, e->payload_offset, e->object_base});
  }
  return v;
}

// An archive larger than the search window (so that it is filled more than
// once) lists the same through short reads as from plain memory.
TEST_F(AxfReaderTest, ShortReadsListTheSame) {
  const std::string out = P("short.axf");
  AxfWriter* w = axf_writer_open(out.c_str());
  ASSERT_NE(w, nullptr);
  AxfWriterSetup s{};
  s.chunk_size = 1500;
  ASSERT_EQ(axf_writer_set_setup(w, &s), 0);
  const std::pair<const char*, size_t> files[] = {
      {"/a/empty", 0}, {"/a/one", 1}, {"/big.mxf", axf::kScanWindow + 3001}, {"/b/c/odd", 4097}, {"/z", 1499}};
  int n = 0;
  for (const auto& [path, size] : files) {
    const std::string src = P("src" + std::to_string(n));
    // The number goes up only here, after the source name above has used it.
    WriteAll(src, Pattern(size, 60 + n++));
    ASSERT_EQ(axf_writer_add_file_path(w, src.c_str(), path, nullptr), 0);
  }
  ASSERT_EQ(axf_writer_close(w), 0);
  const std::string bytes = ReadAll(out);
  // Guards the purpose of the test: an archive that fitted into one window would never refill it.
  ASSERT_GT(bytes.size(), axf::kScanWindow);

  AxfReader* plain = OpenMemory(bytes);
  auto io = std::make_unique<ShortReads>(bytes);
  // Taken before io is moved away; the reader then owns the object and keeps the counter alive
  // until it is closed.
  const uint64_t* reads = io->reads();
  AxfReader* shortr = axf::AxfOpenIo(std::move(io), "short");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(shortr, nullptr);
  // A read gives 7 bytes at most, so going through the whole archive takes at least size / 7
  // calls.
  EXPECT_GE(*reads, bytes.size() / 7);  // the reads were short indeed
  EXPECT_STREQ(axf_last_error(plain), "");
  EXPECT_STREQ(axf_last_error(shortr), "");
  const std::vector<Listed> want = Listing(plain), got = Listing(shortr);
  EXPECT_EQ(want.size(), 9u);  // three folders beside the root and five files
  // An ASSERT, because the loop below uses the same position in both lists.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_TRUE(got[i] == want[i]) << i << " " << got[i].path << " " << want[i].path;
  EXPECT_EQ(axf_get_object_count(shortr), axf_get_object_count(plain));
  axf_close(plain);
  axf_close(shortr);
}

}  // namespace
