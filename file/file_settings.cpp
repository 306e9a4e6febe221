// The settings of the file handles and the process-wide write-share switch,
// read from the process-wide configuration.
#include "file/file_settings.h"

#include <atomic>

#include "config/store.h"
#include "qvutil/config.h"

namespace qv_file {

namespace {

constexpr uint32_t kNotRead = 0xFFFFFFFFu;

std::atomic<bool> g_test_settings{false};
std::atomic<bool> g_test_config_open{false};
std::atomic<uint32_t> g_test_wait_seconds{0};

std::atomic<uint32_t> g_write_share_switch{kNotRead};

}  // namespace

bool ReadFileWaitTimeout(uint32_t* seconds) {
  *seconds = 0;
  if (g_test_settings.load(std::memory_order_acquire)) {
    if (!g_test_config_open.load(std::memory_order_relaxed)) return false;
    *seconds = g_test_wait_seconds.load(std::memory_order_relaxed);
    return true;
  }
  // Read only from an open process-wide configuration: a local open made
  // while the configuration is being opened must not open it again.
  if (!cfg::CfgGlobalIsOpen()) return false;
  uint32_t value = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "FileWaitTimeout", &value, 0) != 0) value = 0;
  *seconds = value;
  return true;
}

bool ReadDisableWriteShare(uint32_t* value) {
  *value = 0;
  uint32_t setting = 0;
  if (qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", "DisableWriteShare", &setting, 0) != 0) return false;
  *value = setting;
  return true;
}

void SetFileWaitTimeoutForTest(bool config_open, uint32_t seconds) {
  g_test_config_open.store(config_open, std::memory_order_relaxed);
  g_test_wait_seconds.store(seconds, std::memory_order_relaxed);
  g_test_settings.store(true, std::memory_order_release);
}

void SetWriteShareSwitchForTest(uint32_t value) { g_write_share_switch.store(value, std::memory_order_release); }

uint32_t WriteShareSwitch() {
  uint32_t v = g_write_share_switch.load(std::memory_order_acquire);
  if (v != kNotRead) return v;
  // Concurrent first opens read the same value; whichever store lands is
  // the same switch.
  uint32_t value = 0;
  if (!ReadDisableWriteShare(&value)) value = 0;
  // A stored 0xFFFFFFFF would mean "not read" forever: it is a nonzero
  // switch like any other.
  if (value == kNotRead) value = 1;
  uint32_t expected = kNotRead;
  g_write_share_switch.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
  return g_write_share_switch.load(std::memory_order_acquire);
}

}  // namespace qv_file
