// Registry helpers for hosts: values on an open key or in one call on a key
// path, numbered key paths and the copy of a key with all it holds.
#include "platform/registry.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "qvutil/memory.h"
#include "qvutil/os.h"

namespace {

// Enumeration buffers: the longest names the registry holds.
constexpr DWORD kValueNameSize = plat::kRegMaxValueName + 1;
constexpr DWORD kKeyNameSize = plat::kRegMaxKeyName + 1;
// A starting size only: CopyKey enlarges its buffer when a value does not fit.
constexpr uint32_t kFirstValueBuffer = 1024;

// `top` is the key the outermost call made: it is skipped wherever the walk
// meets it, so a key copied into itself (or below itself) is not copied
// again into its own copy.
LONG CopyKey(HKEY source, HKEY dest_parent, const char* name, HKEY top) {
  // Each level creates its destination key, copies the values and then recurses into the subkeys.
  // The key made here is closed here, while source stays open for the caller.
  HKEY made = nullptr;
  LONG rc = plat::RegCreateKeyEx(dest_parent, name, plat::KEY_ALL_ACCESS, &made, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // Only the outermost call arrives with null. Its handle stays open until the whole walk ends, so
  // deeper levels can compare against it.
  if (top == nullptr) top = made;
  uint32_t capacity = kFirstValueBuffer;
  auto* data = static_cast<BYTE*>(QVAlloc(capacity));
  std::vector<char> value_name;
  // An allocation failure becomes an error code, so that control still reaches the shared clean-up
  // at the end.
  try {
    value_name.resize(kValueNameSize);
  } catch (...) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (data == nullptr) rc = ERROR_NOT_ENOUGH_MEMORY;
  for (DWORD i = 0; rc == ERROR_SUCCESS;) {
    // The call overwrites both lengths with the sizes it found, so they are set again on every
    // pass.
    DWORD name_len = kValueNameSize, type = 0, size = capacity;
    rc = plat::RegEnumValue(source, i, value_name.data(), &name_len, &type, data, &size);
    // The index stays put, so a 5000-byte value that failed with 1024 bytes is read again with
    // 5000. Requiring a larger size ensures progress; "more data" without one ends the loop as an
    // error.
    if (rc == ERROR_MORE_DATA && size > capacity) {
      QVFree(data);
      capacity = size;
      data = static_cast<BYTE*>(QVAlloc(capacity));
      rc = data != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
      continue;  // the same value again
    }
    // Running out of values is the normal end; it must become success or the subkey loop below
    // would not run.
    if (rc == ERROR_NO_MORE_ITEMS) {
      rc = ERROR_SUCCESS;
      break;
    }
    if (rc == ERROR_SUCCESS) rc = plat::RegSetValueEx(made, value_name.data(), type, data, size);
    ++i;
  }
  char sub_name[kKeyNameSize];
  for (DWORD i = 0; rc == ERROR_SUCCESS; ++i) {
    DWORD len = sizeof sub_name;
    rc = plat::RegEnumKeyEx(source, i, sub_name, &len);
    if (rc == ERROR_NO_MORE_ITEMS) {
      rc = ERROR_SUCCESS;
      break;
    }
    if (rc != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    rc = plat::RegOpenKeyEx(source, sub_name, plat::KEY_ALL_ACCESS, &sub);
    if (rc != ERROR_SUCCESS) break;
    if (!plat::RegSameKey(sub, top)) {
      rc = CopyKey(sub, made, sub_name, top);
      if (rc == ERROR_NO_MORE_ITEMS) rc = ERROR_SUCCESS;
    }
    // Closed before the loop tests rc, so a failed recursion does not leak the handle. An error
    // stops the walk at every level, and what was copied up to then stays.
    plat::RegCloseKey(sub);
  }
  QVFree(data);
  plat::RegCloseKey(made);
  return rc;
}

// Writing creates a missing key, while reading opens an existing one with read access only. On
// success the caller must close the key.
int32_t QuickOpen(HKEY root, const char* sub_key, int32_t set, HKEY* key) {
  return set != 0 ? plat::RegCreateKeyEx(root, sub_key, plat::KEY_WRITE, key, nullptr)
                  : plat::RegOpenKeyEx(root, sub_key, plat::KEY_READ, key);
}

}  // namespace

int32_t QuickRegValueBin(QV_HKEY root, const char* sub_key, const char* name, void* data, uint32_t size, int32_t set) {
  HKEY key = nullptr;
  // Every open failure gives -1 here, unlike the two functions below, which answer the negated
  // error code.
  if (QuickOpen(root, sub_key, set, &key) != ERROR_SUCCESS) return -1;
  const int32_t rc = RegValueBin(key, name, data, size, set);
  plat::RegCloseKey(key);
  return rc;
}

int32_t QuickRegValueDword(QV_HKEY root, const char* sub_key, const char* name, uint32_t* value, int32_t set) {
  HKEY key = nullptr;
  const int32_t open_rc = QuickOpen(root, sub_key, set, &key);
  // The sign tells the two stages apart: an open error of 2 comes back as -2, while a 2 from the
  // value access stays 2.
  if (open_rc != ERROR_SUCCESS) return -open_rc;
  const int32_t rc = RegValueDword(key, name, value, set);
  plat::RegCloseKey(key);
  return rc;
}

int32_t QuickRegValueString(QV_HKEY root, const char* sub_key, const char* name, char* text, uint32_t size,
                            int32_t set) {
  HKEY key = nullptr;
  const int32_t open_rc = QuickOpen(root, sub_key, set, &key);
  if (open_rc != ERROR_SUCCESS) return -open_rc;
  const int32_t rc = RegValueString(key, name, text, size, set);
  plat::RegCloseKey(key);
  return rc;
}

// Appends to the text already in path, which must be terminated and have room for up to 11
// characters of number, the backslash, sub_key and the terminator. Number 7 with sub_key "B" turns
// "A" into "A7\B". The number prints as signed, so 4294967295 gives "-1".
void RegBuildKey(char* path, uint32_t number, const char* sub_key) {
  if (path == nullptr) return;
  char* end = path + std::strlen(path);
  end += std::sprintf(end, "%d", static_cast<int32_t>(number));
  if (sub_key != nullptr) {
    *end++ = '\\';
    std::strcpy(end, sub_key);
  }
}

int32_t RegCopyKey(QV_HKEY source, QV_HKEY dest_parent, const char* name) {
  // The null marks this as the outermost call, which makes CopyKey remember the key it creates.
  return CopyKey(source, dest_parent, name, nullptr);
}

int32_t RegValueBin(QV_HKEY key, const char* name, void* data, uint32_t size, int32_t set) {
  if (set != 0) return plat::RegSetValueEx(key, name, plat::REG_BINARY, static_cast<const BYTE*>(data), size);
  // The size found is not passed back, so a caller cannot tell from the result how many bytes were
  // filled.
  DWORD got = size;
  return plat::RegQueryValueEx(key, name, nullptr, static_cast<BYTE*>(data), &got);
}

int32_t RegValueDword(QV_HKEY key, const char* name, uint32_t* value, int32_t set) {
  if (set != 0) return plat::RegSetValueEx(key, name, plat::REG_DWORD, reinterpret_cast<const BYTE*>(value), 4);
  DWORD size = 4;
  return plat::RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(value), &size);
}

int32_t RegValueString(QV_HKEY key, const char* name, char* text, uint32_t size, int32_t set) {
  // Writing ignores size: the length comes from the text itself and includes the terminator.
  if (set != 0) {
    if (text == nullptr) return ERROR_INVALID_PARAMETER;
    const size_t length = std::strlen(text) + 1;
    if (length > 0xFFFFFFFFu) return ERROR_INVALID_PARAMETER;
    return plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const BYTE*>(text),
                               static_cast<DWORD>(length));
  }
  DWORD got = size;
  const int32_t rc = plat::RegQueryValueEx(key, name, nullptr, reinterpret_cast<BYTE*>(text), &got);
  // Without a buffer there is nothing to terminate, so the query's own result is passed on.
  if (rc != ERROR_SUCCESS || text == nullptr) return rc;
  // A stored text is not always terminated (a value written by a peer as
  // bytes): the caller always gets a terminated one, or "more data".
  if (got < size) {
    text[got] = '\0';
    return rc;
  }
  // The value fills the whole buffer, so its last byte must be the terminator: in 4 bytes, "abc"
  // with its zero succeeds, but "abcd" gives ERROR_MORE_DATA. The test of got keeps a size of 0
  // from reading before the buffer.
  return got > 0 && text[got - 1] == '\0' ? rc : static_cast<int32_t>(ERROR_MORE_DATA);
}

int32_t qvRegCloseKey(QV_HKEY key) { return plat::RegCloseKey(key); }

// The caller owns the resulting key and releases it with qvRegCloseKey.
int32_t qvRegCreateKey(QV_HKEY key, const char* sub_key, uint32_t access, QV_HKEY* result) {
  return plat::RegCreateKeyEx(key, sub_key, access, result, nullptr);
}

int32_t qvRegOpenKey(QV_HKEY key, const char* sub_key, uint32_t access, QV_HKEY* result) {
  return plat::RegOpenKeyEx(key, sub_key, access, result);
}
