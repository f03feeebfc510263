#pragma once
// A whole state's packet as the snapshot builder hands it to a channel: its bytes, and where in
// them it put runs it kept from an earlier build, so that a channel writing the state as its
// changes can tell a kept run from a changed one without comparing their bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pelmaris::host {

using Bytes = std::string;

// A stretch of a state packet that its builder copied unchanged from a run it kept: the records
// of one top-level field of the state, at this offset in the packet. Two stretches with the same
// source hold the same bytes, so whoever holds both need not compare them.
struct ReusedRun {
    std::uint32_t field = 0;
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint64_t source = 0;  // never 0
};

// A whole state's packet, with the stretches its builder reused (none when it knows of none).
struct StatePacket {
    StatePacket() = default;
    StatePacket(Bytes packet) : bytes(std::move(packet)) {}  // NOLINT: bytes known of no reuse
    StatePacket(Bytes packet, std::vector<ReusedRun> runs)
        : bytes(std::move(packet)), reused(std::move(runs)) {}

    Bytes bytes;
    std::vector<ReusedRun> reused;
};

}  // namespace pelmaris::host
