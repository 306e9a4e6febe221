// Internal seams of the AXF writer (tests only).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/axf_io.h"
#include "qvutil/media.h"

namespace axf {

// A writer on an output the caller made (memory-less fakes, failing media).
AxfWriter* AxfWriterOpenIo(std::unique_ptr<AxfIo> out, const char* path);

// Archive-path rules: the given path, else the source's base name (cut at
// "?", trailing separators removed); "\" becomes "/"; one leading "/"; an
// empty path becomes "/unnamed".
std::string AxfArchivePathFor(const char* given, const std::string& source);

// Replaces the system clock (seconds since 1970, UTC) for every time the
// writer records.
void AxfWriterSetClockForTest(AxfWriter* w, int64_t (*now_seconds)());

// Replaces the clock-and-address seed of the random object UUID.
void AxfWriterSetSeedForTest(AxfWriter* w, uint64_t seed);

// The xorshift64 UUID of a seed; a zero seed is replaced by a fixed non-zero
// value, since xorshift never leaves the zero state.
void AxfRandomUuid(uint64_t seed, uint8_t out[16]);

}  // namespace axf
