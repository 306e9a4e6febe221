// Registry stand-in: keys with values of types 1 (string), 3 (binary) and
// 4 (DWORD), compared without regard to ASCII letter case and stored with the
// case they were made with, answering Windows result codes.
//
// Each root lives in one file, ${XDG_CONFIG_HOME:-$HOME/.config}/qvutil/
// registry/<root name>.qvreg (folder 0700, file 0600). A change is made under
// an advisory lock on <root name>.lock, applied to the file's current
// contents and written to a temporary file that is renamed over the old one,
// so processes sharing a root never lose each other's changes and a reader
// never sees a cut file; temporary files of writers killed mid-way are
// removed by the next change (platform/sibling_temp.h). A damaged file is set aside as ".bad" at the next
// change (with a report) and its root starts empty.
//
// HKEY_LOCAL_MACHINE\HARDWARE is volatile and read-only: its
// DESCRIPTION\System\CentralProcessor\<n> keys carry the "~MHz" DWORD of each
// processor, taken from /proc/cpuinfo. The performance-data root holds
// nothing and takes no changes.
#pragma once

#include <string>

#include "platform/win_types.h"

struct QvRegKey;
using HKEY = QvRegKey*;

namespace plat {

inline HKEY PredefinedKey(uint32_t value) {
  return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}

constexpr uint32_t kHkeyClassesRoot = 0x80000000u;
constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
constexpr uint32_t kHkeyUsers = 0x80000003u;
constexpr uint32_t kHkeyPerformanceData = 0x80000004u;
constexpr uint32_t kHkeyCurrentConfig = 0x80000005u;

constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// Longest key name component and value name, in bytes; deepest key.
constexpr size_t kRegMaxKeyName = 255;
constexpr size_t kRegMaxValueName = 16383;
constexpr size_t kRegMaxDepth = 512;

// Sub-key paths are backslash-separated; one trailing backslash is ignored,
// a leading one or an empty component answers 161. A null or empty path
// opens the key itself again.
LONG RegOpenKeyEx(HKEY key, const char* sub_key, DWORD access, HKEY* result);
LONG RegCreateKeyEx(HKEY key, const char* sub_key, DWORD access, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);

// As on Windows: with data null the size is reported; a buffer that is too
// small answers 234 with the size needed. Null or empty names the default
// value.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size);
LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size);

// By index; 259 past the last. name_len: in, the buffer's size; out, the
// name's length without its terminator. A name or data buffer that is too
// small answers 234 with the sizes needed.
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_len, DWORD* type, BYTE* data, DWORD* data_size);
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_len);

// True when both handles name the same key.
bool RegSameKey(HKEY a, HKEY b);

// Where the processor table is read from (null: /proc/cpuinfo). For tests.
void RegSetCpuInfoPath(const char* path);

}  // namespace plat
