// Serial ports against a pseudo-terminal peer: the line settings are read
// back from the kernel through the master, the bytes cross the real tty.
#include "os/serial.h"

#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/handles.h"
#include "platform/last_error.h"
#include "qvutil/os.h"
#include "serial/pty_peer.h"

namespace {

using qvtest::PtyPeer;
using Clock = std::chrono::steady_clock;
constexpr uint32_t kMax = 0xFFFFFFFFu;

int64_t Elapsed(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Waits until the port's input queue holds `count` bytes (the pty hands
// bytes over on a kernel worker, not at once).
bool WaitInQueue(int64_t h, int count) {
  for (int i = 0; i < 300; i++) {
    if (qvOSSerialGetStat(h, 1) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SerialPty : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = qvOSSerialOpenString(peer_.slave().c_str());
    ASSERT_NE(h_, 0) << plat::GetLastError();
  }
  void TearDown() override {
    if (h_ != 0) qvOSSerialClose(h_);
  }
  PtyPeer peer_;
  int64_t h_ = 0;
};

TEST(SerialNames, WindowsPortNamesMapToTtyDevices) {
  unsetenv("QVUTIL_COM7");
  struct Case {
    const char* name;
    const char* path;  // null: no device
  } cases[] = {
      {"\\\\.\\COM7", "/dev/ttyS6"},
      {"\\\\.\\COM1", "/dev/ttyS0"},
      {"COM12", "/dev/ttyS11"},
      {"\\\\.\\com3", "/dev/ttyS2"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"\\\\.\\COM0", nullptr},
      {"\\\\.\\COM", nullptr},
      {"\\\\.\\COM7x", nullptr},
      {"\\\\.\\PhysicalDrive0", nullptr},
      {"", nullptr},
      {"C:\\COM1", nullptr},
  };
  for (const Case& c : cases) {
    std::string path;
    bool ok = qv_serial::DevicePathFor(c.name, &path);
    if (c.path == nullptr) {
      EXPECT_FALSE(ok) << c.name << " -> " << path;
      EXPECT_NE(plat::GetLastError(), 0u) << c.name;
    } else {
      EXPECT_TRUE(ok) << c.name;
      EXPECT_EQ(path, c.path) << c.name;
    }
  }
  setenv("QVUTIL_COM7", "/dev/ttyUSB3", 1);
  std::string path;
  ASSERT_TRUE(qv_serial::DevicePathFor("\\\\.\\COM7", &path));
  EXPECT_EQ(path, "/dev/ttyUSB3");
  ASSERT_TRUE(qv_serial::DevicePathFor("\\\\.\\COM8", &path));
  EXPECT_EQ(path, "/dev/ttyS7");
  setenv("QVUTIL_COM7", "", 1);
  ASSERT_TRUE(qv_serial::DevicePathFor("\\\\.\\COM7", &path));
  EXPECT_EQ(path, "/dev/ttyS6");
}

// qvOSSerialOpen(n) goes through "\\.\COMn", one- and two-digit numbers.
TEST(SerialOpen, PortNumberOpensTheMappedDeviceWithTheDefaults) {
  for (uint32_t n : {7u, 12u}) {
    PtyPeer peer;
    std::string var = "QVUTIL_COM" + std::to_string(n);
    setenv(var.c_str(), peer.slave().c_str(), 1);
    int64_t h = qvOSSerialOpen(n);
    ASSERT_NE(h, 0) << n << " " << plat::GetLastError();
    termios t = peer.Attr();
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(cfgetispeed(&t), B38400);
    // A pty holds every line flag but the byte size and parity enable,
    // which it fixes at CS8 without parity; odd parity shows as PARODD.
    EXPECT_NE(t.c_cflag & PARODD, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(qvOSSerialClose(h), 0);
  }
}

TEST(SerialOpen, MissingDeviceAndSecondOpenFail) {
  EXPECT_EQ(qvOSSerialOpenString("/dev/ttyQVmissing"), 0);
  EXPECT_EQ(plat::GetLastError(), 2u);
  unsetenv("QVUTIL_COM0");
  EXPECT_EQ(qvOSSerialOpen(0), 0);
  EXPECT_EQ(qvOSSerialOpenString(nullptr), 0);

  PtyPeer peer;
  int64_t h = qvOSSerialOpenString(peer.slave().c_str());
  ASSERT_NE(h, 0);
  // Not shared: a second open waits for the first to be closed.
  EXPECT_EQ(qvOSSerialOpenString(peer.slave().c_str()), 0);
  EXPECT_EQ(plat::GetLastError(), 5u);
  qvOSSerialClose(h);
  int64_t again = qvOSSerialOpenString(peer.slave().c_str());
  EXPECT_NE(again, 0);
  qvOSSerialClose(again);
}

// A port is an object of the handle table: the common close ends it, and
// the descriptor goes with it (the master sees the slave hang up).
TEST(SerialOpen, CommonCloseEndsThePort) {
  PtyPeer peer;
  int64_t h = qvOSSerialOpenString(peer.slave().c_str());
  ASSERT_NE(h, 0);
  EXPECT_EQ(plat::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h))), TRUE);
  uint8_t b = 0;
  EXPECT_EQ(read(peer.master(), &b, 1), -1);
  EXPECT_EQ(errno, EIO);
  uint32_t done = 7;
  EXPECT_EQ(qvOSSerialRead(h, &b, 1, &done), 0);
  EXPECT_EQ(plat::GetLastError(), 6u);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSSerialSetup(h, 9600, 8, 0, 1), -1);
}

