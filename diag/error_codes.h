// Decoding of ErrCode values into one line of text.
#pragma once

#include <cstdint>

// One readable line for any code: the library's structured codes word by
// word, Windows system codes by the system's own text, multimedia codes by
// their names. The text is a constant or the calling thread's buffer, valid
// until the thread's next call.
const char* ErrCodeToText(uint32_t code);
