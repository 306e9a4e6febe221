// FourCC class words, predicates and codec properties against the reference
// list of codes (fourcc_codes.txt, made by make_fourcc_codes.py). The
// library's tables are typed separately from that list, so every check here
// sweeps a wide set of codes and compares code by code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

using CodeSet = std::set<uint32_t>;

// Taking a reference to a five-char array means a literal that is not exactly four characters plus
// its terminator fails to compile. The first character lands in the top byte, so F("tmcd") is
// 0x746D6364.
constexpr uint32_t F(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// Same packing as F for strings held as const char* in the test tables, where the length is not
// part of the type. It reads four bytes unconditionally, so the string must have at least four
// characters.
uint32_t FromText(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

std::string Show(uint32_t c) {
  char buf[32];
  bool printable = true;
  // The shift binds tighter than the mask, so this tests one byte at a time against 0x20..0x7E. A
  // single byte outside that range sends the whole code to hex: 1 is shown as 0x00000001.
  for (int i = 3; i >= 0; i--) printable &= (c >> (i * 8) & 0xFF) >= 0x20 && (c >> (i * 8) & 0xFF) < 0x7F;
  if (printable)
    std::snprintf(buf, sizeof buf, "'%c%c%c%c'", c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  else
    std::snprintf(buf, sizeof buf, "0x%08X", c);
  return buf;
}

// Parsed form of the code list: codes per list name in file order, with duplicates kept, and the
// stated count for those names that carry one.
struct Reference {
  std::map<std::string, std::vector<uint32_t>> lists;
  std::map<std::string, int> stated;
};

// Parsed on the first call and shared by the tests afterwards. A line is a name, a count and then
// hex codes; a count of "-" means none is stated. If the file cannot be opened the maps stay
// empty, which shows up as failures in Set rather than here.
const Reference& Ref() {
  static const Reference ref = [] {
    Reference r;
    std::ifstream in(QVTEST_SOURCE_DIR "/tests/media/fourcc_codes.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string name, count, code;
      words >> name >> count;
      if (count != "-") r.stated[name] = std::stoi(count);
      // Indexing creates the entry even when no codes follow, so a list that is present but empty
      // differs from a missing name. A repeated name appends to its earlier list.
      auto& list = r.lists[name];
      while (words >> code) list.push_back(static_cast<uint32_t>(std::stoul(code, nullptr, 16)));
    }
    return r;
  }();
  return ref;
}

// A missing name records a failure but still returns an empty set, so the caller runs on and
// reports its own differences too. Duplicates in the list collapse here.
CodeSet Set(const std::string& name) {
  auto it = Ref().lists.find(name);
  EXPECT_NE(it, Ref().lists.end()) << name;
  return it == Ref().lists.end() ? CodeSet{} : CodeSet(it->second.begin(), it->second.end());
}

CodeSet Union(std::initializer_list<CodeSet> sets) {
  CodeSet all;
  for (const auto& s : sets) all.insert(s.begin(), s.end());
  return all;
}

// Every code of the reference, its neighbours, each byte-reversed and with
// each letter's case flipped (the near misses a table slip produces), the small numbers, the
// edges of the host-private range and a sample of other values.
const std::vector<uint32_t>& Universe() {
  // Collected in a set first, so overlapping near misses are tried once and the sweep reports its
  // differences in ascending order.
  static const std::vector<uint32_t> codes = [] {
    CodeSet u;
    for (const auto& [name, list] : Ref().lists)
      for (uint32_t c : list) {
        u.insert(c);
        // Unsigned arithmetic wraps, so a listed 0 would add 0xFFFFFFFF here instead of being
        // undefined.
        u.insert(c - 1);
        u.insert(c + 1);
        u.insert(__builtin_bswap32(c));
        for (int i = 0; i < 4; i++) {
          const uint32_t b = (c >> (i * 8)) & 0xFF;
          // OR with 0x20 folds a letter to lower case for the range test, and XOR with 0x20 then
          // flips that one byte. The flips are made singly: "MJPG" yields "mJPG", "MjPG", "MJpG"
          // and "MJPg", not "mjpg".
          if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') u.insert(c ^ (0x20u << (i * 8)));
        }
      }
    for (uint32_t c = 0; c <= 0x2000; c++) u.insert(c);
    // The low range runs past 0x1E..0x24, where the host-private answers change. The bases
    // 0x98000000 and 0x08000000 differ from 0x88000000 in one bit of the top byte, which catches a
    // test that masks bits instead of comparing the range.
    for (uint32_t base : {0x88000000u, 0x88100000u, 0x88200000u, 0x98000000u, 0x08000000u})
      for (uint32_t low = 0; low <= 0x30; low++) u.insert(base + low);
    for (uint32_t c : {0x87FFFFFFu, 0xFFFFFFFFu, 0xFFEFFFFFu, 0x8800FFFFu, 0x8900001Eu, F("tmcd"), F("TMCD")})
      u.insert(c);
    // The fixed seed and the standard's exact definition of mt19937 give the same sample in every
    // run, so a reported code can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) u.insert(static_cast<uint32_t>(rng()));
    return std::vector<uint32_t>(u.begin(), u.end());
  }();
  return codes;
}

constexpr uint32_t kHostPrivateFirst = 0x88000000u;
// The range is open at the top and runs to 0xFFFFFFFF. Codes spelled in ASCII start with a byte of
// at most 0x7F and so stay below it.
bool HostPrivate(uint32_t c) { return c >= kHostPrivateFirst; }
bool HostPrivateYuv(uint32_t c) { return c == 0x8800001Eu || c == 0x8810001Eu; }

// Expected video class from the reference lists (and the host-private rule).
uint32_t ExpectedVideo(uint32_t c) {
  // Inverts the lists named "video.<class>" into a map from code to class. If a code stood in two
  // of them, the list whose name sorts later would win.
  static const std::map<uint32_t, uint32_t> classes = [] {
    std::map<uint32_t, uint32_t> m;
    for (const auto& [name, list] : Ref().lists) {
      if (name.rfind("video.", 0) != 0) continue;
      // Dropping the six characters of "video." leaves the class word itself: "video.0x8408000"
      // becomes 0x8408000. Base 16 accepts the 0x prefix.
      const uint32_t cls = static_cast<uint32_t>(std::stoul(name.substr(6), nullptr, 16));
      for (uint32_t code : list) m[code] = cls;
    }
    return m;
  }();
  // Decided before the lists are consulted, so the range rule also overrides a listed code. The
  // two words differ in bit 15 alone, the bit that fccIsJpeg is checked against.
  if (HostPrivate(c)) return HostPrivateYuv(c) ? 0x8400000u : 0x8408000u;
  auto it = classes.find(c);
  return it == classes.end() ? 0 : it->second;
}

// Says nothing about video: a code can be in both worlds, as "raw " is, and callers that need
// video to win must test ExpectedVideo first.
bool ExpectedAudio(uint32_t c) {
  static const CodeSet audio = Union({Set("audio.tags"), Set("audio.fourcc")});
  return audio.count(c) != 0;
}

// Runs `got` and `want` over the universe and reports the codes that differ.
void Sweep(const std::string& what, const std::function<uint32_t(uint32_t)>& got,
           const std::function<uint32_t(uint32_t)>& want) {
  // Differences are gathered and reported through one assertion with the first 20 spelled out, so
  // a broken table does not print thousands of failures. The comparison is exact: a predicate that
  // returned 2 for true would be reported against an expected 1.
  std::vector<std::string> wrong;
  for (uint32_t c : Universe()) {
    const uint32_t g = got(c), w = want(c);
    if (g != w) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s: got 0x%X want 0x%X", Show(c).c_str(), g, w);
      wrong.push_back(buf);
    }
  }
  std::string first;
  for (size_t i = 0; i < wrong.size() && i < 20; i++) first += "\n  " + wrong[i];
  EXPECT_TRUE(wrong.empty()) << what << ": " << wrong.size() << " codes differ" << first;
}

TEST(FourccReference, StatedCountsMatchTheListedCodes) {
  // The extraction checks list sizes; the compositions are checked here,
  // from the parts that make them up.
  const CodeSet jpeg_class = Union({Set("video.0x8408000")});
  // The parts overlap, and the set union counts a shared code once, which is what the stated count
  // is compared with.
  const CodeSet builtin = Union({jpeg_class,
                                 Set("pred.fccIsDv25"),
                                 Set("pred.fccIsDv50"),
                                 Set("pred.fccIsDv100"),
                                 Set("pred.fccIs8BitD1YUV"),
                                 Set("pred.fccIsh264"),
                                 Set("pred.fccIsAVCi"),
                                 Set("pred.fccIsDNxHD"),
                                 Set("pred.fccIsDNxHR"),
                                 Set("pred.fccIsCineForm"),
                                 Set("pred.fccIsJPEG2000"),
                                 Set("pred.fccIsLog"),
                                 Set("pred.fccIsMpeg"),
                                 Set("pred.fccIsRawRGB"),
                                 Set("pred.fccIsUnc3D"),
                                 Set("pred.fccIsYCbCr8"),
                                 Set("pred.fccIsYCbCr10"),
                                 Set("pred.fccIsBayer"),
                                 Set("pred.fccIsHDCamSR"),
                                 Set("pred.fccIsProRes"),
                                 Set("pred.fccCodecIsBuiltIn.own")});
  // Host-private codes are left out of the count because they belong to the predicates by range,
  // not one by one, while some lists may still name a few of them.
  auto below = [](const CodeSet& s) {
    return std::count_if(s.begin(), s.end(), [](uint32_t c) { return !HostPrivate(c); });
  };
  // at() throws if the reference states no such count, so a missing entry fails the test instead
  // of comparing with zero.
  EXPECT_EQ(below(builtin), Ref().stated.at("count.fccCodecIsBuiltIn"));
  const CodeSet ycrcb = Union({jpeg_class, Set("pred.fccIsh264"), Set("pred.fccIsHEVC"), Set("pred.fccIsAVCi"),
                               Set("pred.fccIsMpeg"), Set("pred.fccPrefersYCrCb.own")});
  EXPECT_EQ(below(ycrcb), Ref().stated.at("count.fccPrefersYCrCb"));
  EXPECT_EQ(Union({Set("pred.fccIsBayer"), Set("pred.fccCanDecodeTo16.extra")}).size(),
            static_cast<size_t>(Ref().stated.at("count.fccCanDecodeTo16")));
  // The compositions whose members are also listed in full.
  CodeSet dv25 = Union({Set("video.0x8001000"), Set("video.0x8401000")});
  EXPECT_TRUE(std::includes(Set("pred.fccIsDv25").begin(), Set("pred.fccIsDv25").end(), dv25.begin(), dv25.end()));
  const CodeSet dpx = Set("pred.fccIsDPX"), log = Set("pred.fccIsLog");
  // std::includes needs both ranges sorted, which std::set guarantees, and asks whether the second
  // lies inside the first. So each DPX code must also be a log code, while log may hold more.
  EXPECT_TRUE(std::includes(log.begin(), log.end(), dpx.begin(), dpx.end()));
  const CodeSet unc = Set("pred.fccIsUnc3D"), stereo = Set("pred.fccIsStereo");
  EXPECT_TRUE(std::includes(stereo.begin(), stereo.end(), unc.begin(), unc.end()));
  // Two separate lists whose names differ only in letter case; the first must be contained in the
  // second.
  const CodeSet xs1 = Set("pred.fccIsJPEGXS"), xs2 = Set("pred.fccIsJpegXS");
  EXPECT_TRUE(std::includes(xs2.begin(), xs2.end(), xs1.begin(), xs1.end()));
  const CodeSet mpeg = Set("pred.fccIsMpeg"), xdcam = Set("pred.fccIsXDCam");
  EXPECT_TRUE(std::includes(mpeg.begin(), mpeg.end(), xdcam.begin(), xdcam.end()));
}

TEST(FourccClass, VideoClassOfEveryCode) {
  Sweep(
      "fccGetInfoVideo", [](uint32_t c) { return fccGetInfoVideo(c, nullptr, nullptr, nullptr); }, ExpectedVideo);
}

TEST(FourccClass, AudioAndInfoOfEveryCode) {
  // The audio lookup is expected to ignore the video class, so "raw " yields the audio word here
  // even though fccIsAudio denies it.
  Sweep(
      "fccGetInfoAudio", [](uint32_t c) { return fccGetInfoAudio(c, nullptr, nullptr, nullptr); },
      [](uint32_t c) { return ExpectedAudio(c) ? 0x4000000u : 0u; });
  // On its own, the info lookup gives "tmcd" the same word as audio, 0x4000000. The combined
  // fccGetInfo is expected to answer 0xC000000 for that code, so the two results must not be mixed
  // up.
  Sweep(
      "fccGetInfoInfo", [](uint32_t c) { return fccGetInfoInfo(c, nullptr, nullptr, nullptr); },
      [](uint32_t c) { return c == F("tmcd") ? 0x4000000u : 0u; });
}

TEST(FourccClass, PredicatesOnTheClassWord) {
  // Builds the expected 0 or 1 from one bit of the expected class. The inner lambda copies n,
  // since it outlives the call that made it. For 0x8408000, bits 15 and 22 are set and 23 is
  // clear, hence JPEG and YUV but not RGB.
  auto bit = [](int n) { return [n](uint32_t c) { return (ExpectedVideo(c) >> n) & 1u; }; };
  Sweep("fccIsJpeg", fccIsJpeg, bit(15));
  Sweep("fccIsYUV", fccIsYUV, bit(22));
  Sweep("fccIsRGB", fccIsRGB, bit(23));
  Sweep("fccCanKeyframe", fccCanKeyframe, bit(16));
  Sweep("fccIsVideo", fccIsVideo, [](uint32_t c) { return ExpectedVideo(c) != 0 ? 1u : 0u; });
  // Video takes precedence: a code in both groups is expected to count as video and not as audio.
  Sweep("fccIsAudio", fccIsAudio, [](uint32_t c) { return !ExpectedVideo(c) && ExpectedAudio(c) ? 1u : 0u; });
  Sweep("fccIsInfo", fccIsInfo, [](uint32_t c) { return c == F("tmcd") ? 1u : 0u; });
  Sweep("fccIsSupported", fccIsSupported,
        [](uint32_t c) { return ExpectedVideo(c) || ExpectedAudio(c) || c == F("tmcd") ? 1u : 0u; });
}

TEST(FourccClass, CombinedClassWordByMask) {
  // The order of the tests is the rule: video, then audio, then "tmcd", with each of the first two
  // tried only if its mask bit is set. "raw " with mask 0x4000000 skips the video test and comes
  // out as audio. For "tmcd" either bit is enough, and the full 0xC000000 is returned whichever
  // was given.
  auto want = [](uint32_t c, uint32_t mask) -> uint32_t {
    if ((mask & 0x8000000u) && ExpectedVideo(c)) return ExpectedVideo(c);
    if ((mask & 0x4000000u) && ExpectedAudio(c)) return 0x4000000u;
    if (!(mask & 0xC000000u)) return 0;
    return c == F("tmcd") ? 0xC000000u : 0;
  };
  // Covers neither bit, each bit alone, both, and both or neither with other bits set, which must
  // change nothing. Failure messages show the mask in decimal, so 0x8000000 appears as 134217728.
  for (uint32_t mask : {0u, 0x8000000u, 0x4000000u, 0xC000000u, 0xFFFFFFFFu, 0x3FFFFFFu})
    Sweep(
        "fccGetInfo mask " + std::to_string(mask),
        [mask](uint32_t c) { return fccGetInfo(c, nullptr, nullptr, nullptr, mask); },
        [&want, mask](uint32_t c) { return want(c, mask); });
  // Codes that are both: video wins unless only audio is asked for.
  EXPECT_EQ(fccGetInfo(F("raw "), nullptr, nullptr, nullptr, 0x4000000u), 0x4000000u);
  EXPECT_EQ(fccGetInfo(F("raw "), nullptr, nullptr, nullptr, 0xC000000u), 0x8000000u);
  // Small numbers go through the same lookup as spelled codes. The 0x800000 in this word is bit
  // 23, the one fccIsRGB is checked against.
  EXPECT_EQ(fccGetInfo(1, nullptr, nullptr, nullptr, 0xC000000u), 0x8800000u);
  EXPECT_EQ(fccGetInfo(F("tmcd"), nullptr, nullptr, nullptr, 0xC000000u), 0xC000000u);
  EXPECT_EQ(fccGetInfo(F("tmcd"), nullptr, nullptr, nullptr, 0), 0u);
}

TEST(FourccClass, HostPrivateBoundaries) {
  // Each row gives the expected video class and JFIF answer; the other expectations are derived
  // from these columns. The rows sit on both sides of an edge: JFIF is off at 0x8800001E, on from
  // 0x8800001F to 0x88000024, and off again at 0x88000025.
  struct Case {
    uint32_t code, video, jfif;
  } cases[] = {
      {0x87FFFFFFu, 0, 0},          {0x88000000u, 0x8408000u, 0}, {0x8800001Du, 0x8408000u, 0},
      {0x8800001Eu, 0x8400000u, 0}, {0x8800001Fu, 0x8408000u, 1}, {0x88000024u, 0x8408000u, 1},
      {0x88000025u, 0x8408000u, 0}, {0x8810001Eu, 0x8400000u, 0}, {0x8810001Fu, 0x8408000u, 1},
      {0x8820001Eu, 0x8408000u, 0}, {0xFFFFFFFFu, 0x8408000u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.code));
    EXPECT_EQ(fccGetInfoVideo(c.code, nullptr, nullptr, nullptr), c.video);
    EXPECT_EQ(fccIsAvidJfif(c.code), c.jfif);
    const uint32_t high = c.code >= 0x88000000u;
    EXPECT_EQ(fccIsAvidJpeg(c.code), high);
    EXPECT_EQ(fccIsAvidBlackLine(c.code), high);
    // Only the two YUV codes have class 0x8400000. 0x8820001E has the same low part but is
    // expected in the JPEG class, so the match must be on the full code.
    EXPECT_EQ(fccIs8BitD1YUV(c.code), c.video == 0x8400000u ? 1u : 0u);
    EXPECT_EQ(fccCodecIsBuiltIn(c.code), high);
    // Follows the JPEG class rather than the range: 0x8800001E is built in but is not expected to
    // prefer YCrCb.
    EXPECT_EQ(fccPrefersYCrCb(c.code), c.video == 0x8408000u ? 1u : 0u);
  }
  // Code 1 has the video class checked above, so it cannot be audio as well; 5 is a small number
  // that is.
  EXPECT_EQ(fccIsAudio(1), 0u);
  EXPECT_EQ(fccIsAudio(5), 1u);
  EXPECT_EQ(fccIsAudio(4), 0u);
  EXPECT_EQ(fccIsVideo(F("raw ")), 1u);
  EXPECT_EQ(fccIsAudio(F("raw ")), 0u);
}

TEST(FourccClass, OutParametersAreLeftAlone) {
  for (uint32_t code : {F("MJPG"), F("tmcd"), F("twos"), 0x8800001Eu, 7u}) {
    // The sentinels prove that none of the four lookups writes through its pointers. Both texts
    // end in a zero so they can be compared as strings afterwards.
    uint32_t word = 0xDEADBEEF;
    char a[4] = {'x', 'y', 'z', 0}, b[4] = {'p', 'q', 'r', 0};
    fccGetInfoVideo(code, &word, a, b);
    fccGetInfoAudio(code, &word, a, b);
    fccGetInfoInfo(code, &word, a, b);
    fccGetInfo(code, &word, a, b, 0xC000000u);
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_STREQ(a, "xyz");
    EXPECT_STREQ(b, "pqr");
  }
}

// ---- predicates ----

struct Predicate {
  const char* name;
  uint32_t (*fn)(uint32_t);
  std::function<bool(uint32_t)> extra;  // members beyond the list, or null
};

// Covers the host-private codes too, except the two YUV ones, because ExpectedVideo applies the
// range rule first.
bool JpegClass(uint32_t c) { return (ExpectedVideo(c) & 0x8000u) != 0; }
bool InList(const char* name, uint32_t c) {
  // Set copies a whole list, too costly to repeat for tens of thousands of codes per predicate, so
  // the result is kept by name. A missing list is cached as empty, and its failure is therefore
  // reported once instead of once per code.
  static std::map<std::string, CodeSet> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, Set(name)).first;
  return it->second.count(c) != 0;
}

