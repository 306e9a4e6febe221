// What the file queries and the folder search both tell about a local
// entry, in the Windows forms: its attribute bits and FILETIME values.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace plat {

constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrNormal = 0x80;

// 0x10 for a folder, 0x1 when the owner may not write, 0x2 when the name
// begins with '.' ("." and ".." aside); 0x80 when none of these holds.
// name is the entry's last component (name_len bytes).
uint32_t ModeAttributes(mode_t mode, const char* name, size_t name_len);

// 100 ns units since 1601-01-01 UTC of a Unix time; 0 for a time before
// 1601.
uint64_t UnixToFileTime(int64_t sec, uint32_t nsec);

}  // namespace plat
