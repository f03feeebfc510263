#pragma once
// How the program's allocator treats large buffers.

#include <cstddef>

namespace pelmaris::qt {

// Blocks from this size up come straight from the system and go back to it when freed.
inline constexpr std::size_t kLargeBlockBytes = 128 * 1024;

// Keeps large short-lived buffers (snapshots for the page, their copies on the way) out of the
// allocator's heaps. Without it the C library raises its threshold to the largest block freed so
// far, so every snapshot afterwards comes from a heap, and a burst leaves tens of megabytes of
// freed but kept memory behind in the per-thread heaps. Call before any thread starts.
void keep_large_blocks_out_of_heaps();

}  // namespace pelmaris::qt
