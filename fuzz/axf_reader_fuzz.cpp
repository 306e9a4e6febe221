// The AXF reader over a memory buffer: no crash, no hang, and every entry
// inside the buffer or marked unknown.
#include <cstdint>
#include <cstring>

#include "media/axf_io.h"
#include "media/axf_reader.h"
#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AxfReader* r = axf::AxfOpenIo(axf::AxfIoOpenMemory(data, size), "fuzz");
  if (!r) __builtin_trap();
  for (uint64_t i = 0; i < axf_get_count(r); i++) {
    const AxfEntryInfo* e = axf_getinfo(r, i);
    if (!e || e->path[sizeof e->path - 1] || e->name[sizeof e->name - 1]) __builtin_trap();
    if (e->payload_offset && (e->payload_offset > size || (e->type == 1 && e->size > size - e->payload_offset)))
      __builtin_trap();
  }
  for (uint64_t i = 0; i < axf_get_object_count(r); i++)
    if (!axf_get_object_info(r, i)) __builtin_trap();
  axf_find(r, "/");
  axf_close(r);
  return 0;
}
