// Serial ports: Windows communication-port calls carried onto termios.
//
// A port is a handle-table object owning a tty descriptor opened
// non-blocking; reads and writes wait with poll() so that the Windows
// time-outs (an interval between bytes and a total per call) keep their
// meaning. VMIN and VTIME stay 0.
#include "os/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "file/native_path.h"
#include "platform/handles.h"
#include "platform/last_error.h"
#include "qvutil/os.h"

namespace qv_serial {
namespace {

constexpr DWORD kMaxDword = 0xFFFFFFFFu;

struct TimeOuts {
  DWORD read_interval = 0;
  DWORD read_multiplier = 0;
  DWORD read_constant = 0;
  DWORD write_multiplier = 0;
  DWORD write_constant = 0;
};

class SerialPort : public plat::KernelObject {
 public:
  explicit SerialPort(int fd) : plat::KernelObject(plat::ObjectKind::kOther), fd_(fd) {}
  ~SerialPort() override {
    (void)ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  // A port is not something the library waits on.
  bool Signaled() const override { return false; }

  int fd() const { return fd_; }
  TimeOuts timeouts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return timeouts_;
  }
  void set_timeouts(const TimeOuts& t) {
    std::lock_guard<std::mutex> lock(mu_);
    timeouts_ = t;
  }
  // The event mask and queue sizes have no tty counterpart; they are kept
  // as the host set them.
  DWORD event_mask = 0;
  DWORD in_queue = 0;
  DWORD out_queue = 0;

 private:
  int fd_;
  mutable std::mutex mu_;
  TimeOuts timeouts_;
};

// The port behind a handle with one reference held, or null (last error 6).
class PortRef {
 public:
  explicit PortRef(int64_t handle) {
    plat::KernelObject* obj = plat::HandleRef(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
    port_ = dynamic_cast<SerialPort*>(obj);
    if (port_ == nullptr && obj != nullptr) {
      plat::ObjectRelease(obj);
      plat::SetLastError(ERROR_INVALID_HANDLE);
    }
  }
  ~PortRef() {
    if (port_ != nullptr) plat::ObjectRelease(port_);
  }
  PortRef(const PortRef&) = delete;
  PortRef& operator=(const PortRef&) = delete;
  SerialPort* operator->() const { return port_; }
  explicit operator bool() const { return port_ != nullptr; }

 private:
  SerialPort* port_ = nullptr;
};

using Clock = std::chrono::steady_clock;

// What a read and a write check before they move a byte: the count done is
// 0 until something moves, the handle is a port, and a buffer is given
// for a count above 0.
bool TransferMayStart(const PortRef& port, const void* buffer, uint32_t count, uint32_t* done) {
  if (done != nullptr) *done = 0;
  if (!port) return false;
  if (buffer == nullptr && count != 0) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

// Hands the count moved to the caller with the call's answer.
int32_t Finish(uint32_t* done, uint32_t moved, int32_t result) {
  if (done != nullptr) *done = moved;
  return result;
}

// A total time-out from its parts. Products past about 35 years (the
// largest ones would overflow the clock) mean no total time-out.
bool TotalDeadline(DWORD multiplier, uint32_t count, DWORD constant, Clock::time_point* end) {
  uint64_t ms = static_cast<uint64_t>(multiplier) * count + constant;
  if (ms == 0 || ms > (uint64_t{1} << 40)) return false;
  *end = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(ms));
  return true;
}

// Rounds a remaining time up so that a wait never ends before its deadline.
int PollMs(Clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
  if (us <= 0) return 0;
  int64_t ms = (us + 999) / 1000;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

struct BaudEntry {
  DWORD rate;
  speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool BaudCode(DWORD rate, speed_t* code) {
  for (const BaudEntry& e : kBauds) {
    if (e.rate == rate) {
      *code = e.code;
      return true;
    }
  }
  return false;
}

// The device-control flags every setup applies: binary mode, parity
// checking, DTR and RTS on without flow control, no XON/XOFF, no null
// stripping. Carrier detect is ignored, as Windows does.
void ApplyControlFlags(termios* t) {
  t->c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IGNPAR);
  t->c_iflag |= INPCK;
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t->c_cflag |= CLOCAL | CREAD;
  t->c_cc[VMIN] = 0;
  t->c_cc[VTIME] = 0;
}

}  // namespace

bool LineSettings(termios* t, DWORD baud, uint8_t data_bits, DWORD parity, int32_t stop_bits) {
  speed_t code;
  if (!BaudCode(baud, &code) || data_bits < 5 || data_bits > 8) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  cfsetispeed(t, code);
  cfsetospeed(t, code);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  t->c_cflag |= kSizes[data_bits - 5];
  if (parity == 2) {
    t->c_cflag |= PARENB;
  } else if (parity != 0) {
    t->c_cflag |= PARENB | PARODD;
  }
  if (stop_bits == 2) t->c_cflag |= CSTOPB;
  ApplyControlFlags(t);
  return true;
}

namespace {

bool SetAttr(int fd, const termios& t) {
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

void RaiseDtrRts(int fd) {
  // Pseudo-terminals have no modem lines; their refusal changes nothing.
  int bits = TIOCM_DTR | TIOCM_RTS;
  (void)ioctl(fd, TIOCMBIS, &bits);
}

bool ParseComNumber(const char* s, unsigned* n) {
  if (strncasecmp(s, "COM", 3) != 0) return false;
  s += 3;
  if (*s < '0' || *s > '9') return false;
  unsigned v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + static_cast<unsigned>(*s - '0');
    if (v > 99999) return false;
  }
  if (*s != '\0') return false;
  *n = v;
  return true;
}

}  // namespace

bool DevicePathFor(const char* name, std::string* path) {
  if (name == nullptr || *name == '\0') {
    plat::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const char* com = name;
  if (strncmp(name, "\\\\.\\", 4) == 0) com = name + 4;
  unsigned n;
  if (ParseComNumber(com, &n)) {
    if (n == 0) {
      plat::SetLastError(ERROR_FILE_NOT_FOUND);
      return false;
    }
    char var[32];
    snprintf(var, sizeof var, "QVUTIL_COM%u", n);
    const char* mapped = getenv(var);
    if (mapped != nullptr && *mapped != '\0') {
      *path = mapped;
    } else {
      *path = "/dev/ttyS" + std::to_string(n - 1);
    }
    return true;
  }
  if (com != name) {
    // Another device of the Windows device namespace: no counterpart.
    plat::SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  qv_file::NativePath native(name);
  if (!native.ok()) return false;
  *path = native.c_str();
  return true;
}

}  // namespace qv_serial

using qv_serial::PortRef;
using qv_serial::SerialPort;

int64_t qvOSSerialOpen(uint32_t port) {
  char name[32];
  snprintf(name, sizeof name, "\\\\.\\COM%u", port);
  return qvOSSerialOpenString(name);
}

int64_t qvOSSerialOpenString(const char* device) {
  std::string path;
  if (!qv_serial::DevicePathFor(device, &path)) return 0;
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    qv_file::SetLastErrorForPath(errno, path.c_str());
    return 0;
  }
  // Not shared: the advisory lock keeps out every other open through this
  // library (root included), TIOCEXCL every other program's open.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      plat::SetLastError(ERROR_ACCESS_DENIED);
    } else {
      plat::SetLastErrorFromErrno(err);
    }
    return 0;
  }
  if (isatty(fd)) (void)ioctl(fd, TIOCEXCL);

