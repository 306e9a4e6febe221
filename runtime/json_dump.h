// Redaction used by jsmn_dump for string tokens that look like web
// addresses. The transfer helpers install the library's address redactor;
// until then such strings are printed as "<url redacted>".
#pragma once

#include <cstddef>
#include <string>

namespace qv_json {

using UrlRedactor = std::string (*)(const std::string& url);
void SetUrlRedactor(UrlRedactor fn);

// Deepest nesting jsmn_dump descends into.
constexpr int kMaxDumpDepth = 64;

}  // namespace qv_json
