// Numbered file sequences: names made of a base, a run of decimal digits and
// an extension (clip0001.dpx, clip0002.dpx ...). In a pattern the digit run
// may be written with '*' and '?'.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "file/path_forms.h"
#include "platform/find_files.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

using qv_file::kPathSize;
constexpr size_t kNameSize = 256;
constexpr size_t kMaxDigits = 10;
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
constexpr uint32_t kNumberLimit = 0x7FFFFFFFu;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWild(char c) { return c == '*' || c == '?'; }

// The value of the decimal digits at s. Only digits count: a sign or a blank
// in a file name is not part of its number, and a negative value would read
// as a huge frame number. Values past the signed 32-bit range stop at its
// top, as the Windows runtime's conversion does.
uint32_t DecimalValue(const char* s) {
  uint64_t value = 0;
  for (; IsDigit(*s); ++s) {
    value = value * 10 + static_cast<uint64_t>(*s - '0');
    if (value > kNumberLimit) return kNumberLimit;
  }
  return static_cast<uint32_t>(value);
}

// The value of a file name read from byte `from` on; 0 when the name is
// shorter.
uint32_t DecimalValueFrom(const char* name, size_t from) {
  return from <= std::strlen(name) ? DecimalValue(name + from) : 0;
}

// Splits a name (no folder, no extension) in place into its base and its
// digit run: the base stays in name, *digits receives the run's length, the
// answer is the run's value. The first character belongs to the run only
// when the whole name is digits.
uint32_t SplitNumber(char* name, uint32_t* digits) {
  *digits = 0;
  const size_t len = std::strlen(name);
  if (len == 0) return 0;
  size_t i = len - 1;
  size_t taken = 0;
  bool wild = false;
  bool stopped = false;
  for (; i >= 1; --i) {
    const char c = name[i];
    if (taken == kMaxDigits || (IsDigit(c) && wild) || (!IsDigit(c) && !IsWild(c))) {
      stopped = true;
      break;
    }
    wild = wild || IsWild(c);
    ++taken;
  }
  if (stopped) {
    char* run = name + i + 1;
    if (IsWild(run[0])) {
      run[0] = '\0';
      return 0;
    }
    const uint32_t value = DecimalValue(run);
    *digits = static_cast<uint32_t>(std::strlen(run));
    run[0] = '\0';
    return value;
  }
  bool all_digits = true;
  for (size_t k = 0; k < len; ++k) all_digits = all_digits && IsDigit(name[k]);
  if (all_digits) {
    const uint32_t value = DecimalValue(name);
    *digits = static_cast<uint32_t>(len);
    name[0] = '\0';
    return value;
  }
  if (len == 1 && name[0] == '*') {
    *digits = 1;
    name[0] = '\0';
    return 0;
  }
  const uint32_t value = DecimalValue(name + 1);
  *digits = static_cast<uint32_t>(len - 1);
  name[1] = '\0';
  return value;
}

