#pragma once
// How often the client pings the gateway. The server proposes the interval in its hello; the
// client holds it to a range, so that a server cannot make it ping a thousand times a second
// nor push the next tick past the end of the clock.

#include <chrono>
#include <cstdint>

namespace pelmaris::gateway {

inline constexpr std::uint64_t kDefaultHeartbeatIntervalMs = 25'000;
inline constexpr std::uint64_t kMinHeartbeatIntervalMs = 1'000;       // 1 s
inline constexpr std::uint64_t kMaxHeartbeatIntervalMs = 3'600'000;   // 1 h

// The interval in force for a proposed one: 0 (a timer cannot run with no period) is the
// default, anything else is held to [kMinHeartbeatIntervalMs, kMaxHeartbeatIntervalMs].
std::uint64_t bounded_heartbeat_interval_ms(std::uint64_t proposed_ms);

// The tick one interval after `tick`, or the clock's last instant when that lies beyond it.
std::chrono::steady_clock::time_point next_heartbeat_tick(std::chrono::steady_clock::time_point tick,
                                                          std::chrono::milliseconds interval);

}  // namespace pelmaris::gateway
