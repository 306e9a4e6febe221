// The byte range that the "qvosfileoffset" and "qvosfilelength" query
// parameters of a path select; all zero when the path carries neither.
#pragma once

#include <cstdint>

struct FileByteRange {
  uint8_t present;
  uint8_t has_offset;
  uint8_t has_length;
  uint64_t offset;
  uint64_t length;
};
