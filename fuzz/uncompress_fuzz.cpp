// qvOSUncompress over arbitrary input and destination sizes, checked against
// zlib's own inflate of the same bytes into the same room.
//
// zlib itself is not instrumented here, so coverage cannot lead mutations
// through a stream's structure. Most inputs are therefore made into streams
// first: byte 0 picks the destination and a mode; the modes other than 0
// compress the rest of the input with qvOSCompress (optionally repeated to
// just over 2 MiB, so that an inflate step is crossed) and then keep the
// stream, cut it or change one byte of it. Mode 0 takes the input as the
// stream (the corpus holds real zlib and gzip streams, see
// fuzz/corpus/make_uncompress_seeds.py).
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qvutil.h"

namespace {

constexpr uint64_t kMaxCap = 5u << 20;
// Repeated texts end just past the first 2 MiB inflate step.
constexpr size_t kRepeatTo = 0x200000 + 0x1000;

struct Reference {
  bool ended = false;
  uint64_t produced = 0;
};

// zlib's inflate, zlib or gzip header detected, into `cap` bytes.
Reference Inflate(const unsigned char* src, size_t n, unsigned char* out, uint64_t cap) {
  Reference r;
  z_stream zs{};
  if (inflateInit2(&zs, 47) != Z_OK) return r;
  zs.next_in = const_cast<Bytef*>(src);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out;
  zs.avail_out = static_cast<uInt>(cap);
  for (int i = 0; i < 4; i++) {
    const uLong before = zs.total_out + zs.total_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) r.ended = true;
    if (rc != Z_OK || zs.total_out + zs.total_in == before) break;
  }
  r.produced = zs.total_out;
  inflateEnd(&zs);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const uint64_t kCaps[] = {0, 1, 100, 4096, 65536, 0x200000, 0x200001, kMaxCap};
  const unsigned mode = (data[0] >> 3) & 3;
  const bool repeat = (data[0] & 0x20) != 0;
  std::vector<unsigned char> stream;
  uint64_t plain_size = 0;
  std::vector<unsigned char> plain;
  if (mode == 0) {
    stream.assign(data + 1, data + size);
  } else {
    const size_t head = mode == 1 ? 1 : 3;
    if (size < head) return 0;
    plain.assign(data + head, data + size);
    if (repeat && !plain.empty())
      while (plain.size() < kRepeatTo) {
        const size_t k = plain.size();
        plain.resize(2 * k);
        std::memcpy(plain.data() + k, plain.data(), k);
      }
    if (plain.size() > kRepeatTo) plain.resize(kRepeatTo);
    plain_size = plain.size();
    stream.resize(qvOSCalcCompressedLen(static_cast<int32_t>(plain.size())));
    static const unsigned char kNone = 0;  // an empty text still needs an address
    const int64_t z = qvOSCompress(plain.empty() ? &kNone : plain.data(), plain.size(), stream.data(), stream.size());
    if (z < 0) __builtin_trap();  // a compressBound destination always fits
    stream.resize(static_cast<size_t>(z));
    const unsigned edit = mode == 1 ? 0 : data[1] | (data[2] << 8);
    if (mode == 2) stream.resize(edit % (stream.size() + 1));
    if (mode == 3 && !stream.empty()) stream[edit % stream.size()] ^= static_cast<unsigned char>((edit >> 8) | 1);
  }
  // For made streams the low bits pick a room around the plain size too.
  uint64_t cap = kCaps[data[0] & 7];
  if (mode != 0 && (data[0] & 0x40) != 0) {
    static const int64_t kAround[] = {0, -1, 1, 0, 0, -1, 1, 2};
    const int64_t c = static_cast<int64_t>(plain_size) + kAround[data[0] & 7];
    cap = c < 0 ? 0 : static_cast<uint64_t>(c);
  }
  if (cap > kMaxCap) cap = kMaxCap;

  // Exactly `cap` bytes, so that a write past them is caught.
  std::unique_ptr<unsigned char[]> out(new unsigned char[cap ? cap : 1]);
  const int64_t n = qvOSUncompress(stream.data(), stream.size(), out.get(), cap);

  static unsigned char* expected = new unsigned char[kMaxCap];
  const Reference ref = Inflate(stream.data(), stream.size(), expected, cap);
  if (ref.ended) {
    // A stream that ends within the room is a success with zlib's bytes.
    if (n != static_cast<int64_t>(ref.produced)) __builtin_trap();
    if (std::memcmp(out.get(), expected, ref.produced) != 0) __builtin_trap();
  } else {
    // Anything else (damaged, cut short, no room) is a failure, never a
    // short success.
    if (n >= 0) __builtin_trap();
  }
  if (n > static_cast<int64_t>(cap)) __builtin_trap();
  // An untouched stream of ours comes back whole when it has the room.
  if (mode == 1 && cap >= plain_size &&
      (n != static_cast<int64_t>(plain_size) ||
       (plain_size != 0 && std::memcmp(out.get(), plain.data(), plain_size) != 0)))
    __builtin_trap();
  return 0;
}
