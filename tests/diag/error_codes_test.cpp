#include "diag/error_codes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/system_text.h"
#include "qvutil.h"

namespace {

struct CodeCase {
  uint32_t code;
  const char* text;
};

// Structured codes word by word, the fixed texts, system texts, multimedia
// names and the unknown form.
const CodeCase kCodeCases[] = {
    {0xE0000000u | (0x803u << 16) | (3u << 12) | 17u, "ERROR [HBX] File->Not Found "},
    {0x60000000u | (0x801u << 16) | (1u << 12) | 0u, "INFO: [Pexil] Channel->DList "},
    {0x20000000u, "SUCCESS: [Unknown 0x00000000] Handle->DList "},
    {0xE0000000u | (0x803u << 16) | (9u << 12) | 41u, "ERROR [HBX] Unknown0x00009000->Out Of Range"},
    {0xE0000000u | (0x803u << 16) | (3u << 12) | 42u, "ERROR [HBX] File->OutOfRange0x0000302A->"},
    {0xA0000000u | (0xFFFu << 16) | (15u << 12) | 33u, "WARNING: [Kelvane] Software->Caused An Exception "},
    {0xA0000000u | (0x123u << 16) | (14u << 12) | 34u, "WARNING: [Unknown 0x01230000] Internal->Unable to seek"},
    {0x0053005Cu, "ERROR: Unable to connect or get data"},
    {0xEFFFE001u, "ERROR: Connection no longer exists"},
    {0xEFFFE024u, "ERROR: Unable to connect or get data"},
    // Bit 31 is dropped from small system codes only.
    {0x80000002u, "The system cannot find the file specified.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {0x80070002u, "Unknown error code -2147024894 (0x80070002)"},
    {87, "The parameter is incorrect.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    // A system text wins over the multimedia name of the same value.
    {259, "No more data is available.\r\n"},
    {257, "MMIOERR_FILENOTFOUND:  "},
    {268, "MMIOERR_ACCCESSDENIED:  "},
    {272, "MMIOERR_INVALIDFILE:  "},
    {0x80044065u, "AVIERR_UNSUPPORTED:  "},
    {0x80044070u, "AVIERR_COMPRESSOR:  "},
    {0x80044072u, "AVIERR_READONLY:  "},
    {0x800440C7u, "AVIERR_ERROR:  "},
    {0x80044071u, "Unknown error code -2147205007 (0x80044071)"},
    {5000, "Unknown error code 5000 (0x00001388)"},
    // The library's own bare severity mask is no structured code.
    {0xC0000000u, "Unknown error code -1073741824 (0xC0000000)"},
};

TEST(ErrCodeToText, DecodesEveryKindOfCode) {
  plat::SetLastError(0);
  for (const CodeCase& c : kCodeCases) EXPECT_STREQ(ErrCodeToText(c.code), c.text) << std::hex << c.code;
}

TEST(ErrCodeToText, ZeroAndMinusOneDescribeThemselvesWhateverTheLastError) {
  for (uint32_t last : {0u, 5u}) {
    plat::SetLastError(last);
    ErrCodeToText(2);
    EXPECT_STREQ(ErrCodeToText(0), "Success") << last;
    ErrCodeToText(2);
    EXPECT_STREQ(ErrCodeToText(0xFFFFFFFFu), "Error:  Unknown error (-1)") << last;
  }
  plat::SetLastError(0);
}

TEST(ErrCodeToText, GetErrorMessage) {
  EXPECT_STREQ(qvOSGetErrorMessage(0), "success");
  EXPECT_STREQ(qvOSGetErrorMessage(3), "The system cannot find the path specified.\r\n");
}

TEST(ErrCodeToText, EachThreadKeepsItsOwnText) {
  const char* mine = qvOSGetErrorMessage(2);
  std::string other;
  std::thread t([&] { other = qvOSGetErrorMessage(87); });
  t.join();
  EXPECT_STREQ(mine, "The system cannot find the file specified.\r\n");
  EXPECT_EQ(other, "The parameter is incorrect.\r\n");
}

// Every Windows code this layer knows (and so may set as a last error)
// has Windows' text, ending "\r\n" as the system writes it.
TEST(SystemText, EveryCodeOfThePlatformLayerHasAText) {
  std::ifstream in(QVTEST_SOURCE_DIR "/platform/win_types.h");
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string header = ss.str();
  std::regex def(R"(constexpr DWORD (ERROR_\w+) = (\d+);)");
  int found = 0;
  for (std::sregex_iterator it(header.begin(), header.end(), def), end; it != end; ++it) {
    const uint32_t code = static_cast<uint32_t>(std::stoul((*it)[2]));
    const char* text = plat::SystemMessageText(code);
    ASSERT_NE(text, nullptr) << (*it)[1];
    std::string s(text);
    EXPECT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << (*it)[1];
    found++;
  }
  EXPECT_GT(found, 40);
  // Codes the file layer sets that have no constant here yet.
  for (uint32_t code : {22u, 27u, 34u}) EXPECT_NE(plat::SystemMessageText(code), nullptr) << code;
  char small[8];
  EXPECT_EQ(plat::FormatSystemMessage(2, small, sizeof small), 0u) << "a text that does not fit is not cut";
}

}  // namespace
