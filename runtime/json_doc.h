// Small JSON documents from the network and from credential files (OAuth2
// clients and tokens, version documents), read through jsmn: the token array is sized to the document (or held to a
// budget the caller names), and string values come back with their escapes
// decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvutil/text.h"

namespace qv_json {

class JsonDoc {
 public:
  enum class Status {
    kOk,
    kNotJson,   // empty, cut short, malformed, or not one object or array
    kTooLarge,  // more tokens than the budget
  };

  // Tokenises text, which must stay alive as long as this object is used.
  // max_tokens 0 sizes the token array to the document.
  Status Parse(std::string_view text, size_t max_tokens = 0);

  int count() const { return static_cast<int>(tokens_.size()); }
  const jsmntok_t& token(int i) const { return tokens_[static_cast<size_t>(i)]; }
  bool IsString(int i) const { return Valid(i) && token(i).type == JSMN_STRING; }
  // The bytes a token spans; empty for an index outside the tokens.
  std::string_view Raw(int i) const;
  // A string token with its escapes decoded, any other token as it stands.
  // False (and out empty) for an index outside the tokens or a string whose
  // escapes are not valid JSON.
  bool Text(int i, std::string* out) const;
  // True when token i is a string whose decoded text equals s.
  bool StringEquals(int i, std::string_view s) const;
  // The index after token i and everything nested in it.
  int Skip(int i) const;

 private:
  bool Valid(int i) const { return i >= 0 && i < count(); }
  std::string_view text_;
  std::vector<jsmntok_t> tokens_;
};

// A value's text as an unsigned decimal number of at most max_digits digits
// and no more than max: digits only (no sign, blank, fraction or exponent).
bool ParseUnsigned(std::string_view text, size_t max_digits, uint64_t max, uint64_t* out);

// Appends code point cp as UTF-8.
void AppendUtf8(uint32_t cp, std::string* out);

// Decodes the escapes of a JSON string's contents (without its quotes) to
// UTF-8. False for an unknown escape, a cut one, or a lone surrogate.
bool DecodeJsonString(std::string_view raw, std::string* out);

}  // namespace qv_json