TEST(FourccPredicates, EveryPredicateOverEveryCode) {
  // A null extra means the reference list is the full answer. fccIsPCMAudio is the odd one: its
  // rule is a complement, so anything that is not compressed audio counts, even a video code such
  // as "avc1".
  const Predicate preds[] = {
      {"IsHalfFloat", IsHalfFloat, nullptr},
      {"fccHasAlpha", fccHasAlpha, nullptr},
      {"fccIs8BitD1YUV", fccIs8BitD1YUV, nullptr},
      {"fccIsAVCi", fccIsAVCi, nullptr},
      {"fccIsAvidBlackLine", fccIsAvidBlackLine, HostPrivate},
      {"fccIsAvidJfif", fccIsAvidJfif, nullptr},
      {"fccIsAvidJpeg", fccIsAvidJpeg, HostPrivate},
      {"fccIsBayer", fccIsBayer, nullptr},
      {"fccIsCanonRaw", fccIsCanonRaw, nullptr},
      {"fccIsCineForm", fccIsCineForm, nullptr},
      {"fccIsCineFormRaw", fccIsCineFormRaw, nullptr},
      {"fccIsCompressedAudio", fccIsCompressedAudio, nullptr},
      {"fccIsDCI", fccIsDCI, nullptr},
      {"fccIsDNxHD", fccIsDNxHD, nullptr},
      {"fccIsDNxHR", fccIsDNxHR, nullptr},
      {"fccIsDPX", fccIsDPX, nullptr},
      {"fccIsDolbyVision", fccIsDolbyVision, nullptr},
      {"fccIsDv100", fccIsDv100, nullptr},
      {"fccIsDv25", fccIsDv25, nullptr},
      {"fccIsDv50", fccIsDv50, nullptr},
      {"fccIsHDCamSR", fccIsHDCamSR, nullptr},
      {"fccIsHEVC", fccIsHEVC, nullptr},
      {"fccIsIMX", fccIsIMX, nullptr},
      {"fccIsJPEG2000", fccIsJPEG2000, nullptr},
      {"fccIsJPEGXS", fccIsJPEGXS, nullptr},
      {"fccIsJpegXS", fccIsJpegXS, nullptr},
      {"fccIsJpegXSRGB", fccIsJpegXSRGB, nullptr},
      {"fccIsJpegXSYUV", fccIsJpegXSYUV, nullptr},
      {"fccIsLog", fccIsLog, nullptr},
      {"fccIsMpeg", fccIsMpeg, nullptr},
      {"fccIsProRes", fccIsProRes, nullptr},
      {"fccIsRGB_16", fccIsRGB_16, nullptr},
      {"fccIsRawRGB", fccIsRawRGB, nullptr},
      {"fccIsSonyRaw", fccIsSonyRaw, nullptr},
      {"fccIsStereo", fccIsStereo, nullptr},
      {"fccIsUnc3D", fccIsUnc3D, nullptr},
      {"fccIsXAVC", fccIsXAVC, nullptr},
      {"fccIsXDCam", fccIsXDCam, nullptr},
      {"fccIsYCbCr10", fccIsYCbCr10, nullptr},
      {"fccIsYCbCr8", fccIsYCbCr8, nullptr},
      {"fccIsh264", fccIsh264, nullptr},
      {"fccPrefersv210", fccPrefersv210, nullptr},
      {"fccCanDecodeTo16", fccCanDecodeTo16,
       [](uint32_t c) { return InList("pred.fccIsBayer", c) || InList("pred.fccCanDecodeTo16.extra", c); }},
      {"fccIsPCMAudio", fccIsPCMAudio, [](uint32_t c) { return !InList("pred.fccIsCompressedAudio", c); }},
      {"fccCodecIsBuiltIn", fccCodecIsBuiltIn,
       [](uint32_t c) {
         for (const char* p : {"fccIsDv25",    "fccIsDv50",  "fccIsDv100",   "fccIs8BitD1YUV", "fccIsh264",
                               "fccIsAVCi",    "fccIsDNxHD", "fccIsDNxHR",   "fccIsCineForm",  "fccIsJPEG2000",
                               "fccIsLog",     "fccIsMpeg",  "fccIsRawRGB",  "fccIsUnc3D",     "fccIsYCbCr8",
                               "fccIsYCbCr10", "fccIsBayer", "fccIsHDCamSR", "fccIsProRes",    "fccCodecIsBuiltIn.own"})
           if (InList((std::string("pred.") + p).c_str(), c)) return true;
         // Brings in the host-private codes of the JPEG class. The remaining two, 0x8800001E and
         // 0x8810001E, have to come from the fccIs8BitD1YUV list, since that predicate has no
         // extra rule.
         return JpegClass(c);
       }},
      {"fccPrefersYCrCb", fccPrefersYCrCb,
       [](uint32_t c) {
         for (const char* p : {"fccIsh264", "fccIsHEVC", "fccIsAVCi", "fccIsMpeg", "fccPrefersYCrCb.own"})
           if (InList((std::string("pred.") + p).c_str(), c)) return true;
         // With no YUV list among the parts above, 0x8800001E and 0x8810001E stay out, in step
         // with HostPrivateBoundaries.
         return JpegClass(c);
       }},
  };
  for (const Predicate& p : preds) {
    const std::string list = std::string("pred.") + p.name;
    // Looked up directly because a predicate defined purely by its extra rule may have no list,
    // and Set would count that as a failure. If a name is misspelled, the expected answer becomes
    // 0 throughout, and the sweep then shows the codes for which the function says 1.
    const bool listed = Ref().lists.count(list) != 0;
    Sweep(p.name, p.fn,
          [&](uint32_t c) { return (listed && InList(list.c_str(), c)) || (p.extra && p.extra(c)) ? 1u : 0u; });
  }
}

