// Escape, hexadecimal, XML and HTML coders, wildcards, GUID text, trailing
// blanks and the XC codec.
#include <gtest/gtest.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

// Drives the text helpers of qvutil.h with fixed tables, random round trips and outside references
// such as printf, Python and libuuid. Code runs a coder that returns its output length, checks
// that a terminator sits at that length and hands back the trimmed text, so encoders and decoders
// can be nested for round trips. Html does the same for the entity decoder with a much tighter
// buffer. The XC tests instead receive blocks through an out pointer and release them with QVFree.
template <typename F>
std::string Code(F coder, const std::string& in, size_t factor = 6) {
  // Six bytes per input byte covers the longest replacements checked here, &quot; and &apos;. The
  // extra byte holds the terminator.
  std::string out(in.size() * factor + 1, '\0');
  const int n = coder(in.c_str(), out.data());
  EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(EscapeCoder, TableAndRoundTrip) {
  EXPECT_EQ(Code(qvEncodeEscapeString, "a\tb\nc\rd\"e\\f\x01\x7F\xE9"), "a\\tb\\nc\\rd\\\"e\\\\f\\x01\\x7F\\xE9");
  struct {
    const char* in;
    // Malformed escapes are copied through unchanged. In the last row the two backslashes are
    // consumed as one pair, so the n after them stays a letter and does not become a newline.
    const char* want;
  } dec[] = {
      {"\\x41\\x6a\\t", "Aj\t"}, {"\\q", "\\q"}, {"end\\", "end\\"}, {"\\x4", "\\x4"}, {"\\\\n", "\\n"},
  };
  for (const auto& c : dec) EXPECT_EQ(Code(qvDecodeEscapeString, c.in), c.want) << c.in;
  std::string all;
  // Zero is left out because the coders take C strings, which end there.
  for (int b = 1; b < 256; b++) all += static_cast<char>(b);
  EXPECT_EQ(Code(qvDecodeEscapeString, Code(qvEncodeEscapeString, all)), all);
  char out[4];
  EXPECT_EQ(qvEncodeEscapeString(nullptr, out), 0);
  EXPECT_EQ(qvDecodeEscapeString("a", nullptr), 0);
}

TEST(HexCoder, EncodeDecode) {
  const unsigned char bytes[] = {0xDE, 0xAD, 0x00, 0x7F};
  // Two digits for each of four bytes, plus the terminator. The encoder returns a status, 0 or -1,
  // not a length.
  char text[9];
  EXPECT_EQ(qvEncodeHEXString(bytes, 4, text), 0);
  EXPECT_STREQ(text, "dead007f");
  // A null source is accepted only with a zero length, and the text still gets its terminator.
  EXPECT_EQ(qvEncodeHEXString(nullptr, 0, text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(qvEncodeHEXString(nullptr, 1, text), -1);
  EXPECT_EQ(qvEncodeHEXString(bytes, 1, nullptr), -1);

  uint32_t count = 0;
  unsigned char out[8] = {};
  EXPECT_EQ(qvDecodeHEXString("DEad007F", out, &count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
  EXPECT_EQ(qvDecodeHEXString("ABC", nullptr, &count), 0);  // measure only
  // An odd digit count rounds up: three digits make two bytes, 0A and BC.
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(qvDecodeHEXString("ABC", out, &count), 0);  // odd: a single first digit
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xBC);
  EXPECT_EQ(qvDecodeHEXString("12zz", out, &count), -1);
  // The previous call left 2 here, so this shows that a failed decode resets the count.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(qvDecodeHEXString(nullptr, out, &count), -1);
  EXPECT_EQ(qvDecodeHEXString("12", out, nullptr), -1);
}

// Every length up to 300 over every byte value: the text is what printf's
// "%02x" gives, and it decodes back to the bytes.
TEST(HexCoder, RoundTripAgainstPrintf) {
  for (size_t n = 0; n <= 300; n++) {
    std::string bytes(n, '\0');
    // 151 is odd, so 256 consecutive indexes give all 256 byte values, and n * 7 shifts the
    // starting value. For n = 2 and i = 1 the byte is 151 + 14 = 165, or 0xA5.
    for (size_t i = 0; i < n; i++) bytes[i] = static_cast<char>((i * 151 + n * 7) & 0xFF);
    std::string text(2 * n + 1, '\0'), want;
    // The unsigned type matters: where char is signed, 0xE9 would widen to a negative int and
    // print as ffffffe9.
    for (unsigned char c : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      want += two;
    }
    ASSERT_EQ(qvEncodeHEXString(bytes.data(), static_cast<uint32_t>(n), text.data()), 0);
    // Going through c_str() drops the spare terminator byte that text carries, which would
    // otherwise make the strings differ.
    ASSERT_EQ(std::string(text.c_str()), want) << n;
    std::string back(n + 1, '\0');
    uint32_t count = 0;
    ASSERT_EQ(qvDecodeHEXString(text.c_str(), back.data(), &count), 0);
    ASSERT_EQ(count, n);
    EXPECT_EQ(back.substr(0, n), bytes) << n;
  }
}

TEST(XmlCoder, FiveEntitiesOnePass) {
  EXPECT_EQ(Code(qvEncodeXMLString, "a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
  // Decoded output is not scanned again, so &amp;lt; gives &lt; and not a bare <. Names are
  // case-sensitive, and an unknown name or a missing semicolon leaves the text as it was.
  struct {
    const char* in;
    const char* want;
  } dec[] = {
      {"a &lt; b", "a < b"},
      {"&amp;lt;", "&lt;"},
      {"&lt", "&lt"},
      {"&LT;", "&LT;"},
      {"&nosuch;&quot;&apos;&gt;", "&nosuch;\"'>"},
      {"&", "&"},
  };
  for (const auto& c : dec) EXPECT_EQ(Code(qvDecodeXMLString, c.in), c.want) << c.in;
  std::string all;
  for (int b = 1; b < 256; b++) all += static_cast<char>(b);
  EXPECT_EQ(Code(qvDecodeXMLString, Code(qvEncodeXMLString, all)), all);
}

// The buffer is only one byte larger than the input, which works because no case here decodes to
// more bytes than its source. The 0x7F fill means the terminator must have been written by the
// decoder.
std::string Html(const std::string& in) {
  std::string out(in.size() + 1, '\x7F');
  const size_t n = html_decode_html_entities_utf8(out.data(), in.c_str());
  EXPECT_EQ(out[n], '\0');
  out.resize(n);
  return out;
}

TEST(HtmlEntities, DecodeTable) {
  // The numeric rows sit on the limits: 1114111 is 0x10FFFF, the last code point, and decodes,
  // while 0x110000 stays as text. Zero and the surrogates 0xD800 and 57343 (0xDFFF) become U+FFFD.
  // A failed match gives up only its own ampersand, so the second one in &&amp; is still decoded.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"&euro;", "\xE2\x82\xAC"},
      {"&#x41;&#65;&#X42;", "AAB"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#x110000;", "&#x110000;"},
      {"&#1114111;", "\xF4\x8F\xBF\xBF"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;&#57343;", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#65 ;", "&#65 ;"},
      {"&#;&#x;", "&#;&#x;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&nosuch; &amp", "&nosuch; &amp"},
      {"&&amp;", "&&"},
      {"&lt;b&gt; &sup1; &sup; &lang;&rang; &apos;", "<b> \xC2\xB9 \xE2\x8A\x83 \xE3\x80\x88\xE3\x80\x89 '"},
      {"a & b", "a & b"},
      {"x&", "x&"},
  };
  for (const auto& c : cases) EXPECT_EQ(Html(c.in), c.want) << c.in;
}

TEST(HtmlEntities, InPlace) {
  char buf[] = "&lt;&#x20AC;&amp;amp; tail";
  // A null source makes the decoder read from the destination itself. That needs writing never to
  // overtake reading, as here, where the eight characters of &#x20AC; shrink to three bytes.
  const size_t n = html_decode_html_entities_utf8(buf, nullptr);
  EXPECT_STREQ(buf, "<\xE2\x82\xAC&amp; tail");
  EXPECT_EQ(n, std::strlen(buf));
}

TEST(HtmlEntities, NamedTableMatchesPython) {
  // Python's table of the HTML 4.01 entities, with the CJK angle brackets
  // for lang and rang and the apostrophe added.
  FILE* p = popen(
      "python3 -c \"import html.entities as h\n"
      "d=dict(h.name2codepoint); d.update(lang=0x3008, rang=0x3009, apos=0x27)\n"
      "for k,v in sorted(d.items()): print(k, chr(v).encode().hex())\"",
      "r");
  // popen succeeds even when the shell cannot find python3. The loop then reads nothing, and the
  // count of 253 below is what fails.
  ASSERT_NE(p, nullptr);
  char name[32], hex[16];
  int seen = 0;
  while (std::fscanf(p, "%31s %15s", name, hex) == 2) {
    seen++;
    const std::string with_semi = std::string(name) + ";";
    // The trailing "rest" shows that the lookup ends at the semicolon and does not need the string
    // to end there.
    const char* text = html_get_named_entity((with_semi + "rest").c_str());
    ASSERT_NE(text, nullptr) << name;
    std::string got;
    for (const char* c = text; *c; c++) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
      got += two;
    }
    EXPECT_EQ(got, hex) << name;
    EXPECT_EQ(html_get_named_entity(name), nullptr) << "the ';' belongs to the name " << name;
  }
  pclose(p);
  // HTML 4.01 defines 252 names. The apostrophe adds one, while lang and rang only replace
  // existing values.
  EXPECT_EQ(seen, 253);
  EXPECT_EQ(html_get_named_entity("nosuch;"), nullptr);
  EXPECT_EQ(html_get_named_entity(nullptr), nullptr);
}

TEST(Wildcards, Table) {
  // In abcbc the star must stretch past the first c to reach the last one. The long rows of a's
  // punish a matcher that retries every combination of stars, most of all the one without a final
  // b.
  struct {
    const char* text;
    const char* pattern;
    int want;
  } cases[] = {
      {"file.txt", "*.txt", 0},
      {"file.txt", "f?le.*", 0},
      {"a.txt.bak", "*.txt", -1},
      {"clip.v2.mxf", "*.mxf", 0},  // needs backtracking past the first "."
      {"abcbc", "a*c", 0},
      {"abcbd", "a*c", -1},
      {"anything", "*", 0},
      {"no-dot", "*.*", 0},
      {"", "", 0},
      {"a", "", -1},
      {"", "*", 0},
      {"", "?", -1},
      {"Clip.MXF", "*.mxf", -1},  // case-sensitive
      {"media/2024/a.wav", "media/*/?.wav", 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*b", 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "*a*a*a*a*a*a*a*b", -1},
      {"ab", "a**b", 0},
      {"ab", "ab*", 0},
      {"abc", "ab?", 0},
      {"ab", "ab?", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(strCompareWithWildcards(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
  // Null text fails even against "*", unlike empty text, which matches it.
  EXPECT_EQ(strCompareWithWildcards(nullptr, "*"), -1);
  EXPECT_EQ(strCompareWithWildcards("a", nullptr), -1);
}

TEST(GuidText, FlagsAgainstLibuuid) {
  uuid_t u;
  uuid_generate(u);
  char peer[37];
  uuid_unparse_lower(u, peer);
  const std::string dashed(peer);
  std::string plain = dashed;
  plain.erase(std::remove(plain.begin(), plain.end(), '-'), plain.end());
  // Indexed by flags: bit 0 drops the braces and bit 1 drops the dashes, so 3 leaves just the 32
  // digits.
  const std::string want[4] = {"{" + dashed + "}", dashed, "{" + plain + "}", plain};
  for (int flags = 0; flags < 4; flags++) {
    char text[64];
    std::memset(text, 'x', sizeof text);
    // The third argument is the offset at which writing starts. The x fill above reveals a write
    // before it.
    strSetGUID(text, u, 3, flags);
    EXPECT_EQ(std::string(text, 3), "xxx");
    EXPECT_EQ(std::string(text + 3), want[flags]) << flags;
    unsigned char back[16];
    strGetGUID(back, text + 3);
    EXPECT_EQ(std::memcmp(back, u, 16), 0) << flags;
  }
  // Upper case and stray characters are read; missing digits stay zero.
  unsigned char g[16];
  strGetGUID(g, "AB-cd");
  EXPECT_EQ(g[0], 0xAB);
  EXPECT_EQ(g[1], 0xCD);
  EXPECT_EQ(g[2], 0);
  uuid_t parsed;
  // libuuid's own parser confirms the byte order independently of strSetGUID.
  ASSERT_EQ(uuid_parse(dashed.c_str(), parsed), 0);
  strGetGUID(g, ("{" + dashed + "}").c_str());
  EXPECT_EQ(std::memcmp(g, parsed, 16), 0);
}

TEST(StripEnd, Table) {
  struct {
    const char* in;
    // Zero means the whole string. Otherwise only that many characters count: "abc def" with 4 is
    // cut to "abc " and then stripped to "abc". A limit beyond the terminator has no effect.
    uint32_t limit;
    const char* want;
    // strStripEndSAFE removes spaces only, so the newline ending the first row stops it at once.
    const char* want_safe;
  } cases[] = {
      {"path.log \t\r\n", 0, "path.log", "path.log \t\r\n"},
      {"path.log   ", 0, "path.log", "path.log"},
      {"   ", 0, "", ""},
      {"abc def", 4, "abc", "abc"},
      {"abc", 10, "abc", "abc"},
      {"", 0, "", ""},
  };
  for (const auto& c : cases) {
    // Both functions edit in place, so each gets its own copy. The results are read through
    // c_str() because the std::string sizes do not change.
    std::string a(c.in), b(c.in);
    strStripEnd(a.data(), c.limit);
    strStripEndSAFE(b.data(), c.limit);
    EXPECT_STREQ(a.c_str(), c.want) << c.in;
    EXPECT_STREQ(b.c_str(), c.want_safe) << c.in;
  }
  strStripEnd(nullptr, 0);
}

TEST(XcCodec, KnownAnswersAndRoundTrip) {
  // Key length 1, prefix "P", data "A": 50 50 11 in base64.
  char* out = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(qvXCEncode("k", 1, "A", 1, "P", 1, &out, &len), 4u);
  EXPECT_STREQ(out, "UFAR");
  QVFree(out);
  // Same data and prefix as above, but the longer key changes the text from UFAR to UFEQ.
  EXPECT_EQ(qvXCEncode("kk", 2, "A", 1, "P", 1, &out, &len), 4u);
  EXPECT_STREQ(out, "UFEQ");
  QVFree(out);

  std::mt19937 rng(9);
  // 40, 41 and 42 leave different remainders modulo 3, so every base64 padding case occurs.
  for (uint32_t n : {0u, 1u, 40u, 41u, 42u, 200u}) {
    std::string data(n, 'a');
    for (char& c : data) c = static_cast<char>(1 + rng() % 255);
    char* enc = nullptr;
    uint32_t enc_len = 0;
    ASSERT_GT(qvXCEncode("secret", 6, data.data(), n, nullptr, 0, &enc, &enc_len), 0u);
    EXPECT_EQ(enc[enc_len], '\0');
    EXPECT_NE(enc[enc_len - 1], '\n');
    char* dec = nullptr;
    uint32_t dec_len = 0;
    // Any key of the same length decodes: only the length takes part.
    EXPECT_EQ(qvXCDEcode("XXXXXX", 6, enc, enc_len, &dec, &dec_len), n + 1);
    // The decoded length counts the terminator, so empty data returns 1 and stays distinct from
    // the failure value 0.
    EXPECT_EQ(dec_len, n + 1);
    EXPECT_EQ(std::string(dec, n), data);
    EXPECT_EQ(dec[n], '\0');
    QVFree(dec);
    dec = nullptr;
    // A key of another length may be refused or may yield other bytes, and both are accepted. A
    // block is released only when the result is nonzero.
    const uint32_t other = qvXCDEcode("seven77", 7, enc, enc_len, &dec, &dec_len);
    if (other != 0 && n >= 40) {  // a short text can come out right by chance
      EXPECT_NE(std::string(dec, other - 1), data);
    }
    if (other != 0) {
      QVFree(dec);
    }
    QVFree(enc);
  }
}

TEST(XcCodec, Refusals) {
  char* out = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(qvXCEncode(nullptr, 1, "a", 1, nullptr, 0, &out, &len), 0u);
  EXPECT_EQ(qvXCEncode("k", 0, "a", 1, nullptr, 0, &out, &len), 0u);
  EXPECT_EQ(qvXCEncode("k", 1, nullptr, 1, nullptr, 0, &out, &len), 0u);
  EXPECT_EQ(qvXCEncode("k", 1, "a", 1, nullptr, 3, &out, &len), 0u);
  EXPECT_EQ(qvXCEncode("k", 1, "a", 1, "p\0q", 3, &out, &len), 0u);  // the data would be lost
  EXPECT_EQ(qvXCEncode("k", 1, "a", 1, nullptr, 0, nullptr, &len), 0u);
  EXPECT_EQ(qvXCDEcode("k", 1, "UFAR", 0, &out, &len), 0u);
  // The largest 32-bit length, where adding even one byte would wrap to 0.
  EXPECT_EQ(qvXCDEcode("k", 1, "UFAR", 0xFFFFFFFFu, &out, &len), 0u);
  EXPECT_EQ(qvXCDEcode("k", 1, "UFA", 3, &out, &len), 0u);   // not base64
  EXPECT_EQ(qvXCDEcode("k", 1, "QUJD", 4, &out, &len), 0u);  // no zero byte after unscrambling
  EXPECT_EQ(qvXCDEcode("k", 1, nullptr, 4, &out, &len), 0u);
  // No refused call, encoding or decoding, may leave a block in out.
  EXPECT_EQ(out, nullptr);
}

}  // namespace
