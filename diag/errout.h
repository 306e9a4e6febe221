// The library's own reporting entry points.
#pragma once

#include <cstdint>

#include "qvutil/types.h"

// Formats and reports a message (code 0).
int32_t ErrOut(const char* format, ...) QV_PRINTF(1, 2);
// Formats and reports a message with a code and an optional source place.
int32_t ErrFmtOut(uint32_t code, const char* file, uint32_t line, const char* format, ...) QV_PRINTF(4, 5);

// The size of a formatted report, terminator included.
constexpr size_t kErrOutBufferSize = 17884;
