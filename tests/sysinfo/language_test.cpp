/*
 * Checks the translation between numeric language ids and two- or three-letter codes. Tables pin
 * the two directions separately, refusals included, and a last test feeds the codes written for an
 * id back through the reader to show that both directions agree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvutil.h"

namespace {

TEST(LanguageCodes, IdsToCodes) {
  struct {
    uint32_t id;
    const char* two;
    const char* three;
  } cases[] = {
      {0, "EN", "ENG"},  {1, "AR", "ARA"},  {9, "EN", "ENG"},  {10, "ES", "SPA"},
      {20, "NB", "NOB"}, {22, "PT", "POR"}, {23, "PT", "POR"}, {26, "SR", "SRP"},
      {27, "SK", "SLK"}, {31, "TK", "TUK"}, {33, "ID", "IND"}, {20044, "NOL", "NOL"},
  };
  for (const auto& c : cases) {
    char out[4] = "xxx";
    // The sizes 0 and 99 given here do not change the answer; out has room for three letters and
    // the terminator.
    EXPECT_EQ(qvOSLangIDToStr(c.id, 0, out, true), 0) << c.id;
    EXPECT_STREQ(out, c.two) << c.id;
    EXPECT_EQ(qvOSLangIDToStr(c.id, 99, out, false), 0) << c.id;
    EXPECT_STREQ(out, c.three) << c.id;
  }
  char out[4] = "xxx";
  for (uint32_t bad : {34u, 35u, 1000u, 20043u, 20045u, 0xFFFFFFFFu}) {
    EXPECT_EQ(qvOSLangIDToStr(bad, 4, out, true), -1) << bad;
    EXPECT_EQ(qvOSLangIDToStr(bad, 4, out, false), -1) << bad;
  }
  EXPECT_STREQ(out, "xxx") << "nothing written for an unknown id";
  EXPECT_EQ(qvOSLangIDToStr(9, 4, nullptr, true), -1);
}

TEST(LanguageCodes, CodesToIds) {
  // Case is ignored and a longer word can match by its start: ESPANOL gives 10 like ESP and ENGL
  // gives 9 like ENG, yet en-US and a leading blank are refused.
  struct {
    const char* code;
    int32_t result;
    uint32_t id;
  } cases[] = {
      {"es", 0, 10},  {"ESP", 0, 10}, {"Spa", 0, 10}, {"ES ", 0, 10},    {"ESPANOL", 0, 10}, {"nnO", 0, 20},
      {"NN", 0, 20},  {"nb", 0, 20},  {"NOB", 0, 20}, {"NOL", 0, 20044}, {"PRT", 0, 22},     {"PT", 0, 22},
      {"POR", 0, 22}, {"EN", 0, 9},   {"eng", 0, 9},  {"en-US", -1, 0},  {"SE", -1, 0},      {"TR", -1, 0},
      {"NO", -1, 0},  {"", -1, 0},    {" ES", -1, 0}, {"E", -1, 0},      {"ENGL", 0, 9},     {"tk", 0, 31},
      {"zho", 0, 4},  {"SQI", 0, 28},
  };
  for (const auto& c : cases) {
    // The odd start value shows that a refused code leaves the id alone.
    uint32_t id = 12345;
    EXPECT_EQ(qvOSLangStrToID(c.code, &id), c.result) << '"' << c.code << '"';
    EXPECT_EQ(id, c.result == 0 ? c.id : 12345u) << '"' << c.code << '"';
  }
  uint32_t id = 0;
  EXPECT_EQ(qvOSLangStrToID(nullptr, &id), -1);
  EXPECT_EQ(qvOSLangStrToID("ES", nullptr), -1);
}

// Every code written for an id reads back as that id, except the two ids
// that share their codes with another.
TEST(LanguageCodes, RoundTrip) {
  for (uint32_t id = 0; id <= 20044; id++) {
    for (bool two : {true, false}) {
      char out[4];
      if (qvOSLangIDToStr(id, 4, out, two) != 0) continue;
      uint32_t back = 0;
      ASSERT_EQ(qvOSLangStrToID(out, &back), 0) << out;
      // Id 0 writes EN, which reads back as 9, and 23 writes PT or POR, which read back as 22.
      const uint32_t expected = id == 0 ? 9 : id == 23 ? 22 : id;
      EXPECT_EQ(back, expected) << out;
    }
  }
}

}  // namespace
