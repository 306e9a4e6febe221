// The far end of a serial port for tests: a pseudo-terminal whose slave the
// library opens as its port while the test reads and writes the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace qvtest {

class PtyPeer {
 public:
  PtyPeer() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << errno;
      return;
    }
    slave_ = ptsname(master_);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyPeer() { CloseMaster(); }
  PtyPeer(const PtyPeer&) = delete;
  PtyPeer& operator=(const PtyPeer&) = delete;

  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The port's line settings as the kernel holds them: termios requests on
  // a master act on its slave.
  termios Attr() const {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }

  void Write(const std::vector<uint8_t>& bytes) const {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + off, bytes.size() - off);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (errno == EAGAIN || errno == EINTR) {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        ADD_FAILURE() << "peer write failed: " << errno;
        return;
      }
    }
  }

  // Reads until `count` bytes have come or `ms` pass. A slave that is
  // closed for a moment (a reopen) shows as EIO on the master; that only
  // means waiting on.
  std::vector<uint8_t> Read(size_t count, int ms = 3000) const {
    std::vector<uint8_t> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      uint8_t buf[4096];
      size_t want = count - got.size() < sizeof buf ? count - got.size() : sizeof buf;
      ssize_t n = read(master_, buf, want);
      if (n > 0) {
        got.insert(got.end(), buf, buf + n);
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, 20);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return got;
  }

  // Everything that arrives within `ms`.
  std::vector<uint8_t> Drain(int ms = 200) const { return Read(SIZE_MAX, ms); }

 private:
  int master_ = -1;
  std::string slave_;
};

}  // namespace qvtest
