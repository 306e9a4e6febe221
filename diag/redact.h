// Making web addresses safe to write into the error list and the logs.
#pragma once

#include <string>
#include <string_view>

namespace qv_diag {

// True when a query or fragment parameter of that name (already lower-case)
// carries a secret.
bool IsSensitiveQueryKey(std::string_view lower_key);

// A copy of text with the user and password of each address and the values
// of sensitive parameters replaced by "<redacted>"; "<null>" for null. When
// the form of an address is unclear, more is hidden rather than less.
std::string RedactUrlForLog(const char* text);

}  // namespace qv_diag
