// The three page parsers on saved pages, cross-checked with Python's own
// XML and JSON parsers, and on small pages that show one rule each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/listing/listing_support.h"
#include "cloud/listing_page.h"
#include "servers/harness.h"

namespace {

using listing_test::Fixture;
using listing_test::NewState;
using listing_test::State;
using qv_cloud::ListingKind;
using qv_cloud::ListingState;

// Picks the service's parser. The switch has no default, so compilers that check enum switches can
// point out a kind added later; a value outside the enum gives false.
bool Parse(ListingKind kind, const std::string& text, ListingState* state) {
  switch (kind) {
    case ListingKind::kS3:
      return qv_cloud::S3ParseListResult(text, state);
    case ListingKind::kAzure:
      return qv_cloud::AzureParseBlobList(text, state);
    case ListingKind::kGcs:
      return qv_cloud::GcsParseObjectList(text, state);
  }
  return false;
}

// Two hex digits a byte, so a name with spaces, line breaks or bytes that are not ASCII stays one
// plain word: "\xc3\xa9" becomes "c3a9". The loop variable is unsigned because a negative char
// would index before the digit table.
std::string Hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The page as lines of page_reference.py.
std::string Describe(const ListingState& s) {
  // Has to match the script's output byte for byte, spaces and final line break included. A file
  // "a" of 1 byte gives "61 1 0", and an empty token leaves "token " with its trailing space.
  std::string out;
  // The length of names bounds all three sequences, which relies on an entry having the same index
  // in each.
  for (size_t i = 0; i < s.page.names.size(); i++)
    out += Hex(s.page.names[i]) + " " + std::to_string(s.page.sizes[i]) + " " + (s.page.folders[i] ? "1" : "0") + "\n";
  out += "token " + Hex(s.page.next_token) + "\n";
  out += std::string("done ") + (s.page.done ? "1" : "0") + "\n";
  return out;
}

// One saved page and the service whose parser reads it. The kind_name is passed to the Python
// script and also begins the test's name.
struct SavedPage {
  const char* file;
  ListingKind kind;
  const char* kind_name;
};

class SavedPages : public ::testing::TestWithParam<SavedPage> {};

TEST_P(SavedPages, MatchPythonsOwnParsers) {
  const SavedPage& p = GetParam();
  State s = NewState(p.kind);
  // The state has no pattern, so the parser keeps every usable name and the two sides can be
  // compared whole.
  ASSERT_TRUE(Parse(p.kind, Fixture(p.file), s.get()));
  const std::string path = listing_test::FixturePath(p.file);
  qvtest::ProcessResult ref =
      qvtest::Python(std::string(QVTEST_SOURCE_DIR) + "/tests/cloud/listing/page_reference.py", {p.kind_name, path});
  ASSERT_EQ(ref.exit_code, 0) << ref.err;
  EXPECT_EQ(Describe(*s), ref.out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SavedPages,
                         ::testing::Values(SavedPage{"s3_v2_page.xml", ListingKind::kS3, "s3"},
                                           SavedPage{"s3_v1_last_page.xml", ListingKind::kS3, "s3"},
                                           SavedPage{"azure_page.xml", ListingKind::kAzure, "azure"},
                                           SavedPage{"gcs_page.json", ListingKind::kGcs, "gcs"}),
                         [](const auto& info) {
                           // The index keeps the names unique, as gtest requires: two pages are
                           // "s3", which become s30 and s31.
                           return std::string(info.param.kind_name) + std::to_string(info.index);
                         });

// What the saved pages must show, stated without Python: the cases the
// cross-check would pass if both sides shared a mistake.
TEST(SavedPageNames, ReferencesWhiteSpaceAndEscapesArriveDecoded) {
  State s3 = NewState(ListingKind::kS3);
  ASSERT_TRUE(qv_cloud::S3ParseListResult(Fixture("s3_v2_page.xml"), s3.get()));
  const std::vector<std::string> s3_names = {"shows/",
                                             "shows/Tom & Jerry.mov",
                                             "shows/R&D.mxf",
                                             "shows/caf\xc3\xa9 cr\xc3\xa8me.mov",
                                             "shows/two  spaces .wav",
                                             " shows/not under the prefix.mov",
                                             "shows/notes.txt",
                                             "shows/season 1/",
                                             "shows/extras & bonus/"};
  // The parser stores full keys; the folder part is cut off only when entries are handed out.
  // White space is part of a key, so the double space, the space before .wav and the leading space
  // must all survive. The key with the leading space is not in shows/, yet a listing without a
  // pattern keeps it at this stage.
  EXPECT_EQ(s3->page.names, s3_names);
  // 5 GiB, more than 32 bits can hold, so a size narrowed on the way would show.
  EXPECT_EQ(s3->page.sizes[1], 5368709120u);
  EXPECT_EQ(s3->page.next_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

  State az = NewState(ListingKind::kAzure);
  ASSERT_TRUE(qv_cloud::AzureParseBlobList(Fixture("azure_page.xml"), az.get()));
  const std::vector<std::string> az_names = {
      "shows/a season/", "shows/b.mov", "shows/c/", "shows/R&D & more.mxf", "shows/odd\xef\xbf\xbename.mov",
      "shows/notes.txt"};
  EXPECT_EQ(az->page.names, az_names);
  // Folder entries stand among the files here, in the order of the page, so each flag has to stay
  // with its own name.
  EXPECT_EQ(az->page.folders, (std::vector<bool>{true, false, true, false, false, false}));

  State gs = NewState(ListingKind::kGcs);
  ASSERT_TRUE(qv_cloud::GcsParseObjectList(Fixture("gcs_page.json"), gs.get()));
  const std::vector<std::string> gs_names = {"shows/clip[1080p].mov",
                                             "shows/caf\xc3\xa9 }.mov",
                                             "shows/clap \xf0\x9f\x8e\xac.mov",
                                             "shows/quote \"q\" \\ back/slash.mov",
                                             "shows/notes.txt",
                                             "shows/season 1/",
                                             "shows/x]y}/"};
  // Brackets and braces inside a JSON string are text and must not end the array or object around
  // them.
  EXPECT_EQ(gs->page.names, gs_names);
  EXPECT_EQ(gs->page.sizes[0], 1048576u);
  EXPECT_EQ(gs->page.sizes[1], 5368709120u);
  // The token is stored unencoded, with its '='; the request encodes it.
  EXPECT_EQ(gs->page.next_token, "CiBzaG93cy9ub3Rlcy50eHQ=");
}

// A page with one key. Either argument may be "", which leaves that element out altogether.
std::string S3Page(const std::string& truncated, const std::string& token) {
  return "<ListBucketResult><Contents><Key>k</Key><Size>1</Size></Contents>" + truncated + token +
         "</ListBucketResult>";
}

TEST(S3Page, IsTruncatedForms) {
  struct Case {
    const char* truncated;
    const char* token;
    bool done;
  };
  // True is "true" in any case, or "1". A missing element counts as false, and a token that comes
  // without truncation is dropped.
  const Case cases[] = {
      {"<IsTruncated>true</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", false},
      {"<IsTruncated>TRUE</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", false},
      {"<IsTruncated>tRuE</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", false},
      {"<IsTruncated>1</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", false},
      {"<IsTruncated>false</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", true},
      {"<IsTruncated>0</IsTruncated>", "<NextContinuationToken>t</NextContinuationToken>", true},
      {"", "<NextContinuationToken>t</NextContinuationToken>", true},
      // Truncated, but nothing to continue with.
      {"<IsTruncated>true</IsTruncated>", "", true},
      {"<IsTruncated>true</IsTruncated>", "<NextContinuationToken></NextContinuationToken>", true},
  };
  for (const Case& c : cases) {
    State s = NewState(ListingKind::kS3);
    // A token left from the page before. If the parser kept it on a last page, the state would
    // hold a token together with done.
    s->page.next_token = "old";
    ASSERT_TRUE(qv_cloud::S3ParseListResult(S3Page(c.truncated, c.token), s.get())) << c.truncated;
    EXPECT_EQ(s->page.done, c.done) << c.truncated << c.token;
    EXPECT_EQ(s->page.next_token, c.done ? "" : "t") << c.truncated << c.token;
    // The entry is kept whether or not another page follows.
    EXPECT_EQ(s->page.names.size(), 1u);
  }
}

// A folder may hold matching files or simply be of interest itself, so the pattern is tried on
// files alone, and only on the part of the name after the folder.
TEST(Pages, PatternFiltersFilesNeverFolders) {
  struct Case {
    ListingKind kind;
    const char* file;
    const char* part;
    std::vector<std::string> names;
  };
  // In the first case " shows/not under the prefix.mov" ends in .mov but is dropped, as it does
  // not begin with the folder. "?" stands for one character, so "?.mov" takes b.mov and not
  // notes.txt. "[" is an ordinary character in these patterns and opens no set.
  const Case cases[] = {
      {ListingKind::kS3,
       "s3_v2_page.xml",
       "shows/*.mov",
       {"shows/Tom & Jerry.mov", "shows/caf\xc3\xa9 cr\xc3\xa8me.mov", "shows/season 1/", "shows/extras & bonus/"}},
      {ListingKind::kS3,
       "s3_v2_page.xml",
       "shows/R&D.mxf",
       {"shows/R&D.mxf", "shows/season 1/", "shows/extras & bonus/"}},
      {ListingKind::kAzure, "azure_page.xml", "shows/?.mov", {"shows/a season/", "shows/b.mov", "shows/c/"}},
      {ListingKind::kGcs,
       "gcs_page.json",
       "/shows/clip[*",
       {"shows/clip[1080p].mov", "shows/season 1/", "shows/x]y}/"}},
  };
  for (const Case& c : cases) {
    State s = NewState(c.kind, c.part);
    ASSERT_TRUE(Parse(c.kind, Fixture(c.file), s.get())) << c.part;
    EXPECT_EQ(s->page.names, c.names) << c.part;
  }
}

TEST(Pages, WhatIsNoPageFailsTheParse) {
  struct Case {
    ListingKind kind;
    std::string text;
  };
  // A well-formed error document fails too, since its root is not that of a listing. A page cut
  // short has to fail as well: taken as complete, it would end the listing early without a sign
  // that names are missing.
  const Case cases[] = {
      {ListingKind::kS3, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"},
      {ListingKind::kS3, "<ListBucketResult><Contents><Key>a</Key></Contents>"},
      {ListingKind::kS3, ""},
      {ListingKind::kS3, std::string(100, '<') + "ListBucketResult>"},
      {ListingKind::kS3, "<!DOCTYPE x [<!ENTITY e \"boom\">]><ListBucketResult/>"},
      // Not UTF-8: a sequence cut at the end, an overlong form, a surrogate.
      {ListingKind::kS3, "<ListBucketResult><Contents><Key>sh\xef\xef"},
      {ListingKind::kS3, "<ListBucketResult><Contents><Key>\xc0\xaf</Key></Contents></ListBucketResult>"},
      {ListingKind::kAzure,
       "<EnumerationResults><Blobs><Blob><Name>\xed\xa0\x80</Name></Blob></Blobs></EnumerationResults>"},
      {ListingKind::kAzure, "\n<?</Nsults>\xd1\xd1\xd1"},
      {ListingKind::kAzure, "<EnumerationResults><Blobs><Blob><Name>a</Name></Blob>"},
      {ListingKind::kAzure, "<?xml version=\"1.0\"?><Error><Code>AuthenticationFailed</Code></Error>"},
      {ListingKind::kGcs, "[]"},
      {ListingKind::kGcs, "{\"items\": [{\"name\": \"a\""},
      {ListingKind::kGcs, ""},
  };
  for (const Case& c : cases) {
    State s = NewState(c.kind);
    EXPECT_FALSE(Parse(c.kind, c.text, s.get())) << c.text;
  }
  // Nesting far deeper than any page is refused before the XML parser,
  // which recurses per level.
  std::string deep;
  // With one stack frame per level, 100000 open elements could exhaust the stack and crash the
  // process, so coming back at all matters here as much as the false.
  for (int i = 0; i < 100000; i++) deep += "<a>";
  State s = NewState(ListingKind::kS3);
  EXPECT_FALSE(qv_cloud::S3ParseListResult(deep, s.get()));
}

TEST(Pages, NamesThatDecodeToNothingOrHoldAZeroByteAreSkipped) {
  // A name that reached a host empty would be joined to the folder's path
  // and name the folder itself; one with a zero byte would arrive cut.
  struct Case {
    ListingKind kind;
    std::string text;
    std::vector<std::string> names;
  };
  // Azure marks percent-encoded names with Encoded="true", and the check has to come after
  // decoding: "a%00b.mov" looks harmless until %00 becomes a zero byte. Other control characters
  // are allowed, so "ok%0A.mov" arrives with a line break in it.
  const Case cases[] = {
      {ListingKind::kAzure,
       "<EnumerationResults><Blobs>"
       "<Blob><Name Encoded=\"true\">%00evil.mov</Name></Blob>"
       "<Blob><Name Encoded=\"true\">a%00b.mov</Name></Blob>"
       "<Blob><Name Encoded=\"true\"></Name></Blob>"
       "<BlobPrefix><Name Encoded=\"true\">%00/</Name></BlobPrefix>"
       "<Blob><Name Encoded=\"true\">ok%0A.mov</Name></Blob>"
       "</Blobs><NextMarker/></EnumerationResults>",
       {"ok\n.mov"}},
      {ListingKind::kS3,
       "<ListBucketResult><Contents><Key></Key></Contents><Contents><Key>ok.mov</Key></Contents>"
       "<CommonPrefixes><Prefix></Prefix></CommonPrefixes></ListBucketResult>",
       {"ok.mov"}},
      // A character reference to U+0000.
      {ListingKind::kS3, "<ListBucketResult><Contents><Key>a&#0;b.mov</Key></Contents></ListBucketResult>", {}},
      {ListingKind::kGcs, R"({"items": [{"name": ""}, {"name": "ok.mov"}], "prefixes": ["", "x/"]})", {"ok.mov", "x/"}},
  };
  for (const Case& c : cases) {
    State s = NewState(c.kind);
    // A bad name costs only its own entry; the parse succeeds and the names after it are still
    // read.
    ASSERT_TRUE(Parse(c.kind, c.text, s.get())) << Hex(c.text);
    // Of the five names on the Azure page one is left. The page with the U+0000 reference ends up
    // with none and is still a valid page.
    EXPECT_EQ(s->page.names, c.names) << Hex(c.text);
    // Skipped names still count as listed: a page of them is no empty page.
    EXPECT_GT(s->page.offered, s->page.names.size()) << Hex(c.text);
  }
}

TEST(GcsPage, SizesAndEscapes) {
  struct Case {
    const char* item;
    const char* name;
    uint64_t size;
  };
  const Case cases[] = {
      {R"({"name": "a", "size": "18446744073709551615"})", "a", UINT64_MAX},
      {R"({"size": 77, "name": "a"})", "a", 77},
      {R"({"name": "a", "size": "18446744073709551616"})", "a", 0},
      {R"({"name": "a", "size": "-1"})", "a", 0},
      {R"({"name": "a"})", "a", 0},
      {R"({"name": "\u00e9\u20ac\ud83c\udfac"})", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xac", 0},
      {R"({"name": "lone \ud83c end \udc00"})", "lone \xef\xbf\xbd end \xef\xbf\xbd", 0},
      {R"({"name": "nul \u0000 cut"})", "nul \xef\xbf\xbd cut", 0},
      {R"({"name": "\b\f\n\r\t\/\"\\"})", "\b\f\n\r\t/\"\\", 0},
  };
  for (const Case& c : cases) {
    State s = NewState(ListingKind::kGcs);
    ASSERT_TRUE(qv_cloud::GcsParseObjectList(std::string("{\"items\": [") + c.item + "]}", s.get())) << c.item;
    // Asserted, not expected, because the next lines read element 0.
    ASSERT_EQ(s->page.names.size(), 1u) << c.item;
    EXPECT_EQ(s->page.names[0], c.name) << c.item;
    EXPECT_EQ(s->page.sizes[0], c.size) << c.item;
  }
}

TEST(AzurePage, NoMarkerEndsTheListing) {
  State s = NewState(ListingKind::kAzure);
  // As on S3, a stale token must not outlive the last page.
  s->page.next_token = "old";
  ASSERT_TRUE(qv_cloud::AzureParseBlobList(
      "<EnumerationResults><Blobs><Blob><Name>a</Name></Blob></Blobs><NextMarker/></EnumerationResults>", s.get()));
  EXPECT_TRUE(s->page.done);
  EXPECT_EQ(s->page.next_token, "");
  // The blob has no size element, which reads as 0 and still fills its place in the sequence.
  EXPECT_EQ(s->page.sizes, std::vector<uint64_t>{0});
}

// Names, sizes and folder flags are parallel sequences, and one call adds to all three.
TEST(PageRecord, AddEntryKeepsTheSequencesTogether) {
  qv_cloud::ListingPage page;
  ASSERT_TRUE(qv_cloud::ListAddEntry(&page, "a", 1, false));
  // The explicit length carries the zero byte through. This function stores what it is given;
  // names like this one are refused before they get here.
  ASSERT_TRUE(qv_cloud::ListAddEntry(&page, std::string_view("b\0c", 3), 2, true));
  EXPECT_EQ(page.names, (std::vector<std::string>{"a", std::string("b\0c", 3)}));
  EXPECT_EQ(page.sizes, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(page.folders, (std::vector<bool>{false, true}));
  EXPECT_FALSE(qv_cloud::ListAddEntry(nullptr, "a", 1, false));
}

// The function follows curl's write callback contract: it returns the number of bytes taken, and
// any other number makes curl abort the transfer. Returning 0 for a block that holds data is
// therefore how it refuses.
TEST(PageRecord, BodyBufferRefusesOverflowAndOversizedBodies) {
  std::string body;
  char bytes[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(qv_cloud::CurlWriteToString(bytes, 2, 2, &body), 4u);
  EXPECT_EQ(body, "abcd");
  // With a 64-bit size_t this is 2^63 times 2, which wraps to 0, so the product cannot be trusted
  // as a length.
  EXPECT_EQ(qv_cloud::CurlWriteToString(bytes, SIZE_MAX / 2 + 1, 2, &body), 0u);
  EXPECT_EQ(qv_cloud::CurlWriteToString(nullptr, 1, 1, &body), 0u);
  EXPECT_EQ(qv_cloud::CurlWriteToString(bytes, 1, 1, nullptr), 0u);
  // One byte below the limit: the next byte fills the body exactly and is accepted, the one after
  // is refused and leaves the body as it was.
  body.assign(qv_cloud::kListBodyLimit - 1, 'x');
  EXPECT_EQ(qv_cloud::CurlWriteToString(bytes, 1, 1, &body), 1u);
  EXPECT_EQ(qv_cloud::CurlWriteToString(bytes, 1, 1, &body), 0u);
  EXPECT_EQ(body.size(), qv_cloud::kListBodyLimit);
}

}  // namespace