bool IsDotName(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

uint32_t GetBaseName(const char* path, char* base, uint32_t* digits) {
  char name[kNameSize] = {};
  uint32_t count = 0;
  uint32_t value = 0;
  if (path == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
  } else {
    qvOSSplitPath(path, nullptr, nullptr, name, nullptr);
    value = SplitNumber(name, &count);
  }
  if (base != nullptr) std::memcpy(base, name, std::strlen(name) + 1);
  if (digits != nullptr) *digits = count;
  return value;
}

void MakeNumberedFileName(const char* source, char* name, uint32_t width, uint32_t number) {
  if (source == nullptr || name == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  // The output is a name buffer (256 bytes): a result that does not fit
  // empties it rather than run past its end.
  if (width == 0) {
    const size_t n = std::strlen(source);
    if (n >= kNameSize) {
      name[0] = '\0';
      plat::SetLastError(ERROR_WRONG_DISK);
      return;
    }
    std::memcpy(name, source, n + 1);
    return;
  }
  char ext[kNameSize];
  qvOSSplitPath(source, nullptr, nullptr, nullptr, ext);
  const size_t len = std::strlen(name);
  char tail[2 * kNameSize];
  const int n = width < kNameSize ? std::snprintf(tail, sizeof tail, "%0*d%s", static_cast<int>(width),
                                                  static_cast<int32_t>(number), ext)
                                  : -1;
  if (n < 0 || len + static_cast<size_t>(n) >= kNameSize) {
    name[0] = '\0';
    plat::SetLastError(ERROR_WRONG_DISK);
    return;
  }
  std::memcpy(name + len, tail, static_cast<size_t>(n) + 1);
}

uint32_t FindFilesNumber(const char* pattern, uint32_t* lowest, uint32_t* digits) {
  char name[kNameSize] = {};
  if (pattern != nullptr) qvOSSplitPath(pattern, nullptr, nullptr, name, nullptr);
  const size_t prefix = std::strcspn(name, "*?");
  uint32_t low = kNoNumber;
  uint32_t count = 0;
  if (digits != nullptr) *digits = 0;
  FindFileData data;
  const int64_t find = qvOSFindFirstFile(pattern, &data);
  if (find != -1) {
    size_t first_length = 0;
    bool first = true;
    do {
      char entry[kNameSize];
      qvOSSplitPath(data.cFileName, nullptr, nullptr, entry, nullptr);
      const size_t length = std::strlen(entry);
      if (first) {
        first = false;
        first_length = length;
        if (digits != nullptr) SplitNumber(entry, digits);
      }
      if (length != first_length) continue;
      ++count;
      const uint32_t value = DecimalValueFrom(data.cFileName, prefix);
      if (value < low) low = value;
    } while (qvOSFindNextFile(find, &data) != 0);
    qvOSFindClose(find);
  }
  if (lowest == nullptr) return count;
  *lowest = low;
  return count == 0 ? 0 : count + low;
}

uint32_t FindFistFilesNumber(const char* pattern, char* path) {
  if (pattern == nullptr) {
    plat::SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  char drive[3], dir[kPathSize], name[kNameSize], ext[kNameSize];
  // A part cut to fit its buffer would name another folder or sequence.
  const uint32_t before = plat::GetLastError();
  plat::SetLastError(0);
  qvOSSplitPath(pattern, drive, dir, name, ext);
  if (plat::GetLastError() == ERROR_WRONG_DISK) return 0;
  plat::SetLastError(before);

  char base[kNameSize];
  std::memcpy(base, name, sizeof base);
  uint32_t digits = 0;
  SplitNumber(base, &digits);
  // The base's own length: for a run written with wildcards ("clip????")
  // the digit count is 0, yet the run is not part of the base either.
  const size_t base_length = std::strlen(base);

  char search[kPathSize];
  if (qvOSMakePath(search, drive, dir, "*", nullptr) != 0) return 0;
  FindFileData data;
  const int64_t find = qvOSFindFirstFile(search, &data);
  if (find == -1) return 0;
  uint32_t count = 0;
  uint32_t low = kNoNumber;
  uint32_t error = 0;
  do {
    if (IsDotName(data.cFileName)) continue;
    char entry[kNameSize], entry_ext[kNameSize];
    qvOSSplitPath(data.cFileName, nullptr, nullptr, entry, entry_ext);
    const size_t length = std::strlen(entry);
    char entry_base[kNameSize];
    std::memcpy(entry_base, entry, sizeof entry_base);
    uint32_t entry_digits = 0;
    SplitNumber(entry_base, &entry_digits);
    if (entry_digits == 0 || length - entry_digits != base_length || strcasecmp(entry_ext, ext) != 0) continue;
    // Only numbered files of this sequence: the base must match as well (any
    // letter case, the pattern's wildcards honoured), not just its length.
    if (!plat::WildcardMatch(base, std::string(entry, base_length).c_str())) continue;
    ++count;
    const uint32_t value = DecimalValueFrom(data.cFileName, base_length);
    if (value >= low) continue;
    low = value;
    if (path == nullptr) {
      error = ERROR_BAD_COMMAND;
    } else if (qvOSMakePath(path, drive, dir, data.cFileName, nullptr) != 0) {
      path[0] = '\0';
      error = ERROR_WRONG_DISK;
    }
  } while (qvOSFindNextFile(find, &data) != 0);
  qvOSFindClose(find);
  // The end of the search sets its own code: ours is set after it.
  if (error != 0) plat::SetLastError(error);
  return count;
}
