// The settings the file handles read, one function each.
//
// Each reads the process-wide configuration; the test seams below stand in
// for it.
#pragma once

#include <cstdint>

namespace qv_file {

// "FileWaitTimeout" of "Quorvex\\Advanced" (seconds), read at every local
// open and read while the process-wide configuration is open. False while
// the configuration is not open; a missing value reads as 0.
bool ReadFileWaitTimeout(uint32_t* seconds);

// "DisableWriteShare" of "Quorvex\\Default", read once at the first open.
// False when the value is missing.
bool ReadDisableWriteShare(uint32_t* value);

// Test seams. config_open false makes ReadFileWaitTimeout answer false.
void SetFileWaitTimeoutForTest(bool config_open, uint32_t seconds);
// Sets the write-share switch as if it had been read (0xFFFFFFFF: not read).
void SetWriteShareSwitchForTest(uint32_t value);

// The write-share switch: read on first use, then kept.
uint32_t WriteShareSwitch();

}  // namespace qv_file
