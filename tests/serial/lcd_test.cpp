// The front-panel LCD protocol, checked byte for byte on a pseudo-terminal
// that stands where the panel would.
#include <stdlib.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "os/serial.h"
#include "platform/last_error.h"
#include "qvutil/os.h"
#include "serial/pty_peer.h"
#include "support/debug_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::PtyPeer;

// The X-25 residue: run bit by bit over a packet and its CRC (low byte
// first), the register ends at 0xF0B8 exactly when the CRC is right.
bool CrcResidueOk(const Bytes& packet) {
  // Worked out here without calling LcdCrc, so a mistake in the library's CRC cannot hide itself.
  // Bits leave at the low end, and the constant is folded in when a 1 drops out.
  uint16_t crc = 0xFFFF;
  for (uint8_t b : packet) {
    crc ^= b;
    for (int i = 0; i < 8; i++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc == 0xF0B8;
}

// Splits the bytes the panel got into packets, checking each one's frame
// and CRC.
std::vector<Bytes> Packets(const Bytes& wire) {
  std::vector<Bytes> out;
  size_t i = 0;
  // Four bytes is the smallest packet: command, length and two CRC bytes, with no data between
  // them.
  while (i + 4 <= wire.size()) {
    size_t size = 4u + wire[i + 1];
    // A packet cut short stops the loop with i before the end, so the trailing-bytes check below
    // reports it.
    if (i + size > wire.size()) break;
    Bytes p(wire.begin() + static_cast<long>(i), wire.begin() + static_cast<long>(i + size));
    EXPECT_TRUE(CrcResidueOk(p)) << "bad CRC on command " << int(p[0]);
    // Dropping the CRC lets tests compare against plain command, length and data; byte counts
    // asked of the peer must still include those two bytes.
    p.resize(size - 2);  // command, length, data
    out.push_back(p);
    i += size;
  }
  EXPECT_EQ(i, wire.size()) << "trailing bytes";
  return out;
}

// A reply as a panel sends it.
Bytes Reply(uint8_t command, const Bytes& data) {
  Bytes r;
  // Replies carry the command with 0x40 set, so an answer to 24 (0x18) starts with 0x58.
  r.push_back(static_cast<uint8_t>(0x40 | command));
  r.push_back(static_cast<uint8_t>(data.size()));
  for (uint8_t b : data) r.push_back(b);
  // The CRC covers command, length and data, so it has to be taken before its own two bytes are
  // appended.
  uint16_t crc = qv_serial::LcdCrc(r.data(), r.size());
  r.push_back(static_cast<uint8_t>(crc & 0xFF));
  r.push_back(static_cast<uint8_t>(crc >> 8));
  return r;
}

// Command 0, length 16 and sixteen characters, without the CRC that Packets strips; on the wire it
// takes 20 bytes.
const Bytes kPing = {0x00, 0x10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Polls for up to about three seconds, because bytes written to the master do not reach the
// slave's queue at once. Tests that need replies already waiting call this before they send.
bool WaitInQueue(int64_t h, int count) {
  for (int i = 0; i < 300; i++) {
    if (qvOSSerialGetStat(h, 1) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// 0x906E is the published X-25 check value for these nine digits. With no bytes the start value
// 0xFFFF is merely inverted at the end, hence 0.
TEST(LcdCrc, KnownAnswer) {
  const char* check = "123456789";
  EXPECT_EQ(qv_serial::LcdCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);
  EXPECT_EQ(qv_serial::LcdCrc(nullptr, 0), 0x0000);
}

// The opening sequence: tell the panel its new rate on the first line
// settings, reopen, set the line to that rate and ping.
TEST(LcdOpen, OpeningSequenceOnTheWire) {
  // The rate asked for and the rate used can differ: 57600 sends 1 to the panel and leaves the
  // line at 115200.
  struct Case {
    int32_t rate;
    uint8_t commanded;
    speed_t line;
  } cases[] = {{57600, 1, B115200}, {19200, 0, B19200}, {115200, 1, B115200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    PtyPeer peer;
    // The capture has to exist before the open, which is when the report is written.
    qvtest::DebugCapture capture;
    int64_t h = lcdOpenComString(peer.slave().c_str(), c.rate);
    ASSERT_NE(h, -1);
    ASSERT_NE(h, 0);
    // Five bytes for the rate command (two of header, one of data, two of CRC) and twenty for the
    // ping.
    Bytes wire = peer.Read(5 + 20);
    std::vector<Bytes> packets = Packets(wire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], (Bytes{33, 1, c.commanded}));
    EXPECT_EQ(packets[1], kPing);
    // Read after the ping has arrived, when the line already has its final rate.
    termios t = peer.Attr();
    EXPECT_EQ(cfgetospeed(&t), c.line);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), 0u);  // no parity, one stop bit
    std::string report = "LCD opening com <" + peer.slave() + "> ";
    // The text must appear at 19200 and must be absent at the other two rates.
    EXPECT_EQ(capture.text().find(report) != std::string::npos, c.rate == 19200) << capture.text();
    EXPECT_EQ(lcdCloseCom(), 0);
  }
}

TEST(LcdOpen, PortNumberAndItsReport) {
  PtyPeer peer;
  setenv("QVUTIL_COM7", peer.slave().c_str(), 1);
  qvtest::DebugCapture capture;
  int64_t h = lcdOpenCom(7, 19200);
  ASSERT_NE(h, -1);
  EXPECT_NE(capture.text().find("LCD opening com 7 "), std::string::npos) << capture.text();
  std::vector<Bytes> packets = Packets(peer.Read(25));
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], (Bytes{33, 1, 0}));
  lcdCloseCom();
}

TEST(LcdOpen, MissingPortFailsAndLeavesThePanelClosed) {
  EXPECT_EQ(lcdOpenComString("/dev/ttyQVmissing", 57600), -1);
  unsetenv("QVUTIL_COM0");
  EXPECT_EQ(lcdOpenCom(0, 19200), -1);
  LcdPacket p{};
  p.command = 24;
  // The wait flag matters here: with 0 instead of 1, a closed panel answers 0, as LcdClosed shows.
  EXPECT_EQ(send_packet(&p, 1), -1);  // no port to wait on
}

// A second open replaces the first: its port is closed, not leaked, so the
// same device opens again.
TEST(LcdOpen, ReopenClosesTheEarlierPort) {
  PtyPeer peer;
  int64_t first = lcdOpenComString(peer.slave().c_str(), 57600);
  ASSERT_NE(first, -1);
  int64_t second = lcdOpenComString(peer.slave().c_str(), 57600);
  ASSERT_NE(second, -1);
  // Two complete openings of 25 bytes each, with no close call between them.
  EXPECT_EQ(Packets(peer.Read(50)).size(), 4u);
  lcdCloseCom();
}

class LcdPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = lcdOpenComString(peer_.slave().c_str(), 57600);
    ASSERT_NE(port_, -1);
    // Takes the opening sequence off the wire, so that a test reads nothing but its own packets.
    ASSERT_EQ(Packets(peer_.Read(25)).size(), 2u);
  }
  void TearDown() override { lcdCloseCom(); }
  std::vector<Bytes> Sent(size_t bytes) { return Packets(peer_.Read(bytes)); }
  PtyPeer peer_;
  int64_t port_ = -1;
};

