// Time-based UUIDs (RFC 4122 version 1), SMPTE 330M basic UMIDs around
// them, and the GUID, UMID and mob-ID text regroupings.
//
// The generator is shared by every thread of the process (the S3 and Azure
// writers name their temporary folders with it, one thread per file), so its
// state is behind a lock. Stamps are strictly increasing: the Linux clock
// moves in 100-ns steps, so "time + count within the tick" alone would hand
// out a stamp again as soon as the clock catches up with the count.
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "os/uuid_internal.h"
#include "qvutil/os.h"

namespace qvuuid {
namespace {

// 100-ns intervals from 1582-10-15 to 1601-01-01, and from 1601-01-01 (the
// file-time epoch) to 1970-01-01.
constexpr uint64_t kGregorianToFileTime = 0x146BF33E42C000ull;
constexpr uint64_t kFileTimeToUnix = 116444736000000000ull;
// How far stamps may run ahead of the clock: 1024 borrowed ticks, so one
// clock tick yields 1025 UUIDs before the generator waits for the next.
constexpr uint64_t kMaxAhead = 1024;
// After the clock is set back by more than this (1 ms), stamps start again
// from the clock instead of waiting for it to catch up.
constexpr uint64_t kLongestWait = 10000;

std::atomic<ClockFn> g_clock{nullptr};

struct Generator {
  std::mutex mu;
  bool seeded = false;
  bool atfork_registered = false;
  uint64_t last_time = 0;   // the clock at the last call
  uint64_t last_stamp = 0;  // the last stamp handed out
  uint64_t rng = 0;         // private pseudo-random state (never the host's rand())
  uint8_t node[6] = {};
};

constinit Generator g_gen;
static_assert(std::is_trivially_destructible_v<Generator>, "no destructor may run at exit while threads still call");

uint64_t ReadClock() {
  const ClockFn f = g_clock.load(std::memory_order_acquire);
  return f ? f() : UuidTimeNow();
}

// Random bytes from the kernel; getrandom only fails before the pool is
// ready on very old kernels, where the clock, the process and the address
// space layout still tell processes apart.
void Entropy(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == n) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t mix = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 30) ^
                 (static_cast<uint64_t>(getpid()) << 48) ^ reinterpret_cast<uintptr_t>(&mix);
  for (size_t i = got; i < n; i++) {
    mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    p[i] = static_cast<unsigned char>(mix >> 56);
  }
}

// SplitMix64: small, fast and well mixed; enough for clock sequences.
uint64_t NextRandom(Generator& g) {
  uint64_t z = (g.rng += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A forked child is a new process: it must not repeat its parent's node and
// random sequence, and the lock must not be held across the fork.
void BeforeFork() { g_gen.mu.lock(); }
void AfterForkParent() { g_gen.mu.unlock(); }
void AfterForkChild() {
  g_gen.seeded = false;
  g_gen.mu.unlock();
}

void Seed(Generator& g) {
  Entropy(&g.rng, sizeof g.rng);
  Entropy(g.node, sizeof g.node);
  g.node[0] |= 0x01;  // multicast bit: a node that is no network address
  g.seeded = true;
  if (!g.atfork_registered) {
    pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild);
    g.atfork_registered = true;
  }
}

// The next stamp: above the last one, never more than kMaxAhead ahead of the
// clock. Called with the lock held.
uint64_t NextStamp(Generator& g) {
  for (;;) {
    const uint64_t now = ReadClock();
    if (now < g.last_time && g.last_stamp - now > kLongestWait) {
      // The wall clock was set back. Waiting for it to catch up could take
      // hours; start again from the new time instead. Each UUID has a fresh
      // random clock sequence, which keeps these apart from the earlier ones.
      g.last_stamp = now - 1;
    }
    g.last_time = now;
    const uint64_t stamp = g.last_stamp + 1 > now ? g.last_stamp + 1 : now;
    if (stamp - now <= kMaxAhead) {
      g.last_stamp = stamp;
      return stamp;
    }
    // Every tick of this clock reading is used: wait for the clock to move.
    sched_yield();
  }
}

template <typename Ch>
void PutHex(Ch*& out, const char*& in, int count) {
  for (int i = 0; i < count && *in; i++) *out++ = static_cast<Ch>(static_cast<unsigned char>(*in++));
}

// Copies up to `count` characters, passing over dashes, stopping at the end
// of the input. Returns false when the input ended first.
template <typename Ch>
bool CopyDigits(Ch*& out, const char*& in, int count) {
  for (int i = 0; i < count; i++) {
    while (*in == '-') in++;
    if (*in == '\0') return false;
    *out++ = static_cast<Ch>(static_cast<unsigned char>(*in++));
  }
  return true;
}

// Copies groups of digits (dashes in the input passed over), writing a dash
// between groups; stops at the end of the input.
template <typename Ch, size_t N>
void Regroup(Ch* out, const char* in, const int (&groups)[N], bool braces) {
  if (out == nullptr) return;
  if (in == nullptr) {
    *out = 0;
    return;
  }
  if (braces) *out++ = '{';
  bool complete = true;
  for (size_t g = 0; g < N && complete; g++) {
    if (g > 0) {
      while (*in == '-') in++;
      if (*in == '\0') {
        complete = false;
        break;
      }
      *out++ = '-';
    }
    complete = CopyDigits(out, in, groups[g]);
  }
  if (braces && complete) *out++ = '}';
  *out = 0;
}

constexpr int kGuidGroups[] = {8, 4, 4, 4, 12};
constexpr int kMobGroups[] = {16, 12, 4};

template <typename Ch>
void ToMob(Ch* out, const char* guid_text) {
  if (guid_text != nullptr && *guid_text == '{') guid_text++;
  Regroup(out, guid_text, kMobGroups, false);
}

// The UMID hex text has no dashes: its 64 characters are copied as they
// stand, with a dash after the 26th, 32nd, 48th and 60th.
template <typename Ch>
void ToMobFull(Ch* out, const char* hex) {
  if (out == nullptr) return;
  if (hex != nullptr) {
    static constexpr int kGroups[] = {26, 6, 16, 12, 4};
    for (int g = 0; g < 5 && *hex; g++) {
      if (g > 0) *out++ = '-';
      PutHex(out, hex, kGroups[g]);
    }
  }
  *out = 0;
}

constexpr uint8_t kUmidLabel[12] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0F, 0x20};

}  // namespace

