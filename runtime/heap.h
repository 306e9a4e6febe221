// Allocation tracking set-up and sweep, run by the load and unload sequence.
#pragma once

void MemTrackInit();
void MemTrackFreeLost();

// The tag stored for a tracked heap block (64 bytes, not always
// terminated), or null when the block is not tracked. For tests.
const char* MemTrackTagOf(const void* block);
