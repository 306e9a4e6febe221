// The error output front ends: format, store in the error list, write to
// the debugger output; the ErrMsg family adds the code's text, a message
// box and the notification message to a host window.
#include "diag/errout.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/error_codes.h"
#include "diag/error_list.h"
#include "platform/debug_output.h"
#include "runtime/lifecycle.h"
#include "runtime/list_report.h"

namespace {

// Longest text the composing functions store.
constexpr size_t kMaxComposed = kErrComposeBufferSize - 1;
// ShowBox hands this style to the box hook unchanged; the path without a hook does not use it.
constexpr uint32_t kBoxStyle = 0x1031;  // system-modal, exclamation, OK and Cancel
constexpr int32_t kIdOk = 1;

// One window is shared by ErrMsgNotifyQX and ErrMsg2QXActive, and the later call replaces it.
// Switching either mode off clears only its flag, so a thread that has just seen g_notify set
// still loads a usable window.
std::atomic<void*> g_notify_window{nullptr};
std::atomic<int32_t> g_notify{0};
std::atomic<int32_t> g_box_redirect{0};

// Guards the four hook fields below, so that a hook is always read with the context it was set
// with.
pthread_mutex_t g_hook_mutex = PTHREAD_MUTEX_INITIALIZER;
QvMessageBoxHook g_box_hook = nullptr;
void* g_box_context = nullptr;
QvWindowMessageHook g_window_hook = nullptr;
void* g_window_context = nullptr;

// Stores the message and writes it to the debugger output as the list's
// answer asks: nothing when folded, a repeat line first after a folded run.
void StoreAndOutput(uint32_t code, const char* message) {
  const uint32_t result = ErrLogPut(code, message);
  // The list folded this message into the previous one; its count comes out later, ahead of the
  // next message that is not folded.
  if (result == 0xFFFFFFFEu) return;
  // Both 0 and 0xFFFFFFFF mean there is no repeat count to print. Any other value is the count: 3
  // gives "[repeat x3]" before the message.
  if (result != 0 && result != 0xFFFFFFFFu) {
    char repeat[32];
    std::snprintf(repeat, sizeof repeat, "[repeat x%i]\n", static_cast<int>(result));
    plat::OutputDebugStringA(repeat);
  }
  plat::OutputDebugStringA(message);
}

// The scan stops after 17885 characters, so even a huge text costs little. A text of 17884
// characters still passes, one of 17885 does not.
bool TooLong(const char* text) { return strnlen(text, kMaxComposed + 1) > kMaxComposed; }

// Maps the top two bits of the code to the notification's severity value: 0xC0000005 gives 3 and
// so 4, 0x80000005 gives 2. The unsigned cast matters, because shifting a negative code would copy
// the sign bit and match no case.
uintptr_t SeverityParam(int32_t code) {
  switch (static_cast<uint32_t>(code) >> 30) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    default:
      return 0;
  }
}

// Copies hook and context under the lock but calls the hook after releasing it, so the hook may
// itself call the setters without deadlock. The text lies in the caller's stack buffer, so a hook
// must copy whatever it wants to keep. Without a hook the result is 0.
intptr_t SendNotify(int32_t code, const char* text) {
  pthread_mutex_lock(&g_hook_mutex);
  QvWindowMessageHook hook = g_window_hook;
  void* context = g_window_context;
  pthread_mutex_unlock(&g_hook_mutex);
  if (hook == nullptr) return 0;
  return hook(context, g_notify_window.load(std::memory_order_acquire), QV_ERRMSG_NOTIFY, SeverityParam(code),
              reinterpret_cast<intptr_t>(text));
}

// The hook runs outside the lock, as in SendNotify, so a box that stays open does not block other
// threads' reports. Its answer is returned as it is.
int32_t ShowBox(void* owner, const char* text, const char* caption) {
  pthread_mutex_lock(&g_hook_mutex);
  QvMessageBoxHook hook = g_box_hook;
  void* context = g_box_context;
  pthread_mutex_unlock(&g_hook_mutex);
  if (hook != nullptr) return hook(context, owner, text, caption, kBoxStyle);
  // No user interface: the box is written out and answered at once.
  char line[kErrComposeBufferSize + 64];
  std::snprintf(line, sizeof line, "MessageBox(%s): %s\n", caption, text);
  plat::OutputDebugStringA(line);
  return kIdOk;
}

