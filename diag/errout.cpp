// Reports go to the debugger output until the error list takes them.
#include "diag/errout.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

namespace {
void Report(const char* format, va_list ap) {
  char buffer[kErrOutBufferSize];
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  plat::OutputDebugStringA(buffer);
}
}  // namespace

int32_t ErrOut(const char* format, ...) {
  if (format == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  Report(format, ap);
  va_end(ap);
  return 0;
}

int32_t ErrFmtOut(uint32_t /*code*/, const char* /*file*/, uint32_t /*line*/, const char* format, ...) {
  if (format == nullptr) return 0;
  va_list ap;
  va_start(ap, format);
  Report(format, ap);
  va_end(ap);
  return 0;
}
