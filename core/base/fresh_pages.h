#pragma once
// Large buffers fresh from the system: the first write to each of their pages faults, one trap per
// 4 KiB page (dear on a virtual machine, where a fault costs the host a trap too).

#include <cstddef>

namespace pelmaris::base {

// Buffers from this size up are worth preparing.
inline constexpr std::size_t kPrefaultBytes = 64 * 1024;

// Makes the whole pages of [data, data + size) present and writable in one call, so the writes
// that follow do not fault page by page. Nothing for a smaller buffer, or where the system cannot
// (Linux before 5.14); the buffer's bytes are left as they are either way.
void prefault_for_writing(char* data, std::size_t size);

}  // namespace pelmaris::base
