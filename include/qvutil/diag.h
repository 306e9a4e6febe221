/* Diagnostics: load entry point and debugger output. */
#ifndef QVUTIL_DIAG_H
#define QVUTIL_DIAG_H

#include "qvutil/types.h"

/* Called by the library's own constructor (reason 1) and destructor
 * (reason 0); answers 1. */
QV_API int32_t DllMain(void* module, uint32_t reason, void* reserved);

/* Formats (cut at 17,884 characters) and writes to the debugger output only.
 * The debugger output is silent unless QVUTIL_DEBUG_STDERR is set and not
 * "0", in which case it goes to stderr. */
QV_API void _DbgOut(const char* format, ...) QV_PRINTF(1, 2);
QV_API void _DbgOutString(uint64_t ignored, const char* text);

#endif