TEST_F(LcdPanel, CommandsOnTheWire) {
  const uint8_t hello[] = "hello";
  const uint8_t long_text[] = "0123456789ABCDEFGHIJklm";
  // A plain function pointer is enough because the lambdas capture nothing.
  struct Case {
    const char* what;
    int32_t (*call)();
    int32_t result;
    std::vector<Bytes> packets;
  } cases[] = {
      {"ping", [] { return lcdPing(); }, 0, {kPing}},
      {"clear", [] { return lcdClear(); }, 0, {{6, 0}}},
      {"boot", [] { return lcdStoreAsBoot(); }, 0, {{4, 0}}},
      {"baud 3", [] { return lcdSetBaudRate(3); }, 0, {{33, 1, 1}}},
      {"baud 2", [] { return lcdSetBaudRate(2); }, 0, {{33, 1, 0}}},
      {"led 0", [] { return lcdSetLED(0, 1, 0); }, 0, {{34, 2, 12, 1}, {34, 2, 11, 0}}},
      {"led 3", [] { return lcdSetLED(3, 0, 1); }, 0, {{34, 2, 6, 0}, {34, 2, 5, 1}}},
      {"keys", [] { return lcdConfigureKeyPolling(0xFF); }, 0x2F, {{23, 2, 0x2F, 0x2F}}},
      {"keys 0x12", [] { return lcdConfigureKeyPolling(0x12); }, 0x02, {{23, 2, 0x02, 0x02}}},
      {"read keys", [] { return lcdReadKeyPress(0); }, 0, {{24, 0}}},
      {"responses", [] { return lcdReadResponses(); }, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Key masks are cut to 0x2F and the cut value is returned: 0x12 & 0x2F is 0x02. In the LED
    // rows the first data byte is 12 - 2n, then 11 - 2n, so LED 3 gives 6 and 5.
    EXPECT_EQ(c.call(), c.result);
    size_t bytes = 0;
    for (const Bytes& p : c.packets) bytes += p.size() + 2;
    if (bytes == 0) {
      // With no packet expected there is no count to read up to, so silence for 100 ms is the
      // check.
      EXPECT_TRUE(peer_.Drain(100).empty());
    } else {
      EXPECT_EQ(Sent(bytes), c.packets);
    }
  }

  EXPECT_EQ(lcdSendText(1, 2, hello, 5), 0);
  // The two position arguments travel in reverse order, 2 before 1. The length 7 counts them plus
  // five characters, and header and CRC bring the total to 11.
  EXPECT_EQ(Sent(11), (std::vector<Bytes>{{31, 7, 2, 1, 'h', 'e', 'l', 'l', 'o'}}));
  // Longer texts are cut to the 20 characters of a line.
  EXPECT_EQ(lcdSendText(0, 0, long_text, 23), 0);
  Bytes cut = {31, 22, 0, 0};
  cut.insert(cut.end(), long_text, long_text + 20);
  EXPECT_EQ(Sent(26), std::vector<Bytes>{cut});
  // A null text is refused when a count comes with it; with a count of 0 it sends just the
  // position.
  EXPECT_EQ(lcdSendText(0, 0, nullptr, 3), -1);
  EXPECT_EQ(lcdSendText(3, 4, nullptr, 0), 0);
  EXPECT_EQ(Sent(6), (std::vector<Bytes>{{31, 2, 4, 3}}));
}

TEST_F(LcdPanel, LogoIsEightCustomCharacters) {
  EXPECT_EQ(lcdSetKelvaneKGraphic(), 0);
  // Thirteen bytes a character: two of header, the character's index, eight rows and two of CRC.
  // Packets strips the CRC, which leaves the 11 checked below.
  std::vector<Bytes> packets = Sent(8 * 13);
  ASSERT_EQ(packets.size(), 8u);
  for (uint8_t i = 0; i < 8; i++) {
    ASSERT_EQ(packets[i].size(), 11u);
    EXPECT_EQ(packets[i][0], 9);
    EXPECT_EQ(packets[i][1], 9);
    EXPECT_EQ(packets[i][2], i);
    for (size_t row = 3; row < 11; row++) EXPECT_LT(packets[i][row], 0x20) << "rows are 5 dots wide";
  }
}

TEST_F(LcdPanel, OversizedPacketIsRefusedUnsent) {
  LcdPacket p{};
  p.command = 31;
  p.length = 23;
  EXPECT_EQ(send_packet(&p, 0), -1);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(send_packet(nullptr, 0), -1);
  // 22 is the largest length accepted, one below the refused 23, and makes 26 bytes on the wire.
  p.length = 22;
  EXPECT_EQ(send_packet(&p, 0), 0);
  EXPECT_EQ(Sent(26).size(), 1u);
  EXPECT_TRUE(peer_.Drain(100).empty());
}

// Replies already waiting: a stray byte and a reply to another command use
// up tries, the matching reply lands in the caller's packet.
TEST_F(LcdPanel, WaitReadsTheMatchingReply) {
  Bytes incoming = {0x00};
  Bytes other = Reply(6, {});
  Bytes match = Reply(24, {1, 2, 3});
  incoming.insert(incoming.end(), other.begin(), other.end());
  incoming.insert(incoming.end(), match.begin(), match.end());
  peer_.Write(incoming);
  // Without this wait the send could start reading before the bytes are queued and spend its tries
  // on nothing.
  ASSERT_TRUE(WaitInQueue(port_, static_cast<int>(incoming.size())));
  LcdPacket p{};
  p.command = 24;
  ASSERT_EQ(send_packet(&p, 1), 0);
  // The reply overwrites the caller's packet, command included, so it must be filled in again
  // before another send.
  EXPECT_EQ(p.command, 0x58);
  ASSERT_EQ(p.length, 3);
  EXPECT_EQ(p.data[0], 1);
  EXPECT_EQ(p.data[1], 2);
  EXPECT_EQ(p.data[2], 3);
  EXPECT_EQ(p.crc, match[5] | (match[6] << 8));
  EXPECT_EQ(Sent(4), (std::vector<Bytes>{{24, 0}}));
}

TEST_F(LcdPanel, ReplyLengthIsCappedAtTwenty) {
  // The length byte claims 30 but 20 data bytes are kept, 100 to 119. The next two, 120 and 121,
  // are then taken as the CRC, low byte first.
  Bytes incoming = {0x58, 30};
  for (uint8_t i = 0; i < 22; i++) incoming.push_back(static_cast<uint8_t>(100 + i));
  peer_.Write(incoming);
  ASSERT_TRUE(WaitInQueue(port_, static_cast<int>(incoming.size())));
  LcdPacket p{};
  p.command = 24;
  ASSERT_EQ(send_packet(&p, 1), 0);
  EXPECT_EQ(p.length, 20);
  EXPECT_EQ(p.data[19], 119);
  EXPECT_EQ(p.crc, 120 | (121 << 8));
}

TEST_F(LcdPanel, WaitGivesUpAfterFourTries) {
  // None of these four bytes is 0x58, so they use up the tries and the matching reply stays unread
  // in the queue. The flush further down clears it before the key press is read.
  Bytes incoming = {0x00, 0x80, 0xC0, 0x01};
  Bytes match = Reply(24, {});
  incoming.insert(incoming.end(), match.begin(), match.end());
  peer_.Write(incoming);
  ASSERT_TRUE(WaitInQueue(port_, static_cast<int>(incoming.size())));
  LcdPacket p{};
  p.command = 24;
  EXPECT_EQ(send_packet(&p, 1), -1);
  // Nothing at all: the reading key press still answers 0.
  qvOSSerialFlush(port_);
  EXPECT_EQ(lcdReadKeyPress(1), 0);
}

// A panel that has gone away is a failure, not a silent success.
TEST_F(LcdPanel, PeerGoneFailsCommands) {
  peer_.CloseMaster();
  EXPECT_EQ(lcdClear(), -1);
  EXPECT_EQ(lcdConfigureKeyPolling(1), -1);
  EXPECT_EQ(lcdSetLED(1, 1, 1), 0);
}

TEST(LcdClosed, CommandsSendNothingAndSucceed) {
  // Closing succeeds with no port open, so this test does not depend on what ran before it.
  ASSERT_EQ(lcdCloseCom(), 0);
  EXPECT_EQ(lcdPing(), 0);
  EXPECT_EQ(lcdClear(), 0);
  EXPECT_EQ(lcdStoreAsBoot(), 0);
  EXPECT_EQ(lcdSetBaudRate(1), 0);
  EXPECT_EQ(lcdSendText(0, 0, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_EQ(lcdSetLED(0, 1, 1), 0);
  // The masked value comes back even with no port, so this result does not show that a panel was
  // reached.
  EXPECT_EQ(lcdConfigureKeyPolling(0x2F), 0x2F);
  EXPECT_EQ(lcdReadKeyPress(1), 0);
  EXPECT_EQ(lcdSetKelvaneKGraphic(), 0);
  // The CRC is still filled in.
  LcdPacket p{};
  p.command = 0;
  p.length = 16;
  // The same content as kPing, which is why kPing plus the CRC from the packet can stand in for
  // the wire bytes below.
  memcpy(p.data, "0123456789abcdef", 16);
  EXPECT_EQ(send_packet(&p, 0), 0);
  Bytes wire(kPing);
  wire.push_back(static_cast<uint8_t>(p.crc & 0xFF));
  wire.push_back(static_cast<uint8_t>(p.crc >> 8));
  EXPECT_TRUE(CrcResidueOk(wire));
}

TEST(LcdText, EscapesConvertToBytes) {
  // Escapes are a backslash with three decimal digits, x with two hex digits, b with eight binary
  // digits, or a second backslash. So \065, \x41 and \b01000001 all give 0x41. Malformed ones stay
  // as typed: \256 exceeds a byte, \12 is a digit short, and \b1111111 has seven digits. Output
  // stops at 23 bytes, so the alphabet ends at w.
  struct Case {
    const char* text;
    Bytes bytes;
  } cases[] = {
      {"A\\065\\x41\\b01000001\\\\", {0x41, 0x41, 0x41, 0x41, 0x5C}},
      {"\\999", {'\\', '9', '9', '9'}},
      {"\\255\\256", {255, '\\', '2', '5', '6'}},
      {"\\xfF\\x0g", {0xFF, '\\', 'x', '0', 'g'}},
      {"\\b1111111\\b00000001", {'\\', 'b', '1', '1', '1', '1', '1', '1', '1', 1}},
      {"\\q\\", {'\\', 'q', '\\'}},
      {"\\12", {'\\', '1', '2'}},
      {"", {}},
      {"abcdefghijklmnopqrstuvwxyz", Bytes(reinterpret_cast<const uint8_t*>("abcdefghijklmnopqrstuvw"),
                                           reinterpret_cast<const uint8_t*>("abcdefghijklmnopqrstuvw") + 23)},
  };
  for (const Case& c : cases) {
    uint8_t out[40];
    // The fill value shows up a write past the limit, and the spare room keeps such a write inside
    // the array.
    memset(out, 0xEE, sizeof out);
    int32_t n = lcdConvertInputStringToArray(c.text, out);
    // Stops here on a wrong count, since n sets how much of the buffer the next line reads.
    ASSERT_EQ(n, static_cast<int32_t>(c.bytes.size())) << c.text;
    EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.text;
    EXPECT_EQ(out[23], 0xEE) << "wrote past 23 bytes: " << c.text;
  }
  uint8_t out[23];
  EXPECT_EQ(lcdConvertInputStringToArray(nullptr, out), 0);
}

}  // namespace
