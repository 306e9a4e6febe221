// Catch-all handlers that still let a thread end.
//
// qvOSExitThread ends a thread with pthread_exit, which unwinds the stack
// with a "forced unwind" exception (abi::__forced_unwind). A `catch (...)`
// that swallowed it would abort the process, so every catch-all in the
// library goes through Guard, which passes the forced unwind on:
//
//   return qv_fault::Guard([&] { return Work(); },
//                          [&] { Report(...); return kFailure; });
//
// A function that needs the handler clauses itself writes
// `QV_PASS_FORCED_UNWIND` before its `catch (...)` and carries
// `QV_CATCHES_FORCED_UNWIND`: the forced unwind has no C++ exception object,
// so the clause binds a reference to null, which the undefined-behaviour
// sanitizer would otherwise stop at.
#pragma once

#include <cxxabi.h>

#define QV_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#define QV_PASS_FORCED_UNWIND     \
  catch (abi::__forced_unwind&) { \
    throw;                        \
  }

namespace qv_fault {

// Runs body(); a C++ exception from it gives on_fault()'s result instead.
template <class Body, class OnFault>
QV_CATCHES_FORCED_UNWIND decltype(auto) Guard(Body&& body, OnFault&& on_fault) {
  try {
    return body();
  }
  QV_PASS_FORCED_UNWIND
  catch (...) {
    return on_fault();
  }
}

}  // namespace qv_fault
