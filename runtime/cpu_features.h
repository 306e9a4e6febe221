// Processor feature probe and the feature word hosts read with
// CPUFeatureFlags.
#pragma once

#include <cstdint>

namespace qv_cpu {

// The cpuid and xgetbv results the feature word is composed from.
struct CpuidRegisters {
  uint32_t max_leaf = 0;      // leaf 0 eax
  uint32_t max_ext_leaf = 0;  // leaf 0x80000000 eax
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;  // sub-leaf 0
  uint32_t leaf7_ecx = 0;
  uint32_t leaf7_edx = 0;
  uint32_t leaf7_1_eax = 0;  // sub-leaf 1
  uint32_t ext1_ecx = 0;     // leaf 0x80000001
  uint32_t ext1_edx = 0;
  uint64_t xcr0 = 0;  // xgetbv(0); read only when the OS enabled XSAVE
};

// Feature table entries (entry 0: the probe has run).
enum Feature : int {
  kProbed = 0,
  kSSE,
  kSSE2,
  kSSE3,
  kSSSE3,
  kSSE41,
  kSSE42,
  kSSE4a,
  kAES,
  kSHA,
  kOSXSAVE,
  kAVX,
  kAVX2,
  kFMA,
  kAVX512F,
  kAVX512CD,
  kAVX512PF,
  kAVX512ER,
  kAVX512VL,
  kAVX512BW,
  kAVX512DQ,
  kOSSavesAVX,     // xgetbv: XMM and YMM state enabled
  kOSSavesAVX512,  // xgetbv: opmask and ZMM state enabled as well
  kFeatureCount
};

struct FeatureTable {
  bool has[kFeatureCount] = {};
};

// Fills the table from register values (pure).
FeatureTable TableFromRegisters(const CpuidRegisters& regs);
// Composes the feature word from the table (pure).
uint32_t ComposeFeatureWord(const FeatureTable& table);
// Executes cpuid (and xgetbv only when OSXSAVE is set).
CpuidRegisters ReadRegisters();

}  // namespace qv_cpu