// The place is used only when both file and line are given. That form opens with a line feed, on
// which WriteMessage in the log file begins a new numbered line. Code 5 without a place gives
// "text  5 [0x00000005] {decoded}  ". Whatever exceeds the buffer is cut at the end.
void ComposeOut(char* out, int32_t code, const char* text, const char* file, uint32_t line) {
  const char* decoded = ErrCodeToText(static_cast<uint32_t>(code));
  if (file != nullptr && line != 0)
    std::snprintf(out, kErrComposeBufferSize, "\n%s(%d) : %s  %d [0x%08X] %s  ", file, static_cast<int>(line), text,
                  code, static_cast<uint32_t>(code), decoded);
  else
    std::snprintf(out, kErrComposeBufferSize, "%s  %d [0x%08X] {%s}  ", text, code, static_cast<uint32_t>(code),
                  decoded);
}

}  // namespace

// Reports under code 0. Formatted text is cut at 17883 characters, and the result is 0 in every
// case.
int32_t ErrOut(const char* format, ...) {
  if (format == nullptr) return 0;
  char buffer[kErrOutBufferSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  StoreAndOutput(0, buffer);
  return 0;
}

void qv_lifecycle::OnLoadConnectListReports() {
  qv_runtime::SetListReporter([](const char* text) { StoreAndOutput(0, text); });
}

// The formatted text has at most 17883 characters, so it stays within the limit ErrStrOut checks.
// ErrStrOut then adds the place and stores the message.
int32_t ErrFmtOut(uint32_t code, const char* file, uint32_t line, const char* format, ...) {
  if (format == nullptr) return 0;
  char buffer[kErrOutBufferSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  ErrStrOut(code, buffer, file, line);
  return 0;
}

int32_t ErrStrOut(uint32_t code, const char* text, const char* file, uint32_t line) {
  if (text == nullptr) return -1;
  // An oversized text goes whole to the debugger output and is not stored in the list; the call
  // still counts as done.
  if (TooLong(text)) {
    plat::OutputDebugStringA(text);
    return 0;
  }
  if (file != nullptr && line != 0) {
    char message[kErrComposeBufferSize];
    std::snprintf(message, sizeof message, "\n%s(%d) : %s  ", file, static_cast<int>(line), text);
    StoreAndOutput(code, message);
  } else {
    StoreAndOutput(code, text);
  }
  return 0;
}

int32_t ErrMsg(int32_t code, const char* text, const char* caption, void* owner, const char* file, uint32_t line) {
  errlog::EnsureSettingsRead();
  const errlog::ErrLogSettings& s = errlog::State().settings;
  // Both top bits must be set: 0xC0000005 and -1 are errors, 0x80000005 is not and goes to
  // ErrMsgOut.
  const bool is_error = (static_cast<uint32_t>(code) & 0xC0000000u) == 0xC0000000u;
  if (is_error && s.show_errors.load(std::memory_order_relaxed) != 0 &&
      s.use_error_box.load(std::memory_order_relaxed) == 1)
    return ErrMsgBox(code, text, caption, owner, file, line);
  return ErrMsgOut(code, text, caption, owner, file, line);
}

// Returns 0 for an oversized text, 1 when the notification replaced the box, and otherwise the
// box's answer.
int32_t ErrMsgBox(int32_t code, const char* text, const char* caption, void* owner, const char* file, uint32_t line) {
  if (text == nullptr) text = "No error supplied";
  if (TooLong(text)) {
    plat::OutputDebugStringA(text);
    return 0;
  }
  char message[kErrComposeBufferSize];
  const bool with_place = file != nullptr && line != 0;
  // Code -1 leaves number and decoded text out of the message, but it is still stored as
  // 0xFFFFFFFF and ranks as an error for caption and notification.
  if (code == -1) {
    if (with_place)
      std::snprintf(message, sizeof message, "%s\n%s @ line %d", text, file, static_cast<int>(line));
    else
      std::snprintf(message, sizeof message, "%s", text);
  } else {
    const char* decoded = ErrCodeToText(static_cast<uint32_t>(code));
    if (with_place)
      std::snprintf(message, sizeof message, "%s\n%d [0x%08X]\n%s\n%s @ line %d", text, code,
                    static_cast<uint32_t>(code), decoded, file, static_cast<int>(line));
    else
      std::snprintf(message, sizeof message, "%s\n%d [0x%08X]\n%s", text, code, static_cast<uint32_t>(code), decoded);
  }
  // Stored before the window or the user is asked, so the record exists even while the box waits
  // for an answer.
  StoreAndOutput(static_cast<uint32_t>(code), message);
  if (g_notify.load(std::memory_order_acquire) != 0) {
    SendNotify(code, message);
    return 1;
  }
  if (caption == nullptr) {
    switch (static_cast<uint32_t>(code) >> 30) {
      case 2:
        caption = "Warning";
        break;
      case 3:
        caption = "Error";
        break;
      default:
        caption = "Attention";
        break;
    }
  }
  return ShowBox(owner, message, caption);
}

int32_t ErrMsgOut(int32_t code, const char* text, const char* caption, void* owner, const char* file, uint32_t line) {
  if (text == nullptr) text = "No error supplied";
  if (TooLong(text)) {
    plat::OutputDebugStringA(text);
    return 0;
  }
  errlog::EnsureSettingsRead();
  // Must come before composing: ErrMsgBox composes and stores the message itself, so going on
  // afterwards would record it twice. The box's answer is dropped.
  if (errlog::State().settings.qx_test_active.load(std::memory_order_relaxed) != 0 ||
      g_box_redirect.load(std::memory_order_acquire) != 0) {
    ErrMsgBox(code, text, caption, owner, file, line);
    return 0;
  }
  char message[kErrComposeBufferSize];
  ComposeOut(message, code, text, file, line);
  StoreAndOutput(static_cast<uint32_t>(code), message);
  if (g_notify.load(std::memory_order_acquire) != 0) SendNotify(code, message);
  return 0;
}

// Composes like ErrMsgOut but bypasses the error list, so nothing is stored, folded or notified.
int32_t ErrMsgDbg(int32_t code, const char* text, const char* /*caption*/, void* /*owner*/, const char* file,
                  uint32_t line) {
  if (text == nullptr) text = "No error supplied";
  if (TooLong(text)) {
    plat::OutputDebugStringA(text);
    return 0;
  }
  char message[kErrComposeBufferSize];
  ComposeOut(message, code, text, file, line);
  plat::OutputDebugStringA(message);
  return 0;
}

int32_t ErrMsgNotifyQX(void* window) {
  if (window != nullptr) {
    // The window is stored before the flag; a thread that reads the flag as set therefore also
    // finds the window.
    g_notify_window.store(window, std::memory_order_release);
    g_notify.store(1, std::memory_order_release);
  } else {
    g_notify.store(0, std::memory_order_release);
  }
  return 0;
}

// Sends ErrMsgOut through ErrMsgBox while on. A null window switches it off even when on is
// nonzero.
int32_t ErrMsg2QXActive(void* window, int32_t on) {
  if (on != 0 && window != nullptr) {
    g_notify_window.store(window, std::memory_order_release);
    g_box_redirect.store(1, std::memory_order_release);
  } else {
    g_box_redirect.store(0, std::memory_order_release);
  }
  return 0;
}

int32_t ErrMsgQXTestActive(int32_t on) {
  // Read the settings first, so that their lazy read cannot undo this.
  errlog::EnsureSettingsRead();
  errlog::State().settings.qx_test_active.store(on != 0 ? 1 : 0, std::memory_order_relaxed);
  return 0;
}

// The value is kept as given, but ErrMsg shows the box only for exactly 1.
int32_t ErrMsgUseBox(uint32_t value) {
  errlog::EnsureSettingsRead();
  errlog::State().settings.use_error_box.store(value, std::memory_order_relaxed);
  return 0;
}

int32_t ErrMsgUseWindow(int32_t /*on*/) {
  // Windows makes the window only when the host has registered its class;
  // with no window system here making it always fails, so no handle is
  // ever kept and there is nothing to destroy.
  return 0;
}

// A null hook brings back the written-out box that is answered with OK.
void ErrMsgSetBoxHook(QvMessageBoxHook hook, void* context) {
  pthread_mutex_lock(&g_hook_mutex);
  g_box_hook = hook;
  g_box_context = context;
  pthread_mutex_unlock(&g_hook_mutex);
}

// With a null hook notifications reach nobody, though the messages are still stored.
void ErrMsgSetWindowHook(QvWindowMessageHook hook, void* context) {
  pthread_mutex_lock(&g_hook_mutex);
  g_window_hook = hook;
  g_window_context = context;
  pthread_mutex_unlock(&g_hook_mutex);
}
