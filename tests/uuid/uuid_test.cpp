// Time-based UUIDs, SMPTE 330M UMIDs and the mob-ID text regroupings.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/uuid_internal.h"
#include "qvutil.h"

namespace {

using Bytes = std::array<uint8_t, 16>;

// An array of bytes has == and <, which the threads test needs to sort UUIDs and find equal
// neighbours.
Bytes BytesOf(const GUID& g) {
  Bytes b;
  std::memcpy(b.data(), &g, 16);
  return b;
}

// Gives two lower-case digits for each byte, in memory order; buf holds the two digits and the
// terminator.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// A failure here is recorded but the caller runs on, since gtest's ASSERT macros can't be used in
// a function that returns a value.
GUID Make() {
  GUID g;
  EXPECT_EQ(qvOSMakeGUID(&g), 1);
  return g;
}

TEST(Uuid, VersionVariantAndOneMulticastNode) {
  const GUID first = Make();
  for (int i = 0; i < 2000; i++) {
    const GUID g = Make();
    // The version is the top four bits of Data3, so 0x11EE >> 12 gives 1.
    ASSERT_EQ(g.Data3 >> 12, 1) << "version";
    // The variant is the top two bits, which must be 10, so this byte lies between 0x80 and 0xBF.
    ASSERT_EQ(g.Data4[0] & 0xC0, 0x80) << "variant";
    ASSERT_EQ(std::memcmp(g.Data4 + 2, first.Data4 + 2, 6), 0) << "node";
  }
  // The lowest bit of the first node byte marks a multicast address, which no real network card
  // has as its own.
  EXPECT_EQ(first.Data4[2] & 1, 1) << "multicast bit";
  EXPECT_EQ(qvOSMakeGUID(nullptr), 0);
}

// Python's own uuid module reads the UUIDs back from their bytes in memory
// (the little-endian field layout it calls bytes_le).
TEST(Uuid, DecodedByPythonTimeIsNow) {
  // One Python process gets all 20 UUIDs as hex arguments and prints one line of five numbers for
  // each, so the second loop must read in the order the arguments were built.
  std::vector<GUID> guids(20);
  const uint64_t before = qvuuid::UuidTimeNow();
  for (GUID& g : guids) qvOSMakeGUID(&g);
  const uint64_t after = qvuuid::UuidTimeNow();
  std::string cmd =
      "python3 -c 'import sys, uuid\n"
      "for h in sys.argv[1:]:\n"
      "  u = uuid.UUID(bytes_le=bytes.fromhex(h))\n"
      "  print(u.version, int(u.variant == uuid.RFC_4122), u.time, (u.node >> 40) & 1, u.clock_seq)' ";
  for (const GUID& g : guids) cmd += Hex(reinterpret_cast<const uint8_t*>(&g), 16) + " ";
  // The deleter runs pclose even when an ASSERT leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(p);
  uint64_t last = 0;
  for (const GUID& g : guids) {
    int version = 0, rfc = 0, multicast = 0, clock_seq = 0;
    unsigned long long time = 0;
    ASSERT_EQ(std::fscanf(p.get(), "%d %d %llu %d %d", &version, &rfc, &time, &multicast, &clock_seq), 5);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(rfc, 1);
    EXPECT_EQ(multicast, 1);
    EXPECT_EQ(time, qvuuid::TimeStampOf(&g));
    // The clock sequence has 14 bits: the six below the variant, then the next byte. Data4[0] =
    // 0xA5 and Data4[1] = 0x3C give 0x253C.
    EXPECT_EQ(clock_seq, ((g.Data4[0] & 0x3F) << 8) | g.Data4[1]);
    // Between the clock before and after, allowing the borrowed ticks.
    EXPECT_GE(time, before);
    EXPECT_LE(time, after + 1024);
    EXPECT_GT(time, last);
    last = time;
  }
}

// Eight threads make 800000 UUIDs. Each checks the order of its own while running; uniqueness
// across threads is checked after they have all ended. The outer vector has its full size before
// the first thread starts and each thread touches only made[t], so no lock is needed.
TEST(Uuid, EightThreadsAllDistinctAndIncreasing) {
  constexpr int kThreads = 8, kEach = 100000;
  std::vector<std::vector<Bytes>> made(kThreads);
  // Holds the threads back until all are created, so that their calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<int> not_increasing{0};
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      made[t].reserve(kEach);
      uint64_t last = 0;
      for (int i = 0; i < kEach; i++) {
        GUID g;
        qvOSMakeGUID(&g);
        const uint64_t stamp = qvuuid::TimeStampOf(&g);
        if (stamp <= last) not_increasing++;
        last = stamp;
        made[t].push_back(BytesOf(g));
      }
    });
  go = true;
  // Joining must come before made is read, as it makes the threads' writes visible here.
  for (auto& th : threads) th.join();
  std::vector<Bytes> all;
  for (auto& v : made) all.insert(all.end(), v.begin(), v.end());
  // Sorting puts equal UUIDs side by side, so comparing neighbours finds any duplicate.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a UUID was handed out twice";
  EXPECT_EQ(not_increasing.load(), 0);
  // Stamps alone are unique too: no two callers share one.
  std::vector<uint64_t> stamps;
  // Stricter than the check on whole UUIDs, which could still differ in the clock sequence while
  // sharing a stamp.
  for (const Bytes& b : all) stamps.push_back(qvuuid::TimeStampOf(b.data()));
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());
}

