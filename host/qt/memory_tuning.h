#pragma once
// How the program's allocator, and that of the web engine's processes, treat freed memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pelmaris::qt {

// Blocks from this size up come straight from the system and go back to it when freed.
inline constexpr std::size_t kLargeBlockBytes = 128 * 1024;

// How many heaps the C library shares among all threads of a web engine process.
inline constexpr int kEngineHeaps = 2;

// Keeps large short-lived buffers (snapshots for the page, their copies on the way) out of the
// allocator's heaps. Without it the C library raises its threshold to the largest block freed so
// far, so every snapshot afterwards comes from a heap, and a burst leaves tens of megabytes of
// freed but kept memory behind in the per-thread heaps. Call before any thread starts.
void keep_large_blocks_out_of_heaps();

// The C library settings (GLIBC_TUNABLES) the web engine's processes start with, given the value
// the program was started with: the same rule for large blocks, for the renderer's video frames
// and codec buffers, which otherwise stay in its per-thread heaps after a call with video, and
// few heaps shared by all threads, so that what a call's threads free is used again instead of
// kept; each setting the user made is kept.
std::string web_engine_allocator_tunables(std::optional<std::string_view> current);

// Puts those settings in the environment the web engine's processes inherit. Call before Qt starts.
void tune_web_engine_allocator();

// The web engine's flags (QTWEBENGINE_CHROMIUM_FLAGS), given the value the program was started
// with, with the page allowed to ask its script engine for a collection: what a voice call leaves
// behind is mostly held outside the script heap, which therefore sees no reason to collect it.
// Script engine flags the user set are kept as they are.
std::string web_engine_flags_with_collection(std::optional<std::string_view> current);

// Puts those flags in the environment the web engine reads. Call before Qt starts.
void let_page_ask_for_collection();

}  // namespace pelmaris::qt
