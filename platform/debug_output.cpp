/*
 * Hands each message first to the capture sink, if one is set, and then to stderr if the
 * environment asks for it. The atomics are the only shared state. The environment is read by the
 * first message that gets past the sink, and the answer is kept for later ones.
 */
#include "platform/debug_output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {
// 0 unread, 1 silent, 2 stderr.
std::atomic<int> g_stderr_mode{0};
std::atomic<DebugCaptureFn> g_capture{nullptr};
std::atomic<void*> g_capture_context{nullptr};

bool StderrEnabled() {
  int mode = g_stderr_mode.load(std::memory_order_acquire);
  if (mode == 0) {
    const char* v = std::getenv("QVUTIL_DEBUG_STDERR");
    mode = (v != nullptr && std::strcmp(v, "0") != 0) ? 2 : 1;
    g_stderr_mode.store(mode, std::memory_order_release);
  }
  return mode == 2;
}
}  // namespace

void OutputDebugStringA(const char* text) {
  if (text == nullptr) return;
  if (DebugCaptureFn fn = g_capture.load(std::memory_order_acquire))
    fn(text, g_capture_context.load(std::memory_order_acquire));
  if (!StderrEnabled()) return;
  size_t left = std::strlen(text);
  const char* p = text;
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void SetDebugOutputCapture(DebugCaptureFn fn, void* context) {
  // The context goes first: a reader that loads the new fn with acquire then finds its context
  // already stored.
  g_capture_context.store(context, std::memory_order_release);
  g_capture.store(fn, std::memory_order_release);
}

}  // namespace plat
