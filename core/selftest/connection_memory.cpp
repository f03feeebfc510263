/*
 * Hands each connection one region of memory and recycles it afterwards. Taking looks through the
 * kept regions under a mutex and maps a new one only when none is large enough; the constructor
 * then divides the region into slots, send batch and stream, and the destructor offers it back to
 * the list.
 */
#include "core/selftest/connection_memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace pelmaris::selftest {

namespace {

constexpr std::size_t kMostKept = 2;
// Faulted in ahead in a fresh region, past the slots and the send batch.
constexpr std::size_t kStreamStartBytes = 64 * 1024;

struct KeptRegions {
    std::mutex mutex;
    std::vector<LargeBuffer> regions;
};

// Never destroyed: a connection may end while the program exits.
KeptRegions& kept_regions() {
    static auto* const kept = new KeptRegions;
    return *kept;
}

std::size_t slot_area(const ConnectionMemory::Layout& layout) {
    return layout.slots * layout.slot_bytes;
}

// The order of the three parts is the one the constructor lays them out in.
std::size_t region_size(const ConnectionMemory::Layout& layout) {
    return slot_area(layout) + layout.batch_bytes + layout.stream_bytes;
}

}  // namespace

base::Result<std::shared_ptr<ConnectionMemory>, std::string> ConnectionMemory::take(
    const Layout& layout) {
    const std::size_t size = region_size(layout);
    {
        auto& kept = kept_regions();
        std::lock_guard lock(kept.mutex);
        // The first region that fits, not the tightest: a small layout may take a large one.
        const auto fits =
            std::find_if(kept.regions.begin(), kept.regions.end(),
                         [size](const auto& region) { return region.capacity() >= size; });
        if (fits != kept.regions.end()) {
            LargeBuffer region = std::move(*fits);
            kept.regions.erase(fits);
            return std::shared_ptr<ConnectionMemory>(
                new ConnectionMemory(std::move(region), layout));
        }
    }
    auto region = LargeBuffer::map(size);
    if (!region) return base::err(fmt::format("bellek ayrilamadi: {}", region.error()));
    // With a short stream this sum can exceed the region; prefault cuts it to the capacity.
    region->prefault(slot_area(layout) + layout.batch_bytes + kStreamStartBytes);
    return std::shared_ptr<ConnectionMemory>(new ConnectionMemory(std::move(*region), layout));
}

// Relies on the declaration order of the members: region_ must be set first, since the parameter
// is empty after the move, and batch_ before stream_.
ConnectionMemory::ConnectionMemory(LargeBuffer region, const Layout& layout)
    : region_(std::move(region)),
      receiver_({region_.data(), slot_area(layout)}, layout.slot_bytes),
      batch_(region_.data() + slot_area(layout), layout.batch_bytes),
      stream_(batch_.data() + layout.batch_bytes, layout.stream_bytes) {}

ConnectionMemory::~ConnectionMemory() {
    auto& kept = kept_regions();
    std::lock_guard lock(kept.mutex);
    // When the list is full, region_ stays here and is unmapped as a member, after the lock is
    // released.
    if (kept.regions.size() < kMostKept) kept.regions.push_back(std::move(region_));
}

}  // namespace pelmaris::selftest