TEST(SerialOpen, OtherHandlesAreNotPorts) {
  void* event = qvOSCreateEvent(nullptr, 1, 0, nullptr);
  ASSERT_NE(event, nullptr);
  int64_t as_port = static_cast<int64_t>(reinterpret_cast<intptr_t>(event));
  uint8_t b;
  uint32_t done;
  EXPECT_EQ(qvOSSerialWrite(as_port, "x", 1, &done), 0);
  EXPECT_EQ(plat::GetLastError(), 6u);
  EXPECT_EQ(qvOSSerialRead(as_port, &b, 1, &done), 0);
  EXPECT_EQ(qvOSSerialSetup(as_port, 9600, 8, 0, 1), -1);
  EXPECT_EQ(qvOSSerialGetStat(as_port, 1), 0);
  EXPECT_EQ(qvOSSerialSetStat(as_port, 4), -1);
  EXPECT_EQ(qvOSSerialGetStat(0, 1), 0);
  // The event is untouched.
  EXPECT_EQ(qvOSSetEvent(event), 1);
  EXPECT_EQ(qvOSCloseEvent(event), 1);
}

struct LineCase {
  uint32_t baud;
  uint8_t bits;
  uint32_t parity;
  int32_t stop;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity_flags;
  bool two_stop;
};

const LineCase kLineCases[] = {
    {9600, 8, 0, 1, B9600, CS8, 0, false},
    {19200, 8, 1, 0, B19200, CS8, PARENB | PARODD, false},
    {115200, 7, 2, 2, B115200, CS7, PARENB, true},
    {57600, 8, 3, 1, B57600, CS8, PARENB | PARODD, false},
    {4800, 5, 4, 3, B4800, CS5, PARENB | PARODD, false},
    {230400, 6, 0, 2, B230400, CS6, 0, true},
};

// The record handed to the kernel, for the fields a pty cannot hold.
TEST(SerialLine, SettingsRecord) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.baud);
    termios t{};
    t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP;
    t.c_cflag = CRTSCTS | PARENB | CS5;
    t.c_lflag = ICANON | ECHO;
    t.c_oflag = OPOST;
    ASSERT_TRUE(qv_serial::LineSettings(&t, c.baud, c.bits, c.parity, c.stop));
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity_flags);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(t.c_cflag & (CLOCAL | CREAD), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
  }
  termios t{};
  EXPECT_FALSE(qv_serial::LineSettings(&t, 12345, 8, 0, 1));
  EXPECT_FALSE(qv_serial::LineSettings(&t, 9600, 4, 0, 1));
  EXPECT_FALSE(qv_serial::LineSettings(&t, 9600, 9, 0, 1));
}

