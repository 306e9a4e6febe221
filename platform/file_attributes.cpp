// Attribute bits and FILETIME values of local entries.
#include "platform/file_attributes.h"

#include <sys/stat.h>

namespace plat {

namespace {
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochOffset = 11644473600ll;
}  // namespace

uint32_t ModeAttributes(mode_t mode, const char* name, size_t name_len) {
  uint32_t attrs = 0;
  if (S_ISDIR(mode)) attrs |= kAttrDirectory;
  if ((mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
  const bool dots = (name_len == 1 && name[0] == '.') || (name_len == 2 && name[0] == '.' && name[1] == '.');
  // A writable folder named ".git" gives 0x10 | 0x2 = 0x12, while ".." gives just 0x10.
  if (name_len > 0 && name[0] == '.' && !dots) attrs |= kAttrHidden;
  return attrs != 0 ? attrs : kAttrNormal;
}

uint64_t UnixToFileTime(int64_t sec, uint32_t nsec) {
  // Tested before the cast, because a negative sum would turn into a huge unsigned value. Unix
  // time 0 gives 116444736000000000.
  if (sec < -kFileTimeEpochOffset) return 0;
  return static_cast<uint64_t>(sec + kFileTimeEpochOffset) * 10000000ull + nsec / 100;
}

}  // namespace plat
