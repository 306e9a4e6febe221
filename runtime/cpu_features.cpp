/*
 * Turns cpuid and xgetbv results into one 32-bit feature word and keeps it in an atomic.
 * ReadRegisters is the step that touches the processor; TableFromRegisters and ComposeFeatureWord
 * compute only from their arguments, so they can be run on made-up registers. The load hook stores
 * the word, and CPUFeatureFlags probes by itself if it finds zero. Zero can mean "not probed yet"
 * because every composed word contains the bits of 0x6277.
 */
#include "runtime/cpu_features.h"

#include <cpuid.h>

#include <atomic>

#include "qvutil/memory.h"
#include "runtime/lifecycle.h"

namespace qv_cpu {

namespace {

bool Bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// Written once at load (before any host call); read by CPUFeatureFlags.
std::atomic<uint32_t> CPUFeatureWord{0};

uint32_t ProbeAndCompose() { return ComposeFeatureWord(TableFromRegisters(ReadRegisters())); }

}  // namespace

CpuidRegisters ReadRegisters() {
  // Whatever is not read below stays zero, so an absent leaf, or a build for another processor
  // family, shows as missing features.
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) r.max_leaf = a;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d)) r.max_ext_leaf = a;
  if (r.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
    r.leaf1_ecx = c;
    r.leaf1_edx = d;
  }
  // __cpuid_count does not check the highest supported leaf as __get_cpuid does, so this test must
  // come first.
  if (r.max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    r.leaf7_ebx = b;
    r.leaf7_ecx = c;
    r.leaf7_edx = d;
    __cpuid_count(7, 1, a, b, c, d);
    r.leaf7_1_eax = a;
  }
  if (r.max_ext_leaf >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) {
    r.ext1_ecx = c;
    r.ext1_edx = d;
  }
  // xgetbv raises #UD unless the OS has enabled XSAVE (OSXSAVE, leaf 1 ecx
  // bit 27): never run it otherwise.
  if (Bit(r.leaf1_ecx, 27)) {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    r.xcr0 = (static_cast<uint64_t>(hi) << 32) | lo;
  }
#endif
  return r;
}

FeatureTable TableFromRegisters(const CpuidRegisters& r) {
  FeatureTable t;
  t.has[kProbed] = true;
  t.has[kSSE] = Bit(r.leaf1_edx, 25);
  t.has[kSSE2] = Bit(r.leaf1_edx, 26);
  t.has[kSSE3] = Bit(r.leaf1_ecx, 0);
  t.has[kSSSE3] = Bit(r.leaf1_ecx, 9);
  t.has[kFMA] = Bit(r.leaf1_ecx, 12);
  t.has[kSSE41] = Bit(r.leaf1_ecx, 19);
  t.has[kSSE42] = Bit(r.leaf1_ecx, 20);
  t.has[kAES] = Bit(r.leaf1_ecx, 25);
  t.has[kOSXSAVE] = Bit(r.leaf1_ecx, 27);
  t.has[kAVX] = Bit(r.leaf1_ecx, 28);
  t.has[kSSE4a] = r.max_ext_leaf >= 0x80000001u && Bit(r.ext1_ecx, 6);
  if (r.max_leaf >= 7) {
    t.has[kAVX2] = Bit(r.leaf7_ebx, 5);
    t.has[kAVX512F] = Bit(r.leaf7_ebx, 16);
    t.has[kAVX512DQ] = Bit(r.leaf7_ebx, 17);
    t.has[kAVX512PF] = Bit(r.leaf7_ebx, 26);
    t.has[kAVX512ER] = Bit(r.leaf7_ebx, 27);
    t.has[kAVX512CD] = Bit(r.leaf7_ebx, 28);
    t.has[kSHA] = Bit(r.leaf7_ebx, 29);
    t.has[kAVX512BW] = Bit(r.leaf7_ebx, 30);
    t.has[kAVX512VL] = Bit(r.leaf7_ebx, 31);
  }
  if (t.has[kOSXSAVE]) {
    // Every bit of the mask must be set: an xcr0 of 0x7 passes the 0x6 test but fails 0xE6, giving
    // AVX state without AVX-512 state.
    t.has[kOSSavesAVX] = (r.xcr0 & 0x6) == 0x6;
    t.has[kOSSavesAVX512] = (r.xcr0 & 0xE6) == 0xE6;
  }
  return t;
}

uint32_t ComposeFeatureWord(const FeatureTable& t) {
  // Processor bits only: whether the OS saves the wider registers is not
  // part of the word.
  uint32_t word = 0x6277;
  // SSE3 or SSSE3 alone adds 0x8000 here, while the 0x600000 row below needs SSE3 itself. With
  // SSE3, SSSE3, SSE4.1 and SSE4.2 the word becomes 0x63E277.
  if (t.has[kSSE3] || t.has[kSSSE3]) word = 0xE277;
  struct Row {
    Feature feature;
    uint32_t bits;
  };
  static constexpr Row kRows[] = {
      {kSSE41, 0x10000},       {kSSE42, 0x20000},       {kSSE4a, 0x40000},      {kAES, 0x80000},
      {kSHA, 0x100000},        {kSSE3, 0x600000},       {kAVX2, 0x800000},      {kAVX512F, 0x1000000},
      {kAVX512CD, 0x2000000},  {kAVX512PF, 0x4000000},  {kAVX512ER, 0x8000000}, {kAVX512VL, 0x10000000},
      {kAVX512BW, 0x20000000}, {kAVX512DQ, 0x40000000},
  };
  for (const Row& row : kRows)
    if (t.has[row.feature]) word |= row.bits;
  return word;
}

}  // namespace qv_cpu

void qv_lifecycle::OnLoadProbeProcessor() {
  qv_cpu::CPUFeatureWord.store(qv_cpu::ProbeAndCompose(), std::memory_order_release);
}

uint32_t CPUFeatureFlags(void) {
  uint32_t word = qv_cpu::CPUFeatureWord.load(std::memory_order_acquire);
  // Threads that arrive together may each probe and store; no lock is needed.
  if (word == 0) {
    word = qv_cpu::ProbeAndCompose();
    qv_cpu::CPUFeatureWord.store(word, std::memory_order_release);
  }
  return word;
}