TEST(Uuid, ForkedChildHasItsOwnNode) {
  // Made before the fork, so that the child starts with a copy of a generator already in use.
  const GUID parent = Make();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    GUID g[2];
    qvOSMakeGUID(&g[0]);
    qvOSMakeGUID(&g[1]);
    // _exit leaves without returning into gtest and without running exit handlers or flushing
    // stdio buffers copied from the parent. The exit status tells the parent whether all 32 bytes
    // were written.
    _exit(write(fds[1], g, sizeof g) == sizeof g ? 0 : 1);
  }
  // With the parent's write end closed, the read below gets end of file if the child dies early,
  // instead of blocking forever.
  close(fds[1]);
  GUID child[2];
  ASSERT_EQ(read(fds[0], child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const GUID after = Make();
  EXPECT_NE(std::memcmp(child[0].Data4 + 2, parent.Data4 + 2, 6), 0) << "the child repeats the parent's node";
  EXPECT_EQ(std::memcmp(child[0].Data4 + 2, child[1].Data4 + 2, 6), 0);
  EXPECT_EQ(child[0].Data4[2] & 1, 1);
  EXPECT_EQ(std::memcmp(after.Data4 + 2, parent.Data4 + 2, 6), 0) << "the parent keeps its node";
}

// ---- the generator on a clock the test drives ----

std::atomic<uint64_t> g_fake_now{0};
// Counts clock reads, so tests can tell a call that waited from one that did not.
std::atomic<int> g_reads{0};
std::atomic<int> g_advance_after{-1};  // reads after which the clock moves on
std::atomic<uint64_t> g_advance_to{0};

// The read is counted before the comparison, so with g_advance_after at 1028 the 1029th read is
// the first to give the new time. From then on every read stores g_advance_to again, overriding a
// time set by the test.
uint64_t FakeClock() {
  const int n = ++g_reads;
  const int at = g_advance_after.load();
  if (at >= 0 && n > at) g_fake_now = g_advance_to.load();
  return g_fake_now.load();
}

class FakeClockTest : public ::testing::Test {
 protected:
  // Well ahead of any stamp the real clock or an earlier test of this
  // process has given (a day apart per test).
  static inline int tests_run_ = 0;
  // Stamps count units of 100 ns, so 864000000000 is one day. gtest builds a new fixture object
  // for each test, so this runs once per test and before SetUp installs the fake clock.
  const uint64_t base_ = qvuuid::UuidTimeNow() + 864000000000ull * ++tests_run_;
  // These globals outlive a test, so they are reset before the generator can read them through
  // FakeClock.
  void SetUp() override {
    g_fake_now = base_;
    g_reads = 0;
    g_advance_after = -1;
    qvuuid::SetClockForTest(FakeClock);
  }
  void TearDown() override { qvuuid::SetClockForTest(nullptr); }
  static uint64_t Stamp() {
    GUID g;
    qvOSMakeGUID(&g);
    return qvuuid::TimeStampOf(&g);
  }
};

TEST_F(FakeClockTest, OneTickGives1025ThenWaitsForTheNext) {
  // The clock stands still, yet 1025 stamps come out, from base_ to base_ + 1024: up to 1024 units
  // are borrowed from the future.
  for (uint64_t i = 0; i <= 1024; i++) ASSERT_EQ(Stamp(), base_ + i) << i;
  EXPECT_EQ(g_reads.load(), 1025) << "no waiting within the tick";
  // The 1026th waits: the clock is read until it moves (here after three
  // more reads, to a coarse next tick).
  g_advance_to = base_ + 10000;
  // Reads 1026 to 1028 still see the old time and read 1029 sees the new one, hence the count of
  // 1025 + 4 below.
  g_advance_after = 1025 + 3;
  EXPECT_EQ(Stamp(), base_ + 10000);
  EXPECT_EQ(g_reads.load(), 1025 + 4);
  // The clock still shows base_ + 10000, so this stamp is borrowed again.
  EXPECT_EQ(Stamp(), base_ + 10001);
}

// With steps 0, 0, 1 a count within the tick would give base_, base_ + 1 and then base_ + 1 again.
// The generator must go on from its last stamp instead.
TEST_F(FakeClockTest, FineClockNeverRepeatsAStamp) {
  // The clock moves by one unit between some calls but not others: a
  // "time + count within the tick" stamp would repeat after a step.
  const int steps[] = {0, 0, 1, 0, 1, 1, 0, 0, 0, 3, 0, 1, 2, 0, 0};
  uint64_t last = 0;
  for (int step : steps) {
    g_fake_now += step;
    const uint64_t s = Stamp();
    EXPECT_GT(s, last);
    EXPECT_GE(s, g_fake_now.load());
    EXPECT_LE(s, g_fake_now.load() + 1024);
    last = s;
  }
}

TEST_F(FakeClockTest, ClockSetBackDoesNotBlock) {
  const uint64_t a = Stamp();
  // A small step back: stamps keep increasing without a long wait.
  g_fake_now = base_ - 5;
  // The clock is now behind the stamp already given, so b has to lie ahead of the clock.
  const uint64_t b = Stamp();
  EXPECT_GT(b, a);
  // An hour back: the generator starts again from the clock at once.
  g_fake_now = base_ - 36000000000ull;
  // Taken just before the call, to show that the next stamp costs a single clock read and so no
  // waiting.
  const int reads = g_reads.load();
  const uint64_t c = Stamp();
  // Equal to the clock, and so below a and b: after a large step back, increasing order is given
  // up.
  EXPECT_EQ(c, g_fake_now.load());
  EXPECT_EQ(g_reads.load(), reads + 1);
  EXPECT_GT(Stamp(), c);
}

// ---- UMIDs ----

constexpr uint8_t kLabel[16] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05,
                                0x01, 0x01, 0x0F, 0x20, 0x13, 0x00, 0x00, 0x00};

