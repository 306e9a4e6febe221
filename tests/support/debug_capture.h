// Collects the debugger output of the library while a test runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "diag/error_list.h"
#include "platform/debug_output.h"

namespace qvtest {

// Whether a capture starts after the error list's one-time settings read
// (which opens the process-wide configuration and says so in the debugger
// output), so that it holds only what the test itself causes.
enum class Settle { kSettingsFirst, kAsIs };

class DebugCapture {
 public:
  explicit DebugCapture(Settle settle = Settle::kSettingsFirst) {
    if (settle == Settle::kSettingsFirst) errlog::EnsureSettingsRead();
    plat::SetDebugOutputCapture(&DebugCapture::Sink, this);
  }
  ~DebugCapture() { plat::SetDebugOutputCapture(nullptr, nullptr); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  // All messages joined.
  std::string text() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const auto& m : messages_) all += m;
    return all;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.clear();
  }

 private:
  static void Sink(const char* text, void* self) {
    auto* c = static_cast<DebugCapture*>(self);
    std::lock_guard<std::mutex> lock(c->mu_);
    c->messages_.emplace_back(text);
  }
  mutable std::mutex mu_;
  std::vector<std::string> messages_;
};

}  // namespace qvtest