  auto* port = new SerialPort(fd);
  HANDLE h = plat::HandleInsert(port);
  if (h == nullptr) {
    delete port;
    return 0;
  }
  termios t;
  if (tcgetattr(fd, &t) == 0) {
    qv_serial::LineSettings(&t, 38400, 8, 1, 1);
    (void)tcsetattr(fd, TCSANOW, &t);
  }
  port->event_mask = 1;
  port->in_queue = 1024;
  port->out_queue = 1024;
  port->set_timeouts({11, 11, 250, 1, 2});
  (void)tcflush(fd, TCIFLUSH);
  qv_serial::RaiseDtrRts(fd);
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(h));
}

int32_t qvOSSerialClose(int64_t handle) {
  if (handle != 0) (void)plat::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
  return 0;
}

int32_t qvOSSerialRead(int64_t handle, void* buffer, uint32_t count, uint32_t* done) {
  using qv_serial::Clock;
  PortRef port(handle);
  if (!qv_serial::TransferMayStart(port, buffer, count, done)) return 0;
  const qv_serial::TimeOuts t = port->timeouts();
  const DWORD kMax = qv_serial::kMaxDword;
  // MAXDWORD, 0, 0: hand over what has arrived, at once. MAXDWORD,
  // MAXDWORD, c: wait up to c ms for the first byte and return with it.
  const bool immediate = t.read_interval == kMax && t.read_multiplier == 0 && t.read_constant == 0;
  const bool first_byte =
      t.read_interval == kMax && t.read_multiplier == kMax && t.read_constant != 0 && t.read_constant != kMax;
  const bool has_interval = t.read_interval != 0 && t.read_interval != kMax;
  bool has_total = false;
  Clock::time_point total_end;
  if (first_byte) {
    has_total = true;
    total_end = Clock::now() + std::chrono::milliseconds(t.read_constant);
  } else if (!immediate) {
    has_total = qv_serial::TotalDeadline(t.read_multiplier, count, t.read_constant, &total_end);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  Clock::time_point last_byte;
  bool hung_up = false;
  while (got < count) {
    ssize_t n = read(port->fd(), out + got, count - got);
    if (n > 0) {
      got += static_cast<uint32_t>(n);
      last_byte = Clock::now();
      if (first_byte) break;
      continue;
    }
    // With VMIN and VTIME 0 an empty tty reads as 0 bytes, not EAGAIN. A
    // hung-up line reads as empty for ever: the device has gone.
    if (n == 0 && hung_up) {
      plat::SetLastErrorFromErrno(EIO);
      return qv_serial::Finish(done, got, 0);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      plat::SetLastErrorFromErrno(errno);
      return qv_serial::Finish(done, got, 0);
    }
    if (immediate) break;
    int wait = -1;
    if (has_total) wait = qv_serial::PollMs(total_end);
    if (has_interval && got > 0) {
      int w = qv_serial::PollMs(last_byte + std::chrono::milliseconds(t.read_interval));
      if (wait < 0 || w < wait) wait = w;
    }
    if (wait == 0) break;
    pollfd p{port->fd(), POLLIN, 0};
    int rc = poll(&p, 1, wait);
    if (rc < 0 && errno != EINTR) {
      plat::SetLastErrorFromErrno(errno);
      return qv_serial::Finish(done, got, 0);
    }
    if (rc > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hung_up = true;
  }
  return qv_serial::Finish(done, got, 1);
}

int32_t qvOSSerialWrite(int64_t handle, const void* buffer, uint32_t count, uint32_t* done) {
  using qv_serial::Clock;
  PortRef port(handle);
  if (!qv_serial::TransferMayStart(port, buffer, count, done)) return 0;
  const qv_serial::TimeOuts t = port->timeouts();
  Clock::time_point end;
  const bool has_total = qv_serial::TotalDeadline(t.write_multiplier, count, t.write_constant, &end);
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t put = 0;
  while (put < count) {
    ssize_t n = write(port->fd(), in + put, count - put);
    if (n > 0) {
      put += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      plat::SetLastErrorFromErrno(errno);
      return qv_serial::Finish(done, put, 0);
    }
    int wait = has_total ? qv_serial::PollMs(end) : -1;
    if (wait == 0) break;
    pollfd p{port->fd(), POLLOUT, 0};
    if (poll(&p, 1, wait) < 0 && errno != EINTR) {
      plat::SetLastErrorFromErrno(errno);
      return qv_serial::Finish(done, put, 0);
    }
  }
  return qv_serial::Finish(done, put, 1);
}

int32_t qvOSSerialFlush(int64_t handle) {
  PortRef port(handle);
  if (port) (void)tcflush(port->fd(), TCIFLUSH);
  return 0;
}

int32_t qvOSSerialSetup(int64_t handle, uint32_t baud, uint8_t data_bits, uint32_t parity, int32_t stop_bits) {
  PortRef port(handle);
  if (!port) return -1;
  termios t;
  if (tcgetattr(port->fd(), &t) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return -1;
  }
  if (!qv_serial::LineSettings(&t, baud, data_bits, parity, stop_bits)) return -1;
  return qv_serial::SetAttr(port->fd(), t) ? 0 : -1;
}

int32_t qvOSSerialSetTimeOuts(int64_t handle, uint32_t read_interval, uint32_t read_total_constant,
                              uint32_t read_total_multiplier, uint32_t write_total_constant,
                              uint32_t write_total_multiplier) {
  PortRef port(handle);
  if (port) {
    port->set_timeouts(
        {read_interval, read_total_multiplier, read_total_constant, write_total_multiplier, write_total_constant});
  }
  return 0;
}

int32_t qvOSSerialGetStat(int64_t handle, int32_t item) {
  PortRef port(handle);
  if (!port) return 0;
  // Linux keeps no sticky error state to clear; the counts come straight
  // from the driver.
  int fd = port->fd();
  int in = 0, out = 0;
  if (ioctl(fd, TIOCINQ, &in) != 0 || ioctl(fd, TIOCOUTQ, &out) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return 0;
  }
  switch (item) {
    case 1:
      return in;
    case 2:
      return out;
    case 4: {
      // Held for CTS: hardware flow control on and CTS low.
      termios t;
      int lines = 0;
      if (tcgetattr(fd, &t) != 0 || (t.c_cflag & CRTSCTS) == 0) return 0;
      if (ioctl(fd, TIOCMGET, &lines) != 0) return 0;
      return (lines & TIOCM_CTS) == 0 ? 1 : 0;
    }
    default:
      // 3: binary mode never sees an end-of-file character; 5 and 6: a tty
      // has no DSR or carrier output flow control.
      return 0;
  }
}

int32_t qvOSSerialSetStat(int64_t handle, int32_t item) {
  if (item < 4 || item > 6) return -1;
  PortRef port(handle);
  if (!port) return -1;
  termios t;
  if (tcgetattr(port->fd(), &t) != 0) {
    plat::SetLastErrorFromErrno(errno);
    return -1;
  }
  return qv_serial::SetAttr(port->fd(), t) ? 0 : -1;
}

int32_t qvOSSerialDirection(void) { return -1; }

int32_t qvOSSerialSetupSystem(void) { return 0; }
