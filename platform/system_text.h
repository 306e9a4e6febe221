// System message texts for Windows error codes (FormatMessageA's stand-in).
//
// The texts are Windows' own wording, each ending in "\r\n" as the system
// writes it, for every code that the library and this layer set as a last
// error. errno numbers are not Windows codes, so strerror is never used.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

namespace plat {

// Windows' text for `code`, or null when the table has none. Texts that
// carry inserts (%1, %2 ...) are returned with the inserts as written.
const char* SystemMessageText(DWORD code);

// Copies the text for `code` into `buffer` (at most `size` bytes with the
// terminator). Returns the number of characters written, 0 when there is no
// text (the buffer is then left alone) or it does not fit.
DWORD FormatSystemMessage(DWORD code, char* buffer, size_t size);

}  // namespace plat