TEST_F(SerialPty, SetupLineSettingsReadBackFromTheKernel) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.baud);
    ASSERT_EQ(qvOSSerialSetup(h_, c.baud, c.bits, c.parity, c.stop), 0);
    termios t = peer_.Attr();
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & PARODD, c.parity_flags & PARODD);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  }
  // What a tty cannot take is refused and leaves the line as it was.
  EXPECT_EQ(qvOSSerialSetup(h_, 12345, 8, 0, 1), -1);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(qvOSSerialSetup(h_, 9600, 9, 0, 1), -1);
  termios t = peer_.Attr();
  EXPECT_EQ(cfgetospeed(&t), B230400);
}

TEST_F(SerialPty, SetStatWritesTheStateBackUnchanged) {
  ASSERT_EQ(qvOSSerialSetup(h_, 57600, 7, 2, 2), 0);
  termios before = peer_.Attr();
  for (int item : {4, 5, 6}) EXPECT_EQ(qvOSSerialSetStat(h_, item), 0) << item;
  for (int item : {0, 1, 2, 3, 7, -1}) EXPECT_EQ(qvOSSerialSetStat(h_, item), -1) << item;
  termios after = peer_.Attr();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetospeed(&after), B57600);
}

TEST_F(SerialPty, BytesCrossInBothDirections) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 256; i++) out.push_back(static_cast<uint8_t>(i));
  uint32_t done = 0;
  ASSERT_EQ(qvOSSerialWrite(h_, out.data(), static_cast<uint32_t>(out.size()), &done), 1);
  EXPECT_EQ(done, out.size());
  // Binary mode: no line-end translation, no XON/XOFF, no echo.
  EXPECT_EQ(peer_.Read(out.size()), out);

  peer_.Write(out);
  ASSERT_TRUE(WaitInQueue(h_, 256));
  EXPECT_EQ(qvOSSerialGetStat(h_, 1), 256);
  std::vector<uint8_t> in(300);
  ASSERT_EQ(qvOSSerialRead(h_, in.data(), 256, &done), 1);
  ASSERT_EQ(done, 256u);
  in.resize(done);
  EXPECT_EQ(in, out);
  EXPECT_TRUE(peer_.Drain(100).empty());  // nothing echoed
}

TEST_F(SerialPty, FlushDropsWhatHasArrived) {
  peer_.Write({1, 2, 3, 4, 5});
  ASSERT_TRUE(WaitInQueue(h_, 5));
  EXPECT_EQ(qvOSSerialFlush(h_), 0);
  EXPECT_EQ(qvOSSerialGetStat(h_, 1), 0);
  qvOSSerialSetTimeOuts(h_, kMax, 0, 0, 0, 0);
  uint8_t buf[8];
  uint32_t done = 9;
  EXPECT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  EXPECT_EQ(done, 0u);
}

TEST_F(SerialPty, GetStatItems) {
  EXPECT_EQ(qvOSSerialGetStat(h_, 1), 0);
  for (int item : {3, 4, 5, 6, 7, 0, -3}) EXPECT_EQ(qvOSSerialGetStat(h_, item), 0) << item;
  EXPECT_EQ(qvOSSerialDirection(), -1);
  EXPECT_EQ(qvOSSerialSetupSystem(), 0);
}

// The default time-outs (11 ms between bytes, 11 ms a byte plus 250 ms in
// all) end a read that gets nothing, and never before their total.
TEST_F(SerialPty, ReadWithNothingEndsAtTheTotalTimeOut) {
  uint8_t buf[4];
  uint32_t done = 9;
  auto start = Clock::now();
  EXPECT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  EXPECT_GE(Elapsed(start), 250 + 4 * 11);
  EXPECT_EQ(done, 0u);
}