uint64_t UuidTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const uint64_t file_time =
      static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100 + kFileTimeToUnix;
  return file_time + kGregorianToFileTime;
}

void SetClockForTest(ClockFn clock) { g_clock.store(clock, std::memory_order_release); }

uint64_t TimeStampOf(const void* guid) {
  GUID g;
  std::memcpy(&g, guid, sizeof g);
  return static_cast<uint64_t>(g.Data1) | static_cast<uint64_t>(g.Data2) << 32 |
         static_cast<uint64_t>(g.Data3 & 0x0FFF) << 48;
}

}  // namespace qvuuid

using namespace qvuuid;

int32_t qvOSGenerateUMID330(uint8_t out[32]) {
  if (out == nullptr) return 0;
  GUID g;
  qvOSMakeGUID(&g);
  uint8_t material[16];
  std::memcpy(material, &g, sizeof material);
  return qvOSSetUMID330(out, material);
}

int32_t qvOSMakeGUID(GUID* out) {
  if (out == nullptr) return 0;
  uint64_t stamp, random;
  uint8_t node[6];
  {
    std::lock_guard<std::mutex> lock(g_gen.mu);
    if (!g_gen.seeded) Seed(g_gen);
    stamp = NextStamp(g_gen);
    random = NextRandom(g_gen);
    std::memcpy(node, g_gen.node, sizeof node);
  }
  out->Data1 = static_cast<uint32_t>(stamp);
  out->Data2 = static_cast<uint16_t>(stamp >> 32);
  out->Data3 = static_cast<uint16_t>(((stamp >> 48) & 0x0FFF) | 0x1000);
  out->Data4[0] = static_cast<uint8_t>(((random >> 8) & 0x3F) | 0x80);
  out->Data4[1] = static_cast<uint8_t>(random);
  std::memcpy(out->Data4 + 2, node, sizeof node);
  return 1;
}

int32_t qvOSSetUMID330(uint8_t out[32], const uint8_t material[16]) {
  if (out == nullptr || material == nullptr) return 0;
  std::memcpy(out, kUmidLabel, sizeof kUmidLabel);
  out[12] = 0x13;
  out[13] = out[14] = out[15] = 0;
  std::memmove(out + 16, material, 16);
  return 1;
}

void qvOSUMIDConvertToMob(char* out, const char* guid_text) { ToMob(out, guid_text); }
void qvOSUMIDConvertToMobFULL(char* out, const char* umid_hex) { ToMobFull(out, umid_hex); }
void qvOSUMIDConvertToMobFULLW(char16_t* out, const char* umid_hex) { ToMobFull(out, umid_hex); }
void qvOSUMIDConvertToMobW(char16_t* out, const char* guid_text) { ToMob(out, guid_text); }

void qvOSUMIDConvertToUMID(char* out, const char* mob_text) { Regroup(out, mob_text, kGuidGroups, true); }

void qvOSUMIDConvertToUUID(char* out, const char* full_mob_text) {
  const char* in = full_mob_text;
  if (in != nullptr) {
    // Pass over the label, length and instance groups with their dashes.
    const int skip = *in == '{' ? 35 : 34;
    for (int i = 0; i < skip && *in; i++) in++;
  }
  Regroup(out, in, kGuidGroups, true);
}
