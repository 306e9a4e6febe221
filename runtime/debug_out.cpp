// Debugger output for the lowest layers.
#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"
#include "qvutil/diag.h"

namespace {
// Longest text _DbgOut writes; longer results are cut.
constexpr size_t kDbgOutChars = 17884;
}  // namespace

void _DbgOut(const char* format, ...) {
  if (format == nullptr) return;
  char buffer[kDbgOutChars + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  plat::OutputDebugStringA(buffer);
}

void _DbgOutString(uint64_t /*ignored*/, const char* text) { plat::OutputDebugStringA(text); }
