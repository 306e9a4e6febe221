// zlib compression helpers.
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "qvutil/os.h"

namespace {
// Output room given to each inflate step.
constexpr uint64_t kInflateStep = 0x200000;
constexpr int kWindowBitsAutoDetect = 47;  // 15-bit window, zlib or gzip header
}  // namespace

uint32_t qvOSCalcCompressedLen(int32_t len) {
  if (len < 0) return 0;
  return static_cast<uint32_t>(compressBound(static_cast<uLong>(len)));
}

int64_t qvOSCompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap) {
  if (src == nullptr || dst == nullptr || src_len > 0xFFFFFFFFu || dst_cap > 0xFFFFFFFFu) return -1;
  uLongf out = static_cast<uLongf>(dst_cap);
  int rc = compress2(static_cast<Bytef*>(dst), &out, static_cast<const Bytef*>(src), static_cast<uLong>(src_len),
                     Z_DEFAULT_COMPRESSION);
  return rc == Z_OK ? static_cast<int64_t>(out) : -1;
}

int64_t qvOSUncompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap) {
  if (src == nullptr || dst == nullptr || src_len > 0xFFFFFFFFu) return -1;
  z_stream zs{};
  zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(src));
  zs.avail_in = static_cast<uInt>(src_len);
  if (inflateInit2(&zs, kWindowBitsAutoDetect) != Z_OK) {
    inflateEnd(&zs);
    return 0;
  }
  auto* out = static_cast<Bytef*>(dst);
  uint64_t produced = 0;
  int64_t result;
  for (;;) {
    // Each step gets up to 2 MiB of room, but never more than the
    // destination has left, so an exact-size destination succeeds.
    const uint64_t room = std::min(kInflateStep, dst_cap - produced);
    zs.next_out = out + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) {
      result = Z_MEM_ERROR;
      break;
    }
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      result = produced == 0 ? Z_DATA_ERROR : -static_cast<int64_t>(produced);
      break;
    }
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) {
      result = static_cast<int64_t>(produced);
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result = rc;
      break;
    }
    if (zs.avail_out == 0 && produced < dst_cap) continue;  // the step filled its room
    // The stream has not ended. Input left over means the destination is
    // too small (-4); no input left means the data was cut short, which is
    // an error, never a short success.
    result = zs.avail_in > 0 ? Z_MEM_ERROR : Z_BUF_ERROR;
    break;
  }
  inflateEnd(&zs);
  return result;
}
