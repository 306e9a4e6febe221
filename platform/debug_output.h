// The debugger output channel (OutputDebugStringA's stand-in).
//
// Silent by default, as on Windows with no debugger attached. When the
// environment variable QVUTIL_DEBUG_STDERR is set and not "0", every message
// is written to stderr with one write call. A capture sink, installed by
// tests, receives every message either way.
#pragma once

namespace plat {

void OutputDebugStringA(const char* text);

using DebugCaptureFn = void (*)(const char* text, void* context);

// Installs (or, with null, removes) the capture sink. Not for concurrent use
// with messages in flight: tests install it before they start threads.
void SetDebugOutputCapture(DebugCaptureFn fn, void* context);

}  // namespace plat
