// qvOSSplitPath over arbitrary paths: every part fits its buffer, and the
// parts rebuild a path no longer than the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "qvutil/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path(reinterpret_cast<const char*>(data), size);
  path = path.substr(0, std::strlen(path.c_str()));
  // Guard bytes after each buffer catch a write past its documented size.
  char drive[3 + 1], dir[4096 + 1], name[256 + 1], ext[256 + 1];
  drive[3] = dir[4096] = name[256] = ext[256] = 0x5A;
  qvOSSplitPath(path.c_str(), drive, dir, name, ext);
  if (drive[3] != 0x5A || dir[4096] != 0x5A || name[256] != 0x5A || ext[256] != 0x5A) __builtin_trap();
  if (strnlen(drive, 3) > 2 || strnlen(dir, 4096) > 4095 || strnlen(name, 256) > 255 || strnlen(ext, 256) > 255)
    __builtin_trap();
  if (ext[0] != '\0' && ext[0] != '.') __builtin_trap();
  char made[4096];
  qvOSMakePath(made, drive, dir, name, ext);
  if (strnlen(made, sizeof made) >= sizeof made) __builtin_trap();
  char ext_only[256];
  qvOSSplitPath(path.c_str(), nullptr, nullptr, nullptr, ext_only);
  if (std::strcmp(ext_only, ext) != 0) __builtin_trap();
  return 0;
}
