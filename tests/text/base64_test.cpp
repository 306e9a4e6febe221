// base64 against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, with the
// library's own line layout.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

// Room for the text, its line feeds and the terminator, all in integer division. For n = 1 it
// gives 1 + 5 + 0 = 6, exactly four characters, a line feed and the NUL. For n = 54 it gives 72 +
// 5 + 1 = 78, where 74 are needed.
size_t EncodeCapacity(size_t n) { return n * 4 / 3 + 5 + (n * 4 / 3 + 4) / 72; }

std::string OpenSslEncode(const std::vector<unsigned char>& in) {
  // EVP_EncodeBlock also writes a NUL, which its result does not count. One input byte needs 4 + 1
  // = 5 bytes here, and the resize below then cuts the string to 4.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_EncodeBlock puts out one unbroken line, so our line feeds must go before the two texts can
// be compared.
std::string WithoutLineFeeds(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

// Every length from 0 to 300: the text is OpenSSL's with a line feed after
// every 72 characters and after the last line, in a buffer of the
// documented size (exactly that size, so an overrun is caught), and decodes
// back to the input, as OpenSSL's decoder does.
TEST(Base64, EveryLengthAgainstOpenSsl) {
  // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
  std::mt19937 rng(3);
  for (size_t n = 0; n <= 300; n++) {
    std::vector<unsigned char> data(n);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    const std::string peer = OpenSslEncode(data);

    // A value no length here can reach, so the n = 0 check below fails if the length is left
    // unwritten.
    size_t len = 12345;
    // With a null destination the encoder allocates the block, which must be released with QVFree.
    // Length 0 must still give a block, holding only the terminator.
    char* ours = base64_encode(data.data(), n, &len, nullptr);
    ASSERT_NE(ours, nullptr) << n;
    const std::string text(ours, len);
    EXPECT_EQ(ours[len], '\0');
    EXPECT_EQ(WithoutLineFeeds(text), peer) << n;
    for (size_t pos = 0, line = 0; pos < text.size(); line++) {
      const size_t lf = text.find('\n', pos);
      ASSERT_NE(lf, std::string::npos) << "every line ends with a line feed, n=" << n;
      const size_t line_len = lf - pos;
      // Only the last line may be shorter than 72. For n = 55 the 76 characters split into lines
      // of 72 and 4.
      if (lf + 1 < text.size()) {
        EXPECT_EQ(line_len, 72u) << n;
      }
      EXPECT_GT(line_len, 0u);
      pos = lf + 1;
    }
    if (n == 0) {
      EXPECT_EQ(len, 0u);
    }

    std::unique_ptr<char[]> exact(new char[EncodeCapacity(n)]);
    // The length output may be null when encoding, and a caller's buffer is returned as the
    // result.
    EXPECT_EQ(base64_encode(data.data(), n, nullptr, exact.get()), exact.get());
    EXPECT_STREQ(exact.get(), ours);

    // Empty text is left out because the decoder answers null when it finds no valid characters,
    // as the table below shows.
    if (n > 0) {
      size_t out_len = 0;
      unsigned char* back = base64_decode(ours, len, &out_len, nullptr);
      ASSERT_NE(back, nullptr) << n;
      EXPECT_EQ(std::vector<unsigned char>(back, back + out_len), data) << n;
      QVFree(back);

      std::vector<unsigned char> peer_out(peer.size());
      int pn = EVP_DecodeBlock(peer_out.data(), reinterpret_cast<const unsigned char*>(peer.data()),
                               static_cast<int>(peer.size()));
      ASSERT_GE(pn, 0);
      // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, less two pads is 1. Since n
      // > 0, peer holds at least 4 characters and the step back by 2 stays inside it.
      pn -= static_cast<int>(std::count(peer.end() - 2, peer.end(), '='));
      EXPECT_EQ(std::vector<unsigned char>(peer_out.begin(), peer_out.begin() + pn), data);

      // Into a caller's buffer of count / 4 * 3 bytes, exactly.
      const size_t want_cap = peer.size() / 4 * 3;
      std::unique_ptr<unsigned char[]> dst(new unsigned char[want_cap]);
      EXPECT_EQ(base64_decode(ours, len, &out_len, dst.get()), dst.get());
      EXPECT_EQ(out_len, n);
      EXPECT_EQ(std::memcmp(dst.get(), data.data(), n), 0);
    }
    QVFree(ours);
  }
}

TEST(Base64, LineLayout) {
  const std::vector<unsigned char> d54(54, 'x'), d55(55, 'x');
  // 54 bytes make 54 / 3 * 4 = 72 characters, one full line, and must not be followed by an empty
  // second line. The 55th byte starts a new line of four characters and a line feed.
  size_t len;
  char* a = base64_encode(d54.data(), 54, &len, nullptr);
  EXPECT_EQ(len, 73u);
  EXPECT_EQ(a[72], '\n');
  char* b = base64_encode(d55.data(), 55, &len, nullptr);
  EXPECT_EQ(len, 73u + 5u);
  EXPECT_EQ(std::string(b + 73), "eA==\n");
  QVFree(a);
  QVFree(b);
}

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct DecodeCase {
  const char* name;
  const char* in;
  bool ok;
  std::string want;
};

// Characters of the alphabet and "=" are counted over the whole input, and the count must be a
// multiple of 4 even past the padding. "QQ==QUJD" has 8 and decodes to its first group, "A";
// "QQ==Q\n" has 5 and is refused, though its first group is complete.
const DecodeCase kDecodeCases[] = {
    {"plain", "QUJD", true, "ABC"},
    {"one_pad", "QUI=", true, "AB"},
    {"two_pads", "QQ==", true, "A"},
    {"line_feed_inside_a_group", "QU\nJD\n", true, "ABC"},
    {"other_bytes_skipped", " QU\r\nJ*D ", true, "ABC"},
    {"stops_after_padded_group", "QQ==QUJD", true, "A"},
    {"six_valid_characters", "QUJDRE", false, ""},
    {"count_after_padding_not_a_multiple", "QQ==Q\n", false, ""},
    {"partial_group_at_end", "QUJDQU\n", false, ""},
    {"nothing_valid", "\n\n***", false, ""},
    {"empty", "", false, ""},
    {"three_pads", "Q===", false, ""},
    {"four_pads", "====", false, ""},
    {"pad_in_the_middle", "QQ=A", false, ""},
    {"pad_first", "=QUJ", false, ""},
    {"pads_split", "Q=Q=", false, ""},
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, Table) {
  const DecodeCase& c = GetParam();
  size_t out_len = 999;
  unsigned char* out = base64_decode(c.in, std::strlen(c.in), &out_len, nullptr);
  if (!c.ok) {
    EXPECT_EQ(out, nullptr);
    // A caller's buffer is left to the caller on failure (the sanitizer
    // would report a free of it).
    unsigned char mine[16] = {};
    EXPECT_EQ(base64_decode(c.in, std::strlen(c.in), &out_len, mine), nullptr);
    return;
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), out_len), c.want);
  QVFree(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Base64, RefusesBadArguments) {
  size_t len;
  EXPECT_EQ(base64_encode(nullptr, 3, &len, nullptr), nullptr);
  // Only a few bytes stand behind this pointer, so the refusal must come before the input is read.
  EXPECT_EQ(base64_encode("abc", SIZE_MAX / 2, &len, nullptr), nullptr);  // the size computation wraps
  // Unlike the encoder, the decoder insists on a place for the length.
  EXPECT_EQ(base64_decode("QUJD", 4, nullptr, nullptr), nullptr);
  EXPECT_EQ(base64_decode(nullptr, 4, &len, nullptr), nullptr);
}

}  // namespace
