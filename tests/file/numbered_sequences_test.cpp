#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "file_env.h"
#include "qvutil/file.h"

namespace {

using Sequences = qvtest::FileEnv;

struct BaseCase {
  const char* path;
  const char* base;
  uint32_t digits;
  uint32_t number;
};

TEST(GetBaseName, SplitsBaseRunAndNumber) {
  const BaseCase cases[] = {
      {"C:\\seq\\clip0042.dpx", "clip", 4, 42},
      {"1234.dpx", "", 4, 1234},
      {"a7.dpx", "a", 1, 7},
      {"clip*.dpx", "clip", 0, 0},
      {"clip10000000001.dpx", "clip1", 10, 1},
      {"clip????.dpx", "clip", 0, 0},
      {"clip12?.dpx", "clip12", 0, 0},  // a digit before a wildcard is base
      {"*.dpx", "", 1, 0},
      {"7", "", 1, 7},
      {"clip.dpx", "clip", 0, 0},
      {"take_2.mov", "take_", 1, 2},
      {"/seq/x.y/clip0003", "clip", 4, 3},
      {"v1.2.dpx", "v1.", 1, 2},
      {"s3://bucket/seq/shot0007.exr?qvosfileoffset=8", "shot", 4, 7},
      // Ten digits can exceed the signed 32-bit range: the value stops at
      // its top instead of wrapping to a small or negative number.
      {"a9999999999.dpx", "a", 10, 0x7FFFFFFF},
      {"x12345678901234", "x1234", 10, 0x7FFFFFFF},
      {"/seq/", "", 0, 0},
      {"", "", 0, 0},
  };
  for (const BaseCase& c : cases) {
    char base[256] = "junk";
    uint32_t digits = 99;
    EXPECT_EQ(GetBaseName(c.path, base, &digits), c.number) << c.path;
    EXPECT_STREQ(base, c.base) << c.path;
    EXPECT_EQ(digits, c.digits) << c.path;
    EXPECT_EQ(GetBaseName(c.path, base, nullptr), c.number) << c.path;
  }
  char base[256] = "junk";
  uint32_t digits = 99;
  EXPECT_EQ(GetBaseName(nullptr, base, &digits), 0u);
  EXPECT_STREQ(base, "");
  EXPECT_EQ(digits, 0u);
  EXPECT_EQ(qvOSGetLastError(), 87u);
}

struct NameCase {
  std::string before;
  std::string source;
  uint32_t width;
  uint32_t number;
  std::string after;  // empty: does not fit
};

TEST(MakeNumberedFileName, AppendsPaddedNumberAndExtension) {
  const NameCase cases[] = {
      {"", "a.dpx", 4, 7, "0007.dpx"},
      {"clip", "C:\\seq\\clip0042.dpx", 4, 43, "clip0043.dpx"},
      {"junk", "a.dpx", 0, 7, "a.dpx"},
      {"x", "a.dpx", 2, 123, "x123.dpx"},  // a number wider than width is kept whole
      {"x", "noext", 3, 5, "x005"},
      {"x", "a.dpx", 4, 0xFFFFFFFF, "x-001.dpx"},  // written as a signed value
      {std::string(247, 'b'), "a.dpx", 4, 1, std::string(247, 'b') + "0001.dpx"},
      {std::string(248, 'b'), "a.dpx", 4, 1, ""},
      {"x", "a.dpx", 300, 1, ""},
      {"x", "a.dpx", 0x80000000u, 1, ""},
      {"x", std::string(255, 's'), 0, 1, std::string(255, 's')},
  };
  for (const NameCase& c : cases) {
    char name[256];
    std::memcpy(name, c.before.c_str(), c.before.size() + 1);
    qvOSSetLastError(0);
    MakeNumberedFileName(c.source.c_str(), name, c.width, c.number);
    EXPECT_EQ(std::string(name), c.after) << c.before.size() << " " << c.width;
    EXPECT_EQ(qvOSGetLastError(), c.after.empty() ? 34u : 0u) << c.before.size() << " " << c.width;
  }
  const std::string long_source(256, 's');
  char name[256] = "keep";
  MakeNumberedFileName(long_source.c_str(), name, 0, 1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(qvOSGetLastError(), 34u);
  std::strcpy(name, "keep");
  MakeNumberedFileName(nullptr, name, 4, 1);
  EXPECT_STREQ(name, "keep");
  EXPECT_EQ(qvOSGetLastError(), 87u);
}

// Files named in `names`, each with a little content, in folder.
void MakeFiles(const std::string& folder, const std::vector<std::string>& names) {
  std::filesystem::create_directories(folder);
  for (const std::string& n : names) std::ofstream(folder + "/" + n, std::ios::binary) << n;
}

TEST_F(Sequences, FindFilesNumberCountsSameLengthNamesAndFindsLowest) {
  const std::string seq = Path("seq");
  MakeFiles(seq, {"clip0005.dpx", "clip0006.dpx", "clip0007.dpx", "clip0008.dpx", "clip0009.dpx", "clip10000.dpx",
                  "clip0001.tif", "take0002.dpx"});
  uint32_t lowest = 0, digits = 0;
  EXPECT_EQ(FindFilesNumber((seq + "/clip????.dpx").c_str(), &lowest, &digits), 10u);
  EXPECT_EQ(lowest, 5u);
  EXPECT_EQ(digits, 4u);
  EXPECT_EQ(FindFilesNumber((seq + "/clip????.dpx").c_str(), nullptr, nullptr), 5u);
  // "*" also matches clip10000.dpx, whose name is longer than the first's.
  EXPECT_EQ(FindFilesNumber((seq + "/clip*.dpx").c_str(), &lowest, nullptr), 10u);
  EXPECT_EQ(lowest, 5u);

  lowest = digits = 7;
  EXPECT_EQ(FindFilesNumber((seq + "/shot????.dpx").c_str(), &lowest, &digits), 0u);
  EXPECT_EQ(lowest, 0xFFFFFFFFu);
  EXPECT_EQ(digits, 0u);
  EXPECT_EQ(FindFilesNumber(Path("missing/clip????.dpx").c_str(), &lowest, nullptr), 0u);
  EXPECT_EQ(lowest, 0xFFFFFFFFu);
  EXPECT_EQ(FindFilesNumber(nullptr, &lowest, &digits), 0u);
  EXPECT_EQ(qvOSGetLastError(), 3u);
}

TEST_F(Sequences, FindFilesNumberReadsOnlyDigitsAsTheNumber) {
  const std::string seq = Path("signs");
  // A sign is no part of a frame number: read as one, "-001" would become
  // the lowest number 0xFFFFFFFF and the answer would wrap.
  MakeFiles(seq, {"clip-001.dpx", "clip0004.dpx", "clip0005.dpx"});
  uint32_t lowest = 0;
  EXPECT_EQ(FindFilesNumber((seq + "/clip????.dpx").c_str(), &lowest, nullptr), 3u);
  EXPECT_EQ(lowest, 0u);
}

TEST_F(Sequences, FindFistFilesNumberWritesTheLowestFileOfTheSequence) {
  const std::string seq = Path("seq");
  MakeFiles(seq, {"clip0004.dpx", "clip0003.dpx"});
  char out[4096] = "";
  EXPECT_EQ(FindFistFilesNumber((seq + "/clip0000.dpx").c_str(), out), 2u);
  EXPECT_EQ(std::string(out), seq + "/clip0003.dpx");

  // Other bases of the same length, names without a number and other
  // extensions (a folder has none) are not members; the extension and the
  // base match in any letter case, and the run may be of another width.
  MakeFiles(seq, {"take0001.dpx", "clip.dpx", "clip0000.tif", "CLIP0002.DPX", "clip01.dpx", "Clip17.Dpx"});
  std::filesystem::create_directories(seq + "/clip0000");
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(FindFistFilesNumber((seq + "/clip0042.dpx").c_str(), out), 5u);
  EXPECT_EQ(std::string(out), seq + "/clip01.dpx");

  // The run may be written with wildcards, and wildcards in the base are
  // honoured.
  for (const char* pattern : {"/clip????.dpx", "/clip*.dpx", "/c?ip0000.dpx", "/CLIP0000.DPX"}) {
    std::memset(out, 0, sizeof out);
    EXPECT_EQ(FindFistFilesNumber((seq + pattern).c_str(), out), 5u) << pattern;
    EXPECT_EQ(std::string(out), seq + "/clip01.dpx") << pattern;
  }

  // Without an output the files are still counted.
  qvOSSetLastError(0);
  EXPECT_EQ(FindFistFilesNumber((seq + "/clip0000.dpx").c_str(), nullptr), 5u);
  EXPECT_EQ(qvOSGetLastError(), 22u);

  // Nothing found leaves the output alone.
  std::strcpy(out, "keep");
  EXPECT_EQ(FindFistFilesNumber((seq + "/shot0000.dpx").c_str(), out), 0u);
  EXPECT_EQ(FindFistFilesNumber(Path("missing/clip0000.dpx").c_str(), out), 0u);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(FindFistFilesNumber(nullptr, out), 0u);
  EXPECT_STREQ(out, "keep");
}

TEST_F(Sequences, FindFistFilesNumberKeepsTheFormOfARelativePattern) {
  MakeFiles(Path("sub"), {"clip0009.dpx", "clip0003.dpx"});
  ASSERT_EQ(chdir(root_.c_str()), 0);
  char out[4096] = "";
  EXPECT_EQ(FindFistFilesNumber("sub\\clip0000.dpx", out), 2u);
  EXPECT_STREQ(out, "sub\\clip0003.dpx");
  ASSERT_EQ(chdir(Path("sub").c_str()), 0);
  EXPECT_EQ(FindFistFilesNumber("clip0000.dpx", out), 2u);
  EXPECT_STREQ(out, "clip0003.dpx");
}

TEST_F(Sequences, FindFistFilesNumberRefusesPathsThatDoNotFit) {
  // A folder whose own path fits but whose files' paths do not: it is made
  // one level at a time, relative to the current folder.
  std::string folder = root_ + "/";
  ASSERT_EQ(chdir(root_.c_str()), 0);
  const size_t target = 4090;
  while (folder.size() < target) {
    const size_t n = std::min<size_t>(200, target - folder.size() - 1);
    const std::string part(n, 'd');
    ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
    ASSERT_EQ(chdir(part.c_str()), 0);
    folder += part + "/";
  }
  ASSERT_EQ(folder.size(), target);
  Write("clip0003.dpx", "x");
  char out[4096] = "keep";
  qvOSSetLastError(0);
  EXPECT_EQ(FindFistFilesNumber((folder + "clip0000.dpx").c_str(), out), 1u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(qvOSGetLastError(), 34u);

  const std::string too_long = root_ + "/" + std::string(4100, 'x') + "/clip0000.dpx";
  std::strcpy(out, "keep");
  EXPECT_EQ(FindFistFilesNumber(too_long.c_str(), out), 0u);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(qvOSGetLastError(), 34u);
}

// A folder of generated names checked against std::filesystem and a regular
// expression: the members, their count and the lowest number.
TEST_F(Sequences, BothFindersAgreeWithAnIndependentListing) {
  const std::string seq = Path("gen");
  std::mt19937 rng(1234);
  std::set<uint32_t> used;
  std::vector<std::string> names;
  const char* bases[] = {"shot", "SHOT", "Shot", "shoe", "sh0t", "shots", "sho"};
  const char* exts[] = {".exr", ".EXR", ".dpx", ""};
  for (int i = 0; i < 600; ++i) {
    uint32_t value;
    do value = rng() % 200000;
    while (!used.insert(value).second);
    std::string digits = std::to_string(value);
    const size_t width = 1 + rng() % 8;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (rng() % 20 == 0) digits.clear();
    names.push_back(bases[rng() % 7] + digits + exts[rng() % 4]);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  MakeFiles(seq, names);

  // FindFistFilesNumber: base "shot" in any case, 1 to 10 digits, ".exr" in
  // any case.
  const std::regex member("^shot([0-9]{1,10})\\.exr$", std::regex::icase);
  uint32_t count = 0;
  uint64_t lowest = UINT64_MAX;
  std::string first;
  for (const auto& e : std::filesystem::directory_iterator(seq)) {
    const std::string n = e.path().filename().string();
    std::smatch m;
    if (!std::regex_match(n, m, member)) continue;
    ++count;
    const uint64_t v = std::stoull(m[1].str());
    if (v < lowest) {
      lowest = v;
      first = n;
    }
  }
  ASSERT_GT(count, 20u);
  char out[4096] = "";
  EXPECT_EQ(FindFistFilesNumber((seq + "/shot0000.exr").c_str(), out), count);
  EXPECT_EQ(std::string(out), seq + "/" + first);

  // FindFilesNumber over "shot????????.exr": every match has the same
  // length; the number is the digits after "shot" ("shots1234567.exr"
  // matches too, with no digits there: 0).
  const std::regex eight("^shot(.{8})\\.exr$", std::regex::icase);
  auto leading = [](const std::string& s) {
    uint64_t v = 0;
    for (size_t i = 0; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  count = 0;
  lowest = UINT64_MAX;
  for (const auto& e : std::filesystem::directory_iterator(seq)) {
    const std::string n = e.path().filename().string();
    std::smatch m;
    if (!std::regex_match(n, m, eight)) continue;
    ++count;
    lowest = std::min<uint64_t>(lowest, leading(m[1].str()));
  }
  ASSERT_GT(count, 5u);
  uint32_t low = 0, digits = 0;
  EXPECT_EQ(FindFilesNumber((seq + "/shot????????.exr").c_str(), &low, &digits), count + lowest);
  EXPECT_EQ(low, lowest);
  EXPECT_EQ(digits, 8u);
}

}  // namespace
