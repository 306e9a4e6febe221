// The library's own reporting entry points (ErrOut, ErrFmtOut and the rest
// are declared in the public header).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qvutil/diag.h"

// The size of a formatted report, terminator included.
constexpr size_t kErrOutBufferSize = 17884;
// The size of a composed report (ErrStrOut and the ErrMsg family).
constexpr size_t kErrComposeBufferSize = 17885;
