// base64 of 64 MiB against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock, and
// UTF-8 to UTF-16 against glibc's iconv.
#include <iconv.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Runs each conversion of the library and its counterpart over the same prepared data. D() builds
// the inputs and the shared output buffers on its first call, before the timed loop, and later
// benchmarks reuse them, overwriting each other's output. Each decoder reads text made by its own
// side's encoder, since the two formats differ in line feeds. The base64 rates count the raw kSize
// bytes in both directions, so the extra line feeds do not distort them; the UTF-8 rates count
// input bytes.
constexpr size_t kSize = 64u << 20;

struct Data {
  std::vector<unsigned char> bytes;
  std::string ours_text;  // with the library's line feeds
  std::string peer_text;  // one OpenSSL block
  std::vector<char> enc_out;
  std::vector<unsigned char> dec_out;
  std::string utf8;  // mixed-script text
  std::vector<qvwchar> utf16_out;
  Data() : bytes(kSize) {
    // A fixed seed gives the same data on each run. The text pieces below draw from the same
    // generator, so changing how many bytes are drawn changes the text too.
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    size_t len = 0;
    char* t = base64_encode(bytes.data(), kSize, &len, nullptr);
    ours_text.assign(t, len);
    QVFree(t);
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock appends:
    // 4 * 22369622 + 1 = 89478489. The second resize cuts the string to the returned length, which
    // leaves the NUL out, as EVP_DecodeBlock needs a multiple of four characters.
    peer_text.resize(4 * ((kSize + 2) / 3) + 1);
    peer_text.resize(static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(peer_text.data()), bytes.data(), static_cast<int>(kSize))));
    // Holds the encoded text of either side. Dividing by 72 adds room for the line feeds of ours:
    // 89478485 + 5 + 1242756 = 90721246 bytes, while OpenSSL needs 89478489.
    enc_out.resize(kSize * 4 / 3 + 5 + (kSize * 4 / 3 + 4) / 72);
    dec_out.resize(kSize);
    // Paths and names as the file layer converts them: mostly ASCII with
    // accented letters, some CJK and an occasional emoji.
    const char* pieces[] = {"media/",
                            "clip_",
                            "\xC3\xA9t\xC3\xA9",
                            "\xE4\xB8\xAD\xE6\x96\x87",
                            "v2.mxf ",
                            "\xF0\x9F\x8E\xAC",
                            "Stra\xC3\x9F"
                            "e"};
    while (utf8.size() < kSize / 4) utf8 += pieces[rng() % 7];
    // No UTF-8 sequence gives more UTF-16 units than it has bytes: one to three bytes become one
    // unit, four bytes become two. The byte count plus one is therefore enough, also with a
    // terminator.
    utf16_out.resize(utf8.size() + 1);
  }
};

Data& D() {
  static Data d;
  return d;
}

void BM_base64_encode(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    size_t len = 0;
    base64_encode(d.bytes.data(), kSize, &len, d.enc_out.data());
    benchmark::DoNotOptimize(d.enc_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_EVP_EncodeBlock(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(d.enc_out.data()), d.bytes.data(), static_cast<int>(kSize));
    benchmark::DoNotOptimize(d.enc_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_base64_decode(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    size_t len = 0;
    if (base64_decode(d.ours_text.data(), d.ours_text.size(), &len, d.dec_out.data()) == nullptr || len != kSize)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.dec_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// The same with a new buffer each time, as most callers use it.
void BM_base64_decode_new_buffer(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    size_t len = 0;
    // With a null output pointer the library allocates the result, and the caller releases it with
    // QVFree; both lie inside the timed loop.
    unsigned char* out = base64_decode(d.ours_text.data(), d.ours_text.size(), &len, nullptr);
    if (out == nullptr || len != kSize) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    QVFree(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_EVP_DecodeBlock(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    if (EVP_DecodeBlock(d.dec_out.data(), reinterpret_cast<const unsigned char*>(d.peer_text.data()),
                        static_cast<int>(d.peer_text.size())) < 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(d.dec_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

// OpenSSL into a new buffer each time: the page faults of a fresh 64 MiB
// block are part of both sides.
void BM_EVP_DecodeBlock_new_buffer(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    // EVP_DecodeBlock writes three bytes per four characters and counts padding as zero bytes, so
    // this block is 22369622 * 3 = 67108866 bytes, two more than kSize. For the same reason the
    // result is tested only for being negative, not against kSize.
    auto* out = static_cast<unsigned char*>(std::malloc(d.peer_text.size() / 4 * 3));
    if (EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(d.peer_text.data()),
                        static_cast<int>(d.peer_text.size())) < 0)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_qvStr_UTF8_to_wchar(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    qvStr_UTF8_to_wchar(d.utf16_out.data(), d.utf8.data(), static_cast<int>(d.utf8.size()));
    benchmark::DoNotOptimize(d.utf16_out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.utf8.size()));
}

void BM_iconv_UTF8_to_UTF16(benchmark::State& state) {
  Data& d = D();
  // Naming the byte order keeps iconv from putting a byte order mark in front of the output.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances these pointers and counts down the sizes, so they are set afresh for each
    // pass.
    char* in = d.utf8.data();
    size_t in_left = d.utf8.size();
    char* out = reinterpret_cast<char*>(d.utf16_out.data());
    size_t out_left = d.utf16_out.size() * sizeof(qvwchar);
    // A call with null buffers puts the descriptor back into its initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(d.utf16_out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.utf8.size()));
}

// MinTime adds /min_time:1.000, with three decimals, to the name; the strings in main have to
// match it exactly.
BENCHMARK(BM_base64_encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EVP_EncodeBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_base64_decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_base64_decode_new_buffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EVP_DecodeBlock)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EVP_DecodeBlock_new_buffer)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_qvStr_UTF8_to_wchar)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_iconv_UTF8_to_UTF16)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  qvbench::AddRatio("BM_base64_encode/min_time:1.000", "BM_EVP_EncodeBlock/min_time:1.000");
  qvbench::AddRatio("BM_base64_decode/min_time:1.000", "BM_EVP_DecodeBlock/min_time:1.000");
  qvbench::AddRatio("BM_base64_decode_new_buffer/min_time:1.000", "BM_EVP_DecodeBlock_new_buffer/min_time:1.000");
  qvbench::AddRatio("BM_qvStr_UTF8_to_wchar/min_time:1.000", "BM_iconv_UTF8_to_UTF16/min_time:1.000");
  return qvbench::Main(argc, argv);
}