// A pause after the last byte ends the read with what came, long before
// the total time-out (or with none: a multiplier so large that the total
// is out of reach).
TEST_F(SerialPty, IntervalTimeOutEndsAReadAfterTheLastByte) {
  struct Case {
    uint32_t constant;
    uint32_t multiplier;
  } cases[] = {{60000, 0}, {0, kMax}, {kMax, kMax - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multiplier);
    qvOSSerialSetTimeOuts(h_, 50, c.constant, c.multiplier, 0, 0);
    peer_.Write({'a', 'b', 'c'});
    std::vector<uint8_t> buf(4096);
    uint32_t done = 0;
    auto start = Clock::now();
    ASSERT_EQ(qvOSSerialRead(h_, buf.data(), static_cast<uint32_t>(buf.size()), &done), 1);
    EXPECT_LT(Elapsed(start), 30000);
    ASSERT_EQ(done, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 3), "abc");
  }
}

TEST_F(SerialPty, IntervalMaxWithoutTotalsReturnsAtOnce) {
  qvOSSerialSetTimeOuts(h_, kMax, 0, 0, 0, 0);
  uint8_t buf[10];
  uint32_t done = 9;
  ASSERT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  EXPECT_EQ(done, 0u);
  peer_.Write({7, 8});
  ASSERT_TRUE(WaitInQueue(h_, 2));
  ASSERT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  EXPECT_EQ(done, 2u);
}

// MAXDWORD, MAXDWORD, c: a read returns as soon as one byte is there.
TEST_F(SerialPty, FirstByteModeReturnsWithTheFirstBytes) {
  qvOSSerialSetTimeOuts(h_, kMax, 60000, kMax, 0, 0);
  std::thread writer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer_.Write({42});
  });
  uint8_t buf[10];
  uint32_t done = 0;
  auto start = Clock::now();
  ASSERT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  writer.join();
  EXPECT_LT(Elapsed(start), 30000);
  ASSERT_EQ(done, 1u);
  EXPECT_EQ(buf[0], 42);
}

// No time-outs at all: a read waits for every byte it asked for.
TEST_F(SerialPty, NoTimeOutsWaitForTheWholeCount) {
  qvOSSerialSetTimeOuts(h_, 0, 0, 0, 0, 0);
  std::thread writer([this] {
    peer_.Write({1, 2, 3});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer_.Write({4, 5, 6});
  });
  uint8_t buf[6] = {};
  uint32_t done = 0;
  ASSERT_EQ(qvOSSerialRead(h_, buf, sizeof buf, &done), 1);
  writer.join();
  ASSERT_EQ(done, 6u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// A peer that reads nothing: the write time-out ends the write with the
// part the tty took, as a success.
TEST_F(SerialPty, WriteTimeOutReturnsThePartWritten) {
  qvOSSerialSetTimeOuts(h_, 11, 250, 11, 200, 0);
  std::vector<uint8_t> big(1 << 20, 0x55);
  uint32_t done = 0;
  ASSERT_EQ(qvOSSerialWrite(h_, big.data(), static_cast<uint32_t>(big.size()), &done), 1);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, big.size());
}

TEST_F(SerialPty, PeerHangUpFailsReadsAndWrites) {
  peer_.CloseMaster();
  uint8_t b = 0;
  uint32_t done = 9;
  EXPECT_EQ(qvOSSerialWrite(h_, &b, 1, &done), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSSerialRead(h_, &b, 1, &done), 0);
  EXPECT_NE(plat::GetLastError(), 0u);
}

TEST_F(SerialPty, NullBufferIsRefused) {
  uint32_t done;
  EXPECT_EQ(qvOSSerialRead(h_, nullptr, 4, &done), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(qvOSSerialWrite(h_, nullptr, 4, &done), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(qvOSSerialWrite(h_, nullptr, 0, nullptr), 1);
}

}  // namespace
