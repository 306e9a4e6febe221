// Internals of the AXF reader shared with its tests and the fuzz target.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/axf_format.h"
#include "media/axf_io.h"
#include "qvutil/media.h"

namespace axf {

// One decoded structure.
struct AxfStructure {
  std::string name;
  uint32_t version_word = 0;
  uint64_t start = 0;
  uint64_t total_length = 0;
  uint64_t block_size = 0;
  uint64_t payload_offset = 0;
  uint64_t payload_length = 0;
  uint64_t padding_length = 0;
  uint64_t recorded_offset = 0;
  int64_t creation_time = 0;
  std::string uuid_text;
  std::string encoding_label;
  std::string header_text;
  std::string payload_format;
  std::string checksum_kind;
  std::string payload;
};

inline constexpr const std::array<const char*, 10>& AxfStructureNames = kStructureNames;
inline bool AxfIsStructureName(std::string_view name) { return IsStructureName(name); }

// An entry as the reader keeps it: the texts already cut to the widths of
// AxfEntryInfo, which is built from it only when a host asks.
struct AxfEntry {
  uint32_t type = 0;
  int64_t index = -1;
  int64_t position = -1;
  uint64_t block_size = 0;
  uint64_t payload_offset = 0;
  uint64_t size = 0;
  uint64_t aligned_size = 0;
  uint64_t object_base = 0;
  std::string object_uuid, path, name, target;
  std::array<std::string, 9> attributes;  // owner ... last_accessed_time
};

// Payload fields of an entry from its object's base and block size and, for
// entries of a FileFooter, the footer's start (0 for FileTree entries).
void AxfSetEntryPayload(AxfEntry* e, uint64_t base, uint64_t block_size, uint64_t footer_start);

// Limits: the payload a structure may load, and the memory the entries and
// object records of one archive may take.
constexpr uint64_t kMaxLoadedPayload = 512ull << 20;
constexpr size_t kEntryMemoryBudget = 256u << 20;
constexpr size_t kScanWindow = 0x400060;  // 4 MiB + 96

// Test seam: replaces kEntryMemoryBudget for readers opened afterwards
// (0 restores it).
void AxfSetEntryBudgetForTest(size_t bytes);

// A reader over any storage (memory buffers, virtual files in tests).
AxfReader* AxfOpenIo(std::unique_ptr<AxfIo> io, const char* path);

// Decoding of single structures, for tests.
bool AxfReadStructure(AxfReader* r, uint64_t offset, AxfStructure* out, bool load);
bool AxfFindNextStructure(AxfReader* r, uint64_t from, AxfStructure* out);

}  // namespace axf
