/*
 * Pure arithmetic for the ping timer: a period is limited first, then deadlines advance by it,
 * stopping at the clock's end.
 */
#include "core/gateway/heartbeat_interval.h"

#include <algorithm>

namespace pelmaris::gateway {

std::uint64_t bounded_heartbeat_interval_ms(std::uint64_t proposed_ms) {
    // Must precede the clamp, which would turn 0 into 1000 ms, not 25000.
    if (proposed_ms == 0) return kDefaultHeartbeatIntervalMs;
    return std::clamp(proposed_ms, kMinHeartbeatIntervalMs, kMaxHeartbeatIntervalMs);
}

std::chrono::steady_clock::time_point next_heartbeat_tick(std::chrono::steady_clock::time_point tick,
                                                          std::chrono::milliseconds interval) {
    using Clock = std::chrono::steady_clock;
    // Beyond the clock's whole range the conversion itself would overflow.
    if (interval >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max()))
        return Clock::time_point::max();
    // A negative interval counts as zero, so the tick never moves back.
    const auto step = std::chrono::duration_cast<Clock::duration>(
        std::max(interval, std::chrono::milliseconds::zero()));
    // Subtracting from the maximum avoids the overflow that testing tick + step would risk.
    if (tick > Clock::time_point::max() - step) return Clock::time_point::max();
    return tick + step;
}

}  // namespace pelmaris::gateway
