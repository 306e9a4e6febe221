// Handing out a listing's entries: names relative to the folder, the skip
// of the folder's own marker across page ends, the page loop's ends, and
// the find-data fields.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cloud/listing/listing_support.h"
#include "cloud/listing_page.h"
#include "platform/last_error.h"
#include "qvutil/config.h"

namespace {

using listing_test::Drain;
using listing_test::State;
using qv_cloud::ListingKind;
using qv_cloud::ListingState;

struct FakePage {
  std::vector<std::pair<std::string, bool>> entries;  // name, folder
  std::string next_token;                             // "" ends the listing
  bool fail = false;
};

// The pages the fake service answers, in order, and the tokens it was
// asked with.
std::deque<FakePage> g_pages;
std::vector<std::string> g_asked;

int FakeFetch(ListingState* state) {
  g_asked.push_back(state->page.next_token);
  if (g_pages.empty()) return -1;
  FakePage p = g_pages.front();
  g_pages.pop_front();
  if (p.fail) return -1;
  for (const auto& [name, folder] : p.entries)
    if (!folder && !qv_cloud::ListAcceptFile(*state, name))
      continue;
    else
      EXPECT_TRUE(qv_cloud::ListAddEntry(&state->page, name, folder ? 0 : 5368709120ull, folder));
  state->page.next_token = p.next_token;
  state->page.done = p.next_token.empty();
  return 0;
}

State Fake(ListingKind kind, const std::string& part, std::deque<FakePage> pages) {
  g_pages = std::move(pages);
  g_asked.clear();
  State s(qv_cloud::ListingNew(kind, part));
  s->fetch = FakeFetch;
  return s;
}

TEST(Handout, MarkerEndingAPageFetchesTheNextInsideTheLoop) {
  for (ListingKind kind : {ListingKind::kS3, ListingKind::kAzure, ListingKind::kGcs}) {
    State s = Fake(kind, "shows/",
                   {{{{"shows/a.mov", false}, {"shows/", false}}, "t1"},
                    {{{"shows/", false}}, "t2"},  // a page holding only the marker
                    {{}, "t3"},                   // and an empty one
                    {{{"shows/b.mov", false}}, ""}});
    EXPECT_EQ(Drain(s.get()), (std::vector<std::string>{"a.mov", "b.mov"}));
    EXPECT_EQ(g_asked, (std::vector<std::string>{"", "t1", "t2", "t3"}));
    EXPECT_EQ(plat::GetLastError(), 18u);
  }
}

TEST(Handout, FoldersKeepTheirSlashOnS3Only) {
  const std::deque<FakePage> pages = {{{{"f/a.mov", false}, {"f/sub/", true}, {"f/odd/", false}}, ""}};
  std::vector<uint32_t> attrs;
  State s3 = Fake(ListingKind::kS3, "f/*", pages);
  EXPECT_EQ(Drain(s3.get(), &attrs), (std::vector<std::string>{"a.mov", "sub/", "odd/"}));
  EXPECT_EQ(attrs, (std::vector<uint32_t>{128, 16, 16}));
  attrs.clear();
  State az = Fake(ListingKind::kAzure, "f/*", pages);
  EXPECT_EQ(Drain(az.get(), &attrs), (std::vector<std::string>{"a.mov", "sub", "odd"}));
  EXPECT_EQ(attrs, (std::vector<uint32_t>{128, 16, 16}));
}

TEST(Handout, NamesOutsideTheFolderAreNotInIt) {
  State s = Fake(ListingKind::kGcs, "f/", {{{{"f/a", false}, {"g/b", true}, {"f", false}}, ""}});
  EXPECT_EQ(Drain(s.get()), (std::vector<std::string>{"a"}));
}

TEST(Handout, PageFailuresAndRepeatedTokensEndTheListing) {
  // A failed first page: nothing, and nothing more is asked afterwards.
  State failed = Fake(ListingKind::kAzure, "", {{{}, "", true}, {{{"x", false}}, ""}});
  EXPECT_EQ(Drain(failed.get()), std::vector<std::string>{});
  FindFileData d;
  EXPECT_EQ(qv_cloud::ListingNextEntry(failed.get(), &d), 0);
  EXPECT_EQ(g_asked.size(), 1u);

  // A failure on a later page keeps what came before, and the end says the
  // listing is not complete.
  State later = Fake(ListingKind::kS3, "", {{{{"a", false}}, "t"}, {{}, "", true}});
  EXPECT_EQ(Drain(later.get()), std::vector<std::string>{"a"});
  EXPECT_EQ(plat::GetLastError(), 59u);

  // A service answering the token it was asked with would be asked for ever.
  State loop = Fake(ListingKind::kGcs, "", {{{{"a", false}}, "same"}, {{{"b", false}}, "same"}, {{{"c", false}}, ""}});
  EXPECT_EQ(Drain(loop.get()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(plat::GetLastError(), 59u);
}

// A service that always has more: page n (from 0) lists the names
// shape(n) gives, with the token "t<n+1>". After 10000 pages it fails, so
// that a listing without bounds fails the test instead of hanging it.
std::vector<std::string> (*g_shape)(uint32_t) = nullptr;
uint32_t g_served = 0;

int EndlessFetch(ListingState* state) {
  if (g_served >= 10000) return -1;
  for (const std::string& name : g_shape(g_served)) EXPECT_TRUE(qv_cloud::ListTakeEntry(state, name, 1, false));
  state->page.next_token = "t" + std::to_string(++g_served);
  state->page.done = false;
  return 0;
}

TEST(Handout, BoundsEndListingsThatNeverFinish) {
  // Lowered as a host would: the settings are read by each new listing.
  uint32_t pages = 40, empty = 6;
  ASSERT_GE(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "CloudListMaxPages", &pages, 1), 0);
  ASSERT_GE(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "CloudListMaxEmptyPages", &empty, 1), 0);
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    const char* part;
    Names (*shape)(uint32_t);
    size_t names;     // handed out before the end
    uint32_t served;  // pages asked for
  };
  const Case cases[] = {
      {"one name a page", "", [](uint32_t n) { return Names{"n" + std::to_string(n)}; }, 40, 40},
      {"names, then nothing", "", [](uint32_t n) { return n < 3 ? Names{"n" + std::to_string(n)} : Names{}; }, 3,
       3 + 6},
      // Runs of empty pages shorter than the bound start again after each
      // page that lists a name: only the page bound ends the listing.
      {"short runs of empty pages", "",
       [](uint32_t n) { return n % 6 == 5 ? Names{"n" + std::to_string(n)} : Names{}; }, 6, 40},
      // Names the pattern passes over, or that cannot be handed out, are
      // still names the service listed.
      {"names the pattern skips", "*.mov",
       [](uint32_t n) {
         return n == 0 ? Names{"a.mov"} : Names{"x.txt", std::string("\0", 1)};
       },
       1, 40},
  };
  for (const Case& c : cases) {
    for (ListingKind kind : {ListingKind::kS3, ListingKind::kAzure, ListingKind::kGcs}) {
      g_shape = c.shape;
      g_served = 0;
      State s(qv_cloud::ListingNew(kind, c.part));
      s->fetch = EndlessFetch;
      EXPECT_EQ(Drain(s.get()).size(), c.names) << c.what;
      EXPECT_EQ(plat::GetLastError(), 59u) << c.what;
      EXPECT_EQ(g_served, c.served) << c.what;
      FindFileData d;
      EXPECT_EQ(qv_cloud::ListingNextEntry(s.get(), &d), 0);  // it stays ended
      EXPECT_EQ(g_served, c.served) << c.what;
    }
  }
}