// The 16 label bytes come first, then the material. The 0xEE fill exposes any byte left unwritten,
// and the distinct material values expose any change of order.
TEST(Umid, SetAroundGivenMaterial) {
  uint8_t material[16], umid[32];
  for (int i = 0; i < 16; i++) material[i] = static_cast<uint8_t>(i);
  std::memset(umid, 0xEE, sizeof umid);
  EXPECT_EQ(qvOSSetUMID330(umid, material), 1);
  EXPECT_EQ(Hex(umid, 32),
            "060a2b340101010501010f201300000000010203040506070809"
            "0a0b0c0d0e0f");
  EXPECT_EQ(qvOSSetUMID330(nullptr, material), 0);
  EXPECT_EQ(qvOSSetUMID330(umid, nullptr), 0);
}

TEST(Umid, GeneratedAroundANewUuid) {
  uint8_t a[32], b[32];
  EXPECT_EQ(qvOSGenerateUMID330(a), 1);
  EXPECT_EQ(qvOSGenerateUMID330(b), 1);
  EXPECT_EQ(std::memcmp(a, kLabel, 16), 0);
  EXPECT_EQ(std::memcmp(b, kLabel, 16), 0);
  EXPECT_NE(std::memcmp(a + 16, b + 16, 16), 0);
  GUID g;
  std::memcpy(&g, a + 16, 16);
  EXPECT_EQ(g.Data3 >> 12, 1);
  EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
  const uint64_t now = qvuuid::UuidTimeNow();
  // The fake-clock tests may have left stamps days ahead in this process. This bound then holds
  // only because the generator restarts from a clock that is far behind.
  EXPECT_LE(qvuuid::TimeStampOf(&g), now + 1024);
  EXPECT_GT(qvuuid::TimeStampOf(&g) + 600000000ull, now);  // within a minute
  EXPECT_EQ(qvOSGenerateUMID330(nullptr), 0);
}

