// The serial front-panel LCD: packets with a CRC-16/X-25 over a serial port.
//
// One panel per process. Hosts serialise their calls, so the panel state is
// plain data; it is constant-initialised so that load and unload never run
// code for it.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "os/serial.h"
#include "platform/last_error.h"
#include "qvutil/diag.h"
#include "qvutil/os.h"

// Hosts build packets themselves: the record's layout is fixed.
static_assert(offsetof(LcdPacket, data) == 2 && offsetof(LcdPacket, crc) == 24 && sizeof(LcdPacket) == 26);

namespace qv_serial {
namespace {

// Drives the panel through one shared port handle, which the open calls set and the close call
// zeroes. Commands reach send_packet through Send or with a packet of their own; it frames the
// bytes, appends the CRC and can wait for a matching reply. Opening takes two passes, because the
// panel must be told its rate before the port is reopened at it. With the port closed, a valid
// packet that awaits no reply still reports success.
struct CrcTable {
  uint16_t v[256];
};

constexpr CrcTable MakeCrcTable() {
  CrcTable t{};
  for (unsigned i = 0; i < 256; i++) {
    uint16_t c = static_cast<uint16_t>(i);
    // The CRC is bit-reflected, so it shifts right and 0x8408 is the polynomial 0x1021 with its
    // bits reversed. Entry 1 works out to 0x1189.
    for (int b = 0; b < 8; b++) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0x8408) : static_cast<uint16_t>(c >> 1);
    t.v[i] = c;
  }
  return t;
}

constexpr CrcTable kCrcTable = MakeCrcTable();

int64_t g_port = 0;       // the panel's serial handle, 0 when closed
uint32_t g_rate = 19200;  // the rate the panel was last told to use
bool g_wait = false;      // wait for replies (no call turns it on)

constexpr uint32_t kReplyMaxLength = 20;
constexpr uint32_t kTextMax = 20;

// The logo: eight custom characters of 5x8 dots, one byte per row.
constexpr uint8_t kGlyphs[64] = {
    0x11, 0x12, 0x14, 0x18, 0x18, 0x14, 0x12, 0x11,  // 0
    0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F,  // 1
    0x1F, 0x00, 0x0E, 0x0E, 0x0E, 0x0E, 0x00, 0x1F,  // 2
    0x1F, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x1F,  // 3
    0x1F, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 4
    0x1F, 0x1F, 0x00, 0x04, 0x0E, 0x04, 0x00, 0x00,  // 5
    0x1F, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 6
    0x1F, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 7
};

void SleepMs(unsigned ms) { usleep(ms * 1000u); }

// Reads exactly `size` bytes within the port's time-outs.
bool ReadAll(uint8_t* out, uint32_t size) {
  uint32_t done = 0;
  return size == 0 || (qvOSSerialRead(g_port, out, size, &done) != 0 && done == size);
}

// Length must not exceed the packet's 22 data bytes, because the copy runs before send_packet
// checks it.
int32_t Send(uint8_t command, const uint8_t* data, uint8_t length) {
  LcdPacket p{};
  p.command = command;
  p.length = length;
  if (length != 0) memcpy(p.data, data, length);
  return send_packet(&p, g_wait ? 1 : 0);
}

// Setup with the panel's line and time-outs.
void SetupPanelPort(int64_t port, uint32_t baud) {
  qvOSSerialSetup(port, baud, 8, 0, 1);
  qvOSSerialSetTimeOuts(port, 11, 11, 11, 6, 2);
}

// The opening sequence after the first open has succeeded: tell the panel
// its new rate, reopen with the port defaults and talk at that rate.
int64_t FinishOpen(int64_t first, uint32_t rate, int64_t (*reopen)(const void*), const void* arg) {
  g_port = first;
  uint8_t code;
  // The command travels at the opposite rate to the one it requests: for 19200 the port talks at
  // 115200 and sends code 0. A rate other than 19200, even 9600, ends up as 115200.
  if (rate == 19200) {
    SetupPanelPort(first, 115200);
    code = 0;
  } else {
    SetupPanelPort(first, 19200);
    code = 1;
  }
  Send(33, &code, 1);
  qvOSSerialClose(first);
  g_port = 0;
  g_port = reopen(arg);
  g_rate = code == 0 ? 19200 : 115200;
  if (g_port == 0) {
    ErrFmtOut(0x80000000u, nullptr, 0, "WARNING(qvOSLcd): %s\n", "Unable to open front panel COM port.");
    return -1;
  }
  SetupPanelPort(g_port, g_rate);
  lcdPing();
  return g_port;
}

int64_t ReopenNumber(const void* arg) { return qvOSSerialOpen(*static_cast<const uint32_t*>(arg)); }
int64_t ReopenName(const void* arg) { return qvOSSerialOpenString(static_cast<const char*>(arg)); }

int Digit(char c, int base) {
  int v;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  } else {
    return -1;
  }
  return v < base ? v : -1;
}