TEST(Handout, FindDataFields) {
  State s = Fake(ListingKind::kS3, "", {{{{"big.mov", false}}, ""}});
  FindFileData d;
  std::memset(&d, 0x5A, sizeof(d));
  ASSERT_EQ(qv_cloud::ListingNextEntry(s.get(), &d), 1);
  EXPECT_EQ(d.dwFileAttributes, 128u);
  EXPECT_EQ(d.nFileSizeHigh, 1u);
  EXPECT_EQ(d.nFileSizeLow, 0x40000000u);
  EXPECT_EQ(d.ftCreationTime.low | d.ftCreationTime.high | d.ftLastAccessTime.low | d.ftLastWriteTime.high |
                d.dwReserved0 | d.dwReserved1,
            0u);
  EXPECT_STREQ(d.cFileName, "big.mov");
  EXPECT_EQ(d.cAlternateFileName[0], '\0');
  EXPECT_EQ(qv_cloud::ListingNextEntry(nullptr, &d), 0);
  EXPECT_EQ(qv_cloud::ListingNextEntry(s.get(), nullptr), 0);
}

TEST(Handout, LongNamesAreCutAtACharacterBoundary) {
  struct Case {
    std::string name;
    size_t kept;
  };
  const std::string e_acute = "\xc3\xa9";
  const std::string clapper = "\xf0\x9f\x8e\xac";
  const Case cases[] = {
      {std::string(259, 'a'), 259},
      {std::string(300, 'a'), 259},
      {std::string(258, 'a') + e_acute, 258},           // the 2-byte character would end at 260
      {std::string(257, 'a') + e_acute + "b", 259},     // it fits exactly
      {std::string(256, 'a') + clapper + "tail", 256},  // 4 bytes from 257
      {std::string(255, 'a') + clapper + "tail", 259},
  };
  for (const Case& c : cases) {
    State s = Fake(ListingKind::kAzure, "dir/", {{{{"dir/" + c.name, false}}, ""}});
    FindFileData d;
    ASSERT_EQ(qv_cloud::ListingNextEntry(s.get(), &d), 1);
    EXPECT_EQ(std::string(d.cFileName), c.name.substr(0, c.kept)) << c.name.size();
  }
}

TEST(Patterns, LiteralTextBeforeTheFirstWildcardIsThePrefix) {
  struct Case {
    const char* part;
    const char* folder;
    const char* pattern;
    const char* prefix;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"clip*.mov", "", "clip*.mov", "clip"},
      {"/shows/clip*.mov", "shows/", "clip*.mov", "shows/clip"},
      {"shows/", "shows/", "", "shows/"},
      {"shows/*", "shows/", "*", "shows/"},
      {"a/b/c?d*", "a/b/", "c?d*", "a/b/c"},
      {"we*rd/x.mov", "we*rd/", "x.mov", "we*rd/x.mov"},  // folders are literal
      {"clip.mov", "", "clip.mov", "clip.mov"},
  };
  for (const Case& c : cases) {
    const qv_cloud::ListPattern p = qv_cloud::SplitListPattern(c.part);
    EXPECT_EQ(p.folder, c.folder) << c.part;
    EXPECT_EQ(p.pattern, c.pattern) << c.part;
    EXPECT_EQ(p.prefix, c.prefix) << c.part;
  }
}

TEST(Patterns, ALiteralNameListsThatNameAndItsFolder) {
  // "clip.mov" asks for everything starting with it; a local listing of
  // that name shows the file, and a folder of that name, only.
  State s = Fake(ListingKind::kAzure, "v/clip.mov",
                 {{{{"v/clip.mov", false}, {"v/clip.mov.bak", false}, {"v/clip.mov/", true}}, ""}});
  EXPECT_EQ(Drain(s.get()), (std::vector<std::string>{"clip.mov", "clip.mov"}));
}

}  // namespace
