/*
 * Holds one spare buffer in a mutex-guarded slot shared by the whole process: taking it leaves the
 * slot empty, so two callers never get the same memory.
 */
#include "core/shell/snapshot_buffer.h"

#include <mutex>
#include <utility>

#include "core/base/fresh_pages.h"

namespace pelmaris::shell {

namespace {

struct KeptBuffer {
    std::mutex mutex;
    Bytes bytes;
};

KeptBuffer& kept() {
    static KeptBuffer buffer;
    return buffer;
}

}  // namespace

Bytes take_snapshot_buffer() {
    auto& slot = kept();
    std::lock_guard lock(slot.mutex);
    return std::exchange(slot.bytes, Bytes{});
}

void keep_snapshot_buffer(Bytes buffer) {
    if (buffer.capacity() < base::kPrefaultBytes) return;
    auto& slot = kept();
    // After a swap the smaller buffer is in the parameter, freed after the lock is released.
    std::lock_guard lock(slot.mutex);
    // The larger one stays: snapshots only grow with the account.
    if (buffer.capacity() > slot.bytes.capacity()) std::swap(slot.bytes, buffer);
}

}  // namespace pelmaris::shell