// ---- text regroupings ----

// Input in a heap block of exactly its size, so that reading past its
// terminator is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const std::string& s) {
  auto p = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(p.get(), s.c_str(), s.size() + 1);
  return p;
}

// Runs a narrow or wide converter into a heap block of cap characters and returns the result as a
// narrow string, so both kinds compare with the same expected text. The '#' fill is not zero, so a
// missing terminator shows as a string of length cap.
template <typename Ch>
std::string Convert(void (*fn)(Ch*, const char*), const std::string& in, size_t cap) {
  auto out = std::make_unique<Ch[]>(cap);
  std::fill(out.get(), out.get() + cap, static_cast<Ch>('#'));
  auto text = Exact(in);
  fn(out.get(), text.get());
  std::string s;
  for (size_t i = 0; i < cap && out[i]; i++) {
    // Without this check the cast could hide a wrong wide character: 0x0130 would become 0x30, the
    // digit '0'.
    EXPECT_LT(static_cast<unsigned>(out[i]), 0x80u);
    s += static_cast<char>(out[i]);
  }
  EXPECT_LT(s.size(), cap) << "unterminated";
  return s;
}

// One conversion with its input and expected output; wide is null where a row has no wide
// converter to test.
struct Conversion {
  const char* name;
  void (*narrow)(char*, const char*);
  void (*wide)(char16_t*, const char*);
  // In characters, with the terminator: exactly the full output, such as 34 + 1 for a mob, so a
  // longer write leaves the heap block.
  size_t cap;
  const char* in;
  const char* out;
};