TEST(FourccPredicates, NamesThatDifferOnlyInCase) {
  // Two functions, two lists.
  EXPECT_EQ(fccIsJPEGXS(F("jxs ")), 0u);
  EXPECT_EQ(fccIsJpegXS(F("jxs ")), 1u);
  EXPECT_EQ(fccIsJPEGXS(F("jpxc")), 1u);
  EXPECT_EQ(fccIsPCMAudio(F("avc1")), 1u);
  EXPECT_EQ(fccIsPCMAudio(F("aac ")), 0u);
  // Membership in a codec family does not imply a class bit: both codes are DV25, yet only "dvcp"
  // is YUV by its class word.
  EXPECT_EQ(fccIsDv25(F("dvcp")) && fccIsDv25(F("VCDC")), 1u);
  EXPECT_EQ(fccIsYUV(F("dvcp")), 1u);
  EXPECT_EQ(fccIsYUV(F("VCDC")), 0u);
}

TEST(FourccPredicates, EqualIgnoresAsciiCaseOnly) {
  // '[' and '{' are 0x5B and 0x7B, '@' and '`' are 0x40 and 0x60: they differ by the same 0x20 as
  // a letter's two cases. Comparing after a plain OR with 0x20 would call those pairs equal, so
  // the function has to check for letters first.
  struct Case {
    uint32_t a, b, equal;
  } cases[] = {
      {F("MJPG"), F("mjpg"), 1},
      {F("MJPG"), F("GPJM"), 0},
      {F("dvc "), F("DVC "), 1},
      {F("AB12"), F("ab13"), 0},
      {F("_G2J"), F("_g2j"), 1},
      {F("[A@Z"), F("{a`z"), 0},      // neighbours of the letters are not letters
      {0xC1C2C3C4u, 0xE1E2E3E4u, 0},  // bytes above 0x7F stay as they are
      {0, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fccIsEqual(c.a, c.b), c.equal) << Show(c.a) << " " << Show(c.b);
}

TEST(FourccProperties, UsableWidths) {
  // For "dvhp" the target decides: 1280 accepts coded 960 or 1280, and 1920 accepts 1280, 1440 or
  // 1920. Other targets are refused, even 960 to 960. The remaining codes just need equal widths,
  // with no range check, as -1 to -1 shows.
  struct Case {
    const char* code;
    int32_t coded, target;
    uint32_t ok;
  } cases[] = {
      {"dvhp", 960, 960, 0},   {"dvhp", 960, 1280, 1},  {"dvhp", 1280, 1280, 1}, {"dvhp", 1440, 1920, 1},
      {"dvhp", 1280, 1920, 1}, {"dvhp", 1920, 1920, 1}, {"dvhp", 960, 1920, 0},  {"dvhp", 1440, 1280, 0},
      {"dvhp", 720, 720, 0},   {"dvh2", 1440, 1920, 0}, {"dvh3", 1440, 1920, 0}, {"dvhq", 960, 1280, 0},
      {"dvhq", 1920, 1920, 1}, {"avc1", 1440, 1440, 1}, {"avc1", 1440, 1920, 0}, {"avc1", -1, -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fccCanUseWidth(FromText(c.code), c.coded, c.target), c.ok)
        << c.code << " " << c.coded << "->" << c.target;
  }
  // Every DVCPRO HD code that stores narrower lines behaves alike.
  for (const char* s : {"AVd1", "dhvd", "dv1n", "dv1p", "dvh5", "dvh6", "dvhp"}) {
    const uint32_t code = FromText(s);
    EXPECT_EQ(fccCanUseWidth(code, 1440, 1920), 1u) << s;
    EXPECT_EQ(fccCanUseWidth(code, 960, 1280), 1u) << s;
    // Equal widths are not enough for this group, because 1000 is not one of its two targets;
    // "avc1" would accept the same pair.
    EXPECT_EQ(fccCanUseWidth(code, 1000, 1000), 0u) << s;
  }
}

// ---- worst-case frame size ----

struct Frame {
  uint64_t w;
  int64_t h;
  int32_t d;
  uint32_t r;
};

// Bytes per pixel chosen by depth, with 4 for depths not named, including 0, 10 and 30. 720x576 at
// depth 24 gives 414720 * 3 = 1244160. A negative height would turn into a huge number in the
// cast, so callers pass none.
uint64_t ByDepthDefault(const Frame& f) {
  const uint64_t wh = f.w * static_cast<uint64_t>(f.h);
  switch (f.d) {
    case 24:
      return wh * 3;
    case 48:
      return wh * 6;
    case 64:
      return wh * 8;
    default:
      return wh * 4;
  }
}

TEST(FourccProperties, MaxFrameSizeEveryRowAndBranch) {
  using Rule = std::function<uint64_t(const Frame&)>;
  // Rule makers for rows with a constant size and rows with a constant number of bytes per pixel.
  // n is captured by value because the returned rule is called long after the maker has finished.
  auto fixed = [](uint64_t n) { return [n](const Frame&) { return n; }; };
  auto area = [](uint64_t n) { return [n](const Frame& f) { return f.w * static_cast<uint64_t>(f.h) * n; }; };
  // The position in this array is the key: row i is checked against the list "frame.i", so rows
  // cannot be reordered or inserted without renumbering the reference.
  struct Row {
    const char* sample;  // a code of the row, to keep rows and rules in step
    Rule rule;
  } rows[] = {
      {"3d08",
       [](const Frame& f) {
         const uint64_t wh = f.w * static_cast<uint64_t>(f.h);
         // Twice the default sizes, except that depth 12 goes with 24 instead of the fallback.
         // 1000x100 at depth 64 gives 100000 * 16 = 1600000.
         return f.d == 12 || f.d == 24 ? wh * 6 : f.d == 48 ? wh * 12 : f.d == 64 ? wh * 16 : wh * 8;
       }},
      {"RGGB", area(4)},
      {"UYVY", area(2)},
      {"v210", [](const Frame& f) { return (f.w + 47) / 48 * 48 * 8 / 3 * static_cast<uint64_t>(f.h); }},
      {"dvcp", [](const Frame& f) -> uint64_t { return f.h == 576 ? 144000 : 120000; }},
      {"05vd", [](const Frame& f) -> uint64_t { return f.h == 576 ? 288000 : 240000; }},
      {"AVd1",
       [](const Frame& f) -> uint64_t {
         // Exactly 25 and 50 select the larger sizes. Rates such as 0, 24, 29 or 60 fall into the
         // other group.
         const bool pal = f.r == 25 || f.r == 50;
         return f.h == 720 ? (pal ? 288000 : 240000) : (pal ? 576000 : 480000);
       }},
      {"dv1n", fixed(480000)},
      {"dv1p", fixed(576000)},
      {"dvhp", fixed(240000)},
      {"dvhq", fixed(288000)},
      {"xdv5", fixed(285696)},
      {"AV10", fixed(917504)},
      {"AVd2", fixed(606208)},
      {"AVd7", fixed(458752)},
      {"AVd9", fixed(303104)},
      {"AVd0", fixed(1257063)},
      {"AVdn", [](const Frame& f) -> uint64_t { return f.h == 720 ? 458752 : 917504; }},
      {"ai12", fixed(568832)},
      {"ai13", fixed(472576)},
      {"ai1p", fixed(236544)},
      {"ai1q", fixed(284672)},
      {"ai22", fixed(944640)},
      {"ai52", fixed(140800)},
      {"ai53", fixed(232960)},
      {"ai55", fixed(281088)},
      {"ai5p", fixed(116736)},
  };
  // Heights 576 and 720 and rates 25 and 50 reach the branches of the DV rows. Width 1001 must
  // round up to 1008 for "v210" while 48 stays as it is, and the empty frame must give 0 wherever
  // the size depends on the area.
  const Frame frames[] = {
      {1920, 1080, 0, 30}, {720, 576, 24, 25},  {1280, 720, 48, 50}, {1000, 100, 64, 0}, {640, 480, 12, 29},
      {1001, 3, 32, 25},   {1920, 720, 30, 60}, {720, 576, 10, 50},  {48, 1, 16, 24},    {0, 0, 8, 0},
  };
  // Remembers the codes that have a row, so the default sweep at the end can exempt them: there
  // they are compared with their own result and pass by construction.
  CodeSet in_rows;
  for (size_t i = 0; i < std::size(rows); i++) {
    // The assertions stop the test here, since going on would dereference the end iterator or
    // compare a whole row against the wrong rule.
    const auto it = Ref().lists.find("frame." + std::to_string(i));
    ASSERT_NE(it, Ref().lists.end()) << i;
    const CodeSet codes(it->second.begin(), it->second.end());
    ASSERT_EQ(codes.count(FromText(rows[i].sample)), 1u) << "row " << i;
    for (uint32_t c : codes) {
      in_rows.insert(c);
      for (const Frame& f : frames)
        EXPECT_EQ(fccGetMaxFrameSize(c, f.w, f.h, f.d, f.r), rows[i].rule(f))
            << Show(c) << " " << f.w << "x" << f.h << " depth " << f.d << " rate " << f.r;
    }
  }
  // One past the last row there must be no list, so a row added to the reference without a rule
  // here is noticed.
  EXPECT_FALSE(Ref().lists.count("frame." + std::to_string(std::size(rows))));
  // Every other code: by bit depth.
  for (const Frame& f : frames)
    Sweep(
        "fccGetMaxFrameSize default row", [&f](uint32_t c) { return fccGetMaxFrameSize(c, f.w, f.h, f.d, f.r); },
        [&](uint32_t c) { return in_rows.count(c) ? fccGetMaxFrameSize(c, f.w, f.h, f.d, f.r) : ByDepthDefault(f); });
  // 1000 rounds up to 1008, the next multiple of 48, and 1008 * 8 / 3 = 2688 bytes per line,
  // 268800 in total. The division is exact because the width is rounded first.
  EXPECT_EQ(fccGetMaxFrameSize(F("v210"), 1000, 100, 0, 0), 1008u * 8 / 3 * 100);
  EXPECT_EQ(fccGetMaxFrameSize(F("R10k"), 1920, 1080, 30, 0), 1920u * 1080 * 4);
  // Eight bytes per pixel at depth 0, where the default would be four, which puts this code in the
  // row of "3d08".
  EXPECT_EQ(fccGetMaxFrameSize(F("CFHD"), 1920, 1080, 0, 0), 1920u * 1080 * 8);
  EXPECT_EQ(fccGetMaxFrameSize(F("AVd1"), 1280, 720, 8, 50), 288000u);
  EXPECT_EQ(fccGetMaxFrameSize(F("AVd1"), 1920, 1080, 8, 30), 480000u);
}

TEST(FourccProperties, MaxFrameSizeThatDoesNotFitIsZero) {
  // The result has 32 bits, and 0 means it does not fit. The first 64-bit case is chosen to be
  // deceptive: width times height stays below 2^64, but times 3 it is 2^64 + 4394, so an unchecked
  // product would come out as a plausible 4394 bytes.
  struct Case {
    uint32_t code, w;
    int32_t h, d;
    uint32_t want;
  } cases[] = {
      {F("raw "), 0x3FFFFFFFu, 1, 32, 0xFFFFFFFCu},  // the largest that fits
      {F("raw "), 0x40000000u, 1, 32, 0},            // 2^32: wrapped to 0 in 32 bits
      {F("raw "), 65536, 65536, 64, 0},              // 2^35
      {F("raw "), 40000, 40000, 24, 0},              // 4.8e9: wrapped to a small size in 32 bits
      {F("3d08"), 32768, 32768, 64, 0},              // 2^34
      {F("RGGB"), 65536, 16384, 0, 0},               // 2^32
      {F("UYVY"), 0xFFFFFFFFu, 1, 0, 0},
      {F("v210"), 0xFFFFFFFFu, 1, 0, 0},  // the rounding itself passes 2^32
      {F("v210"), 48, -1, 0, 0},
      {F("raw "), 1920, -1080, 24, 0},      // a negative height has no area
      {F("dvhp"), 1920, -1080, 0, 240000},  // fixed sizes do not depend on it
      {F("ai5p"), 0xFFFFFFFFu, 0x7FFFFFFF, 64, 116736},
      // Products past 2^64 that wrapped to small sizes in 64 bits.
      {F("raw "), 4293443238u, 1432163965, 24, 0},
      {F("raw "), 0xFFFFFFFFu, 0x7FFFFFFF, 64, 0},
      {F("3d08"), 0xFFFFFFFFu, 0x7FFFFFFF, 64, 0},
      {F("v210"), 0xFFFFFFFFu, 0x7FFFFFFF, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fccGetMaxFrameSize(c.code, c.w, c.h, c.d, 25), c.want) << Show(c.code) << " " << c.w << "x" << c.h;
}

// ---- H.264 stream descriptions ----

class H264Similar : public ::testing::Test {
 protected:
  // Both start out identical, so a test changes just the words it is about.
  std::vector<uint32_t> a = Description(), b = Description();
  static std::vector<uint32_t> Description() {
    std::vector<uint32_t> d(300, 0);
    // Non-zero filler that differs from word to word, so no untouched word passes for an absent
    // value. The words that matter are overwritten below.
    for (size_t i = 0; i < d.size(); i++) d[i] = static_cast<uint32_t>(i * 7 + 1);
    d[1] = 1920;
    d[2] = 1080;
    d[4] = 100;
    d[271] = 1000;   // ticks
    d[272] = 25000;  // 25.0 per second
    return d;
  }
  // Only pointers are passed, with no length, so the vectors must reach at least to word 272, the
  // last one the rules use.
  uint32_t Similar() { return h264IsSimilar(a.data(), b.data()); }
};

TEST_F(H264Similar, ComparesOnlyItsWords) {
  EXPECT_EQ(Similar(), 1u);
  // Words it does not read may differ.
  for (size_t i : {0u, 3u, 5u, 270u, 273u, 299u}) b[i] ^= 0xFFFF;
  // The changed words include direct neighbours of the ones that count (1, 2, 4, 271 and 272), so
  // an index that is off by one shows up. XOR with a non-zero constant is certain to alter them.
  EXPECT_EQ(Similar(), 1u);
}

TEST_F(H264Similar, EachRule) {
  // The rate is word 272 divided by word 271, so 50000 / 2000 equals 25000 / 1000. A difference of
  // exactly 1 per second still passes, while 1.1 does not. Zero ticks on either side means not
  // similar, even if both records agree, as no rate can be formed.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint32_t>&, std::vector<uint32_t>&)> change;
    uint32_t want;
  } cases[] = {
      {"rates 25 and 26", [](auto&, auto& y) { y[272] = 26000; }, 1},
      {"rates 25 and 26.5", [](auto&, auto& y) { y[272] = 26500; }, 0},
      {"rates 25 and 24", [](auto&, auto& y) { y[272] = 24000; }, 1},
      {"rates 25 and 23.9", [](auto&, auto& y) { y[272] = 23900; }, 0},
      {"same rate, other ticks", [](auto&, auto& y) { y[271] = 2000, y[272] = 50000; }, 1},
      {"word 1 differs", [](auto&, auto& y) { y[1]++; }, 0},
      {"word 2 differs", [](auto&, auto& y) { y[2]++; }, 0},
      {"word 4 differs", [](auto&, auto& y) { y[4]++; }, 0},
      {"no timing in the first", [](auto& x, auto&) { x[271] = 0; }, 0},
      {"no timing in the second", [](auto&, auto& y) { y[271] = 0; }, 0},
      {"no timing in either", [](auto& x, auto& y) { x[271] = y[271] = 0; }, 0},
  };
  for (const Case& c : cases) {
    // Both records are rebuilt for each case; otherwise changes would pile up and a later 0 could
    // stem from an earlier row.
    a = Description();
    b = Description();
    c.change(a, b);
    EXPECT_EQ(Similar(), c.want) << c.what;
    // The answer must not depend on the order of the arguments, including for the timing rules.
    EXPECT_EQ(h264IsSimilar(b.data(), a.data()), c.want) << c.what << " (swapped)";
  }
  EXPECT_EQ(h264IsSimilar(nullptr, b.data()), 0u);
  EXPECT_EQ(h264IsSimilar(a.data(), nullptr), 0u);
}

TEST_F(H264Similar, ReadsUnalignedRecords) {
  // The spare byte lets the record start at offset 1, so its words are misaligned for 32-bit
  // access. The function has to cope with records taken straight from a byte stream.
  std::vector<unsigned char> raw(a.size() * 4 + 1);
  std::memcpy(raw.data() + 1, a.data(), a.size() * 4);
  EXPECT_EQ(h264IsSimilar(raw.data() + 1, b.data()), 1u);
}

}  // namespace
