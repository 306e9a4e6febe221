// Text lines, formatted writes and whole files over any file handle, and a
// line reader over a C stream.
//
// Everything here goes through the handle calls only, so it serves every
// kind of storage the open dispatch knows (local, "mem://", remote).
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/checked_close.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

// A handle with no position of its own (pipes, devices): bytes cannot be
// put back, so the line is read one byte at a time and ends at a line feed
// (a carriage return just before it is dropped). Nothing after the line is
// taken from the stream.
char* ReadStreamLine(char* buffer, uint32_t size, int64_t handle) {
  uint32_t n = 0;
  bool took_any = false;
  while (n < size - 1) {
    char c;
    uint32_t got = 0;
    if (qvOSReadFile(handle, &c, 1, &got, nullptr) == 0 || got == 0) break;
    took_any = true;
    if (c == '\n' || c == '\0') {
      if (c == '\n' && n > 0 && buffer[n - 1] == '\r') --n;
      break;
    }
    buffer[n++] = c;
  }
  buffer[n] = '\0';
  return took_any ? buffer : nullptr;
}

// One open, write and checked close, telling each step's outcome: the
// bytes written, 0 when the write failed.
uint32_t WriteWholeFile(const char* path, const void* buffer, uint32_t size, uint32_t share, uint32_t flags,
                        bool* opened, bool* write_ok, bool* close_ok) {
  *opened = *write_ok = *close_ok = false;
  int64_t h = qvOSCreateFile(path, QV_GENERIC_WRITE, share, nullptr, QV_CREATE_ALWAYS, flags, 0);
  if (h == -1 || h == 0) return 0;
  *opened = true;
  uint32_t written = 0;
  *write_ok = qvOSWriteFile(h, buffer, size, &written, nullptr) != 0;
  if (!*write_ok) written = 0;
  *close_ok = qv_file::CloseFileChecked(h) != 0;
  return written;
}

// The size of an open object: the range length on a ranged handle, the
// system's size of a local file, the record's size otherwise. Unknown
// sizes read as ~0 so that a read simply stops at the end.
uint64_t OpenSize(int64_t h) {
  uint64_t size = 0;
  return qvOSGetFileSizeEx(h, &size) != 0 ? size : ~0ull;
}

}  // namespace

char* qvOSfgets(char* buffer, uint32_t size, int64_t handle) {
  if (buffer == nullptr || size == 0) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int64_t start = qvOSTell(handle);
  if (start < 0) return ReadStreamLine(buffer, size, handle);
  uint32_t got = 0;
  if (qvOSReadFile(handle, buffer, size - 1, &got, nullptr) == 0 || got == 0) {
    buffer[0] = '\0';
    return nullptr;
  }
  buffer[got] = '\0';
  // A zero byte ends the text early; the position still moves past it.
  const size_t len = std::strlen(buffer);
  const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', len));
  const char* cr = static_cast<const char*>(std::memchr(buffer, '\r', len));
  size_t end;
  size_t advance;
  if (lf == nullptr && cr == nullptr) {
    end = len;
    advance = len < got ? len + 1 : len;
  } else if (cr != nullptr && lf != nullptr && lf > cr) {
    end = static_cast<size_t>(cr - buffer);
    advance = end + (lf == cr + 1 ? 2 : 1);
  } else {
    end = static_cast<size_t>((lf != nullptr ? lf : cr) - buffer);
    advance = end + 1;
  }
  buffer[end] = '\0';
  qvOSSeek(handle, start + static_cast<int64_t>(advance));
  return buffer;
}

int32_t qvOSfprintf(int64_t handle, const char* format, ...) {
  if (format == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char small[4096] = {};
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int len = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  char* text = small;
  // A longer text is formatted whole into a block of its own.
  if (len >= static_cast<int>(sizeof small)) {
    text = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (text != nullptr) std::vsnprintf(text, static_cast<size_t>(len) + 1, format, again);
  }
  va_end(again);
  if (len < 0 || text == nullptr) {
    plat::SetLastError(len < 0 ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  uint32_t written = 0;
  if (qvOSWriteFile(handle, text, static_cast<uint32_t>(len), &written, nullptr) == 0) written = 0;
  if (text != small) std::free(text);
  return static_cast<int32_t>(written);
}

int32_t qvOSfputc(int32_t c, int64_t handle) {
  const char byte = static_cast<char>(c & 0xFF);
  uint32_t written = 0;
  return qvOSWriteFile(handle, &byte, 1, &written, nullptr) != 0 && written == 1 ? 1 : -1;
}

int32_t qvOSfputs(const char* text, int64_t handle) {
  if (text == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const size_t len = std::strlen(text);
  if (len >= 0xFFFFFFFFu) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  uint32_t written = 0;
  return qvOSWriteFile(handle, text, static_cast<uint32_t>(len), &written, nullptr) != 0 && written == len ? 1 : -1;
}

uint32_t qvOSLoadBuffer(const char* path, void* buffer, uint32_t* size) {
  if (size == nullptr) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (buffer == nullptr && *size > 0) {
    *size = 0;
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int64_t h = qvOSCreateFile(path, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
  if (h == -1 || h == 0) {
    *size = 0;
    return 0;
  }
  const uint64_t file_size = OpenSize(h);
  if (file_size < *size) *size = static_cast<uint32_t>(file_size);
  uint32_t got = 0;
  if (qvOSReadFile(h, buffer, *size, &got, nullptr) == 0) got = 0;
  *size = got;
  qvOSCloseFile(h);
  return got;
}

uint32_t qvOSSaveBuffer(const char* path, const void* buffer, uint32_t size) {
  bool opened, write_ok, close_ok;
  uint32_t written = WriteWholeFile(path, buffer, size, QV_FILE_SHARE_READ, 0, &opened, &write_ok, &close_ok);
  // A close that failed lost what was written (a deferred write error, a
  // cloud object never committed).
  return close_ok ? written : 0;
}

int32_t DumpFileBin(const char* path, const void* buffer, uint32_t size) {
  bool opened, write_ok, close_ok;
  uint32_t written = WriteWholeFile(path, buffer, size, 0, QV_FILE_ATTRIBUTE_NORMAL, &opened, &write_ok, &close_ok);
  if (!opened) return -1;
  if (written != size) return -2;
  return write_ok && close_ok ? 0 : -1;
}

uint64_t qvOSGetFileSizeName(const char* path) {
  int64_t h = qvOSCreateFile(path, QV_GENERIC_READ, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE, nullptr, QV_OPEN_EXISTING,
                             QVOS_FILE_NO_WAIT, 0);
  if (h == -1 || h == 0) return 0;
  uint64_t size = 0;
  if (qvOSGetFileSizeEx(h, &size) == 0) size = 0;
  qvOSCloseFile(h);
  return size;
}