// The value of `count` digits of `base` at s, or -1 when one is missing.
int DigitsValue(const char* s, int count, int base) {
  int v = 0;
  for (int i = 0; i < count; i++) {
    int d = Digit(s[i], base);
    // Stopping at the first bad character also keeps the scan from passing the terminating NUL.
    if (d < 0) return -1;
    v = v * base + d;
  }
  return v;
}

}  // namespace

uint16_t LcdCrc(const uint8_t* bytes, size_t size) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < size; i++) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable.v[(crc ^ bytes[i]) & 0xFF]);
  return static_cast<uint16_t>(~crc);
}

}  // namespace qv_serial

using qv_serial::g_port;

// With wait set, a matching reply overwrites the caller's packet, so on success it holds the
// answer and no longer the request.
int32_t send_packet(LcdPacket* packet, int32_t wait) {
  if (packet == nullptr || packet->length > sizeof packet->data) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  uint8_t wire[2 + sizeof packet->data + 2];
  wire[0] = packet->command;
  wire[1] = packet->length;
  memcpy(wire + 2, packet->data, packet->length);
  // The CRC covers the command, the length and the used data, and is stored in the caller's packet
  // even when the port is closed.
  packet->crc = qv_serial::LcdCrc(wire, 2u + packet->length);
  if (g_port == 0) return wait ? -1 : 0;
  // Unused data bytes are not sent: 16 data bytes make 20 on the wire, with the CRC at 18 and 19,
  // low byte first.
  uint32_t size = 4u + packet->length;
  wire[size - 2] = static_cast<uint8_t>(packet->crc & 0xFF);
  wire[size - 1] = static_cast<uint8_t>(packet->crc >> 8);
  uint32_t done = 0;
  // A panel that is gone is a failure even when no reply is awaited.
  if (qvOSSerialWrite(g_port, wire, size, &done) == 0 || done != size) return -1;
  if (!wait) return 0;

  const uint8_t command = packet->command;
  for (int attempt = 0; attempt < 4; attempt++) {
    uint8_t first = 0;
    if (!qv_serial::ReadAll(&first, 1)) {
      qv_serial::SleepMs(10);
      continue;
    }
    // A reply has 01 in its top two bits and the command in the low six, so command 24 (0x18) is
    // answered by 0x58. Another kind of byte is dropped and uses up an attempt.
    if ((first & 0xC0) != 0x40) continue;
    const bool match = (first & 0x3F) == (command & 0x3F);
    LcdPacket scratch{};
    // A reply to a different command is still read to its end, into scratch, so that the next
    // attempt starts after it.
    LcdPacket* into = match ? packet : &scratch;
    uint8_t length = 0;
    if (!qv_serial::ReadAll(&length, 1)) continue;
    if (length > qv_serial::kReplyMaxLength) length = qv_serial::kReplyMaxLength;
    uint8_t rest[qv_serial::kReplyMaxLength + 2];
    if (!qv_serial::ReadAll(rest, length + 2u)) continue;
    into->command = first;
    into->length = length;
    memcpy(into->data, rest, length);
    into->crc = static_cast<uint16_t>(rest[length] | (rest[length + 1] << 8));
    if (match) return 0;
  }
  return -1;
}

int64_t lcdOpenCom(uint32_t port, uint32_t rate) {
  // Closes a port that is still open, since FinishOpen overwrites g_port and the old handle would
  // be lost.
  lcdCloseCom();
  if (rate == 19200) ErrOut("LCD opening com %u ", port);
  int64_t first = qvOSSerialOpen(port);
  if (first == 0) return -1;
  return qv_serial::FinishOpen(first, rate, qv_serial::ReopenNumber, &port);
}

int64_t lcdOpenComString(const char* device, int32_t rate) {
  lcdCloseCom();
  if (rate == 19200) ErrOut("LCD opening com <%s> ", device != nullptr ? device : "(null)");
  int64_t first = qvOSSerialOpenString(device);
  if (first == 0) return -1;
  return qv_serial::FinishOpen(first, static_cast<uint32_t>(rate), qv_serial::ReopenName, device);
}

