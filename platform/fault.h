// Catch-all handlers that still let a thread end.
//
// qvOSExitThread ends a thread with pthread_exit, which unwinds the stack
// with a "forced unwind" exception. A `catch (...)` that swallowed it would
// abort the process, so every catch-all in the library lets it pass first:
//
//   try {
//     ...
//   }
//   QV_PASS_FORCED_UNWIND
//   catch (...) {
//     report and return the failure result
//   }
#pragma once

#include <cxxabi.h>

#define QV_PASS_FORCED_UNWIND     \
  catch (abi::__forced_unwind&) { \
    throw;                        \
  }