// The converters move hyphens and braces but keep the digits' case. The two uuid rows also drop
// the first 32 digits, with or without braces around the input.
const Conversion kConversions[] = {
    {"mob", qvOSUMIDConvertToMob, qvOSUMIDConvertToMobW, 35, "{0123ABCD-4567-89EF-FEDC-BA9876543210}",
     "0123ABCD456789EF-FEDCBA987654-3210"},
    {"mob lower case", qvOSUMIDConvertToMob, qvOSUMIDConvertToMobW, 35, "{0123abcd-4567-89ef-fedc-ba9876543210}",
     "0123abcd456789ef-fedcba987654-3210"},
    {"mob full", qvOSUMIDConvertToMobFULL, qvOSUMIDConvertToMobFULLW, 69,
     "060A2B340101010501010F20130000000123456789ABCDEFFEDCBA9876543210",
     "060A2B340101010501010F2013-000000-0123456789ABCDEF-FEDCBA987654-3210"},
    {"mob full lower case", qvOSUMIDConvertToMobFULL, qvOSUMIDConvertToMobFULLW, 69,
     "060a2b340101010501010f20130000000123456789abcdeffedcba9876543210",
     "060a2b340101010501010f2013-000000-0123456789abcdef-fedcba987654-3210"},
    {"umid", qvOSUMIDConvertToUMID, nullptr, 39, "0123ABCD456789EF-FEDCBA987654-3210",
     "{0123ABCD-4567-89EF-FEDC-BA9876543210}"},
    {"uuid", qvOSUMIDConvertToUUID, nullptr, 39, "060A2B340101010501010F2013-000000-0123456789ABCDEF-FEDCBA987654-3210",
     "{01234567-89AB-CDEF-FEDC-BA9876543210}"},
    {"uuid braced", qvOSUMIDConvertToUUID, nullptr, 39,
     "{060a2b340101010501010f2013-000000-0123456789abcdef-fedcba987654-3210}",
     "{01234567-89ab-cdef-fedc-ba9876543210}"},
};

TEST(UmidText, KnownForms) {
  for (const Conversion& c : kConversions) {
    EXPECT_EQ(Convert(c.narrow, c.in, c.cap), c.out) << c.name;
    if (c.wide) {
      EXPECT_EQ(Convert(c.wide, c.in, c.cap), c.out) << c.name << " W";
    }
  }
}

// Tries every proper prefix of each input, the empty one included. How much output a prefix must
// give is left open, but it must be terminated, match the start of the full form and be the same
// for narrow and wide.
TEST(UmidText, ShortInputsStopAtTheirEnd) {
  for (const Conversion& c : kConversions) {
    const std::string in = c.in, full = c.out;
    for (size_t n = 0; n < in.size(); n++) {
      const std::string got = Convert(c.narrow, in.substr(0, n), c.cap);
      // Whatever was written is the start of the full form.
      EXPECT_EQ(full.compare(0, got.size(), got), 0) << c.name << " from " << n << " chars: " << got;
      if (c.wide) {
        EXPECT_EQ(Convert(c.wide, in.substr(0, n), c.cap), got) << c.name << " W";
      }
    }
  }
  // Starts as "x", so the empty result proves that a null input still gets a terminator written.
  char out[39] = "x";
  qvOSUMIDConvertToUMID(out, nullptr);
  EXPECT_STREQ(out, "");
  qvOSUMIDConvertToUMID(nullptr, "0123");  // nothing to write to
}

TEST(UmidText, RoundTripsOfRealUuids) {
  for (int i = 0; i < 50; i++) {
    GUID g = Make();
    char guid_text[39];
    // Upper case, to match the digits in the hex prefix below; 39 is 38 characters and the
    // terminator.
    std::snprintf(guid_text, sizeof guid_text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    const std::string mob = Convert(qvOSUMIDConvertToMob, guid_text, 35);
    EXPECT_EQ(mob.size(), 34u);
    EXPECT_EQ(Convert(qvOSUMIDConvertToUMID, mob, 39), guid_text);
    // The full form around the same digits gives the GUID text back.
    std::string hex = "060A2B340101010501010F2013000000";
    // Leaves the 32 bare digits, making 64 with the prefix; the full form adds four hyphens,
    // giving 68.
    for (char ch : std::string(guid_text))
      if (ch != '{' && ch != '}' && ch != '-') hex += ch;
    const std::string full = Convert(qvOSUMIDConvertToMobFULL, hex, 69);
    EXPECT_EQ(full.size(), 68u);
    EXPECT_EQ(Convert(qvOSUMIDConvertToUUID, full, 39), guid_text);
  }
}

}  // namespace
