// Making web addresses safe to write into the error list and the logs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv_diag {

// What stands in a log line for a hidden secret.
inline constexpr const char* kRedactedMark = "<redacted>";

// True when a query or fragment parameter of that name (already lower-case)
// carries a secret.
bool IsSensitiveQueryKey(std::string_view lower_key);

// A copy of text with the user and password of each address and the values
// of sensitive parameters replaced by "<redacted>"; "<null>" for null. When
// the form of an address is unclear, more is hidden rather than less.
std::string RedactUrlForLog(const char* text);

// Text that a peer wrote (a server's error description) made fit for a log
// line: every occurrence of each of the given secrets hidden, the addresses
// in it redacted as RedactUrlForLog does, control characters (line ends
// among them) made blanks so that it stays one line, and the result cut to
// at most max_bytes at a character boundary, "..." marking the cut. The
// secrets are hidden before the cut, so no piece of one is left behind.
std::string RedactPeerTextForLog(std::string_view text, const std::vector<std::string_view>& secrets, size_t max_bytes);

}  // namespace qv_diag
