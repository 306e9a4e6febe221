// Named memory shared between processes (the paging-file mappings of
// CreateFileMapping with a name, and their views).
//
// A mapping is a POSIX shared-memory object "/qvutil-<uid>-map-<name>",
// readable and writable by its owner only. It lives as long as some process
// has it open, as on Windows: every open description holds a shared flock()
// lock on the object, and the closer that finds no other lock removes the
// name, so the next open of that name makes new, zeroed memory. The kernel
// drops the locks of a process that ends without closing, so memory left
// behind by a crashed process is found unused and replaced at the next open.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <utility>

#include "platform/win_types.h"

namespace plat {

class SharedMapping {
 public:
  // Opens the mapping of that name, making it with `size` bytes (zeroed)
  // when no process has it. *existed tells which (ERROR_ALREADY_EXISTS on
  // Windows). An existing mapping smaller than `size` is refused (last error
  // 5), as a view larger than its mapping is. Null with the last error set:
  // 87 for a size of 0, 123 for an empty name, 206 for a name too long.
  static SharedMapping* Open(const char* name, size_t size, bool* existed);

  // Unmaps the view and closes the mapping; the last user removes the name.
  // In a forked child the parent's registration is left alone.
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  void* view() const { return view_; }
  size_t size() const { return size_; }

 private:
  SharedMapping(int fd, void* view, size_t size, std::string shm_name)
      : fd_(fd), view_(view), size_(size), shm_name_(std::move(shm_name)), owner_(getpid()) {}

  int fd_;
  void* view_;
  size_t size_;
  std::string shm_name_;
  pid_t owner_;
};

}  // namespace plat