int32_t lcdCloseCom(void) {
  if (g_port != 0) qvOSSerialClose(g_port);
  g_port = 0;
  return 0;
}

int32_t lcdPing(void) {
  static const char kPing[] = "0123456789abcdef";
  return qv_serial::Send(0, reinterpret_cast<const uint8_t*>(kPing), 16);
}

int32_t lcdClear(void) { return qv_serial::Send(6, nullptr, 0); }

int32_t lcdStoreAsBoot(void) { return qv_serial::Send(4, nullptr, 0); }

// Only the low bit is sent, with the codes FinishOpen uses: 0 for 19200 and 1 for 115200.
int32_t lcdSetBaudRate(uint8_t rate) {
  uint8_t code = rate & 1;
  return qv_serial::Send(33, &code, 1);
}

int32_t lcdSendText(uint8_t row, uint8_t column, const uint8_t* text, uint32_t length) {
  if (text == nullptr && length != 0) {
    plat::SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  // With column and row in front, 20 characters fill the packet's 22 data bytes exactly; longer
  // text is cut, not refused.
  if (length > qv_serial::kTextMax) length = qv_serial::kTextMax;
  uint8_t data[2 + qv_serial::kTextMax];
  data[0] = column;
  data[1] = row;
  if (length != 0) memcpy(data + 2, text, length);
  return qv_serial::Send(31, data, static_cast<uint8_t>(2 + length));
}

int32_t lcdSetLED(uint32_t led, uint8_t first, uint8_t second) {
  // Each LED takes two neighbouring numbers, counted down from 12: led 0 uses 12 and 11, led 3
  // uses 6 and 5.
  uint8_t a[2] = {static_cast<uint8_t>(12 - 2 * led), first};
  qv_serial::Send(34, a, 2);
  uint8_t b[2] = {static_cast<uint8_t>(11 - 2 * led), second};
  qv_serial::Send(34, b, 2);
  return 0;
}

// Returns the second data byte, which is the masked value just sent unless a reply was awaited and
// replaced it. A mask of 0xFF gives 0x2F.
int32_t lcdConfigureKeyPolling(uint8_t mask) {
  LcdPacket p{};
  p.command = 23;
  p.length = 2;
  p.data[0] = mask & 0x2F;
  p.data[1] = mask & 0x2F;
  if (send_packet(&p, qv_serial::g_wait ? 1 : 0) != 0) return -1;
  return p.data[1];
}

int32_t lcdReadKeyPress(int32_t wait) {
  LcdPacket p{};
  p.command = 24;
  send_packet(&p, wait);
  return 0;
}

int32_t lcdReadResponses(void) { return 0; }

int32_t lcdSetKelvaneKGraphic(void) {
  for (uint8_t i = 0; i < 8; i++) {
    // The slot number goes first, then its eight rows; slot 3 takes bytes 24 to 31 of the table.
    uint8_t data[9];
    data[0] = i;
    memcpy(data + 1, qv_serial::kGlyphs + i * 8, 8);
    qv_serial::Send(9, data, 9);
  }
  return 0;
}

// Writes at most 23 bytes and no terminator, so the returned count is the only length the caller
// gets.
int32_t lcdConvertInputStringToArray(const char* text, uint8_t* out) {
  if (text == nullptr || out == nullptr) return 0;
  constexpr int32_t kMax = 23;
  int32_t n = 0;
  const char* s = text;
  while (*s != '\0' && n < kMax) {
    if (*s == '\\') {
      if (s[1] == '\\') {
        out[n++] = '\\';
        s += 2;
        continue;
      }
      // Three decimal digits make one byte: \065 stores 65. A value above 255, such as \300,
      // matches no form and is copied as plain characters, backslash included.
      int v = qv_serial::DigitsValue(s + 1, 3, 10);
      if (v >= 0 && v < 256) {
        out[n++] = static_cast<uint8_t>(v);
        s += 4;
        continue;
      }
      if (s[1] == 'x' && (v = qv_serial::DigitsValue(s + 2, 2, 16)) >= 0) {
        out[n++] = static_cast<uint8_t>(v);
        s += 4;
        continue;
      }
      // Eight binary digits cannot exceed 255, so this form needs no range check; \b01000001
      // stores 65, as \x41 does.
      if (s[1] == 'b' && (v = qv_serial::DigitsValue(s + 2, 8, 2)) >= 0) {
        out[n++] = static_cast<uint8_t>(v);
        s += 10;
        continue;
      }
    }
    out[n++] = static_cast<uint8_t>(*s++);
  }
  return n;
}
