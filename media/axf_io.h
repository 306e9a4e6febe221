// The one road by which the AXF reader and writer touch storage.
//
// Every archive byte and every source byte goes through an AxfIo object, so
// that an archive can live on any storage the file layer opens and so that
// tests and the fuzz target can hand the reader a memory buffer or a huge
// virtual file. Each operation names the file-layer call it is made of; the
// archive and source files themselves are file-layer handles, so a local
// path, a "mem://" file or a remote object all serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace axf {

class AxfIo {
 public:
  virtual ~AxfIo() = default;

  // qvOSGetFileSizeEx: the current size in bytes; false when it cannot be had.
  virtual bool Size(int64_t* size) = 0;

  // qvOSSeek with an absolute position: true only when the new position is
  // exactly `pos`.
  virtual bool Seek(uint64_t pos) = 0;

  // qvOSReadFile: reads up to `n` bytes at the current position and advances
  // it. True on success with *got set. A local file delivers the whole count
  // unless the end comes first; a remote object may deliver less, so callers
  // that need the whole count read again.
  virtual bool Read(void* buf, uint32_t n, uint32_t* got) = 0;

  // qvOSWriteFile: writes `n` bytes at the current position and advances it.
  // False on failure; *put holds the count that reached the storage.
  virtual bool Write(const void* buf, uint32_t n, uint32_t* put) = 0;

  // qvOSCloseFile, with its outcome: storage that only commits at close
  // (a cloud object) reports a failed commit here. Called at most once; the
  // destructor closes silently when it was not called.
  virtual bool Close() = 0;
};

// qvOSCreateFile(path, GENERIC_READ, read and write sharing, OPEN_EXISTING).
// Null on failure, with the thread's last error set.
std::unique_ptr<AxfIo> AxfIoOpenRead(const char* path);

// qvOSCreateFile(path, GENERIC_READ | GENERIC_WRITE, read sharing,
// CREATE_ALWAYS): an existing file is replaced. Null on failure.
std::unique_ptr<AxfIo> AxfIoCreate(const char* path);

// A file-layer handle the caller opened. With `owns`, Close (or the
// destructor) closes the handle; without it the handle stays open for the
// caller (tests read back a "mem://" archive, whose contents live only as
// long as its handle).
std::unique_ptr<AxfIo> AxfIoOnHandle(int64_t handle, bool owns);

// A read-only view of caller memory (tests, fuzzing); the bytes must outlive it.
std::unique_ptr<AxfIo> AxfIoOpenMemory(const void* data, size_t size);

// Test seam: when set, the writer opens its sources through this function
// instead of AxfIoOpenRead (used to feed sources that misbehave).
using AxfIoOpener = std::unique_ptr<AxfIo> (*)(const char* path);
void AxfIoSetSourceOpenerForTest(AxfIoOpener opener);
std::unique_ptr<AxfIo> AxfIoOpenSource(const char* path);

}  // namespace axf
