// Serial ports on tty devices (internal seams for tests).
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv_serial {

// The Linux device for a port name. "\\.\COMn" and "COMn" (any case, n from
// 1) name the device in the environment variable QVUTIL_COMn when it is set
// and not empty, else /dev/ttyS<n-1>: the kernel numbers the legacy UARTs
// from 0 in the order Windows numbers them from 1. Other names are device
// paths and go through the library's path converter. False with the last
// error set when the name means no device.
bool DevicePathFor(const char* name, std::string* path);

// Line settings into a termios record: rate, byte size, parity (0 none,
// 2 even, else odd), stop bits (2 two, else one) and the fixed control
// flags (binary, parity checking, no flow control). False (last error 87)
// for a rate or byte size the tty cannot take.
bool LineSettings(termios* t, uint32_t baud, uint8_t data_bits, uint32_t parity, int32_t stop_bits);

// CRC-16/X-25 over `size` bytes (the front panel's packet check).
uint16_t LcdCrc(const uint8_t* bytes, size_t size);

}  // namespace qv_serial
