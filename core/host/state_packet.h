#pragma once
// A whole state's packet as the snapshot builder hands it to a channel: its bytes, and the runs it
// kept from an earlier build and left out of them. A kept run stays in a buffer of its own, shared
// with every packet and page state that holds it, so a channel whose page already holds the run
// neither copies nor reads it; whoever needs the packet whole puts the runs back in
// (whole_packet).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmaris::host {

using Bytes = std::string;

// A stretch of a state that its builder copied unchanged from a run it kept: the records of one
// top-level field of the state, at this offset. Two stretches with the same source hold the same
// bytes, so whoever holds both need not compare them.
struct ReusedRun {
    std::uint32_t field = 0;
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint64_t source = 0;  // never 0
};

// How a kept run was written from the run before it, which has the source `before`: record for
// record, each at the index it had there, all different from each other. `copied` says which
// records are that run's own bytes; the others were written anew, maybe to the same bytes. Whoever
// holds the run before then need not find the records, nor compare those copied.
struct RunOrigin {
    std::uint64_t before = 0;                   // never 0
    std::vector<std::uint32_t> lengths;         // of each record here, its key included
    std::vector<std::uint32_t> before_lengths;  // of each record in the run before
    std::vector<bool> copied;
};

// A run left out of a packet's bytes: the records of one top-level field, which go at this offset
// of the bytes. Its buffer is never written again once shared. As with ReusedRun, two runs with
// the same source hold the same bytes.
struct KeptRun {
    std::uint32_t field = 0;
    std::size_t at = 0;
    std::uint64_t source = 0;                 // never 0
    std::shared_ptr<const Bytes> bytes;       // never null nor empty
    std::shared_ptr<const RunOrigin> origin;  // null when not known
};

// A whole state's packet. Its bytes lack the runs left out (none when the builder kept none);
// their envelope counts them, so the bytes are no packet until they are put back.
struct StatePacket {
    StatePacket() = default;
    StatePacket(Bytes packet) : bytes(std::move(packet)) {}  // NOLINT: a packet left whole
    StatePacket(Bytes packet, std::vector<KeptRun> runs)
        : bytes(std::move(packet)), left_out(std::move(runs)) {}

    Bytes bytes;
    // In the order of their offsets; runs at one offset go in this order.
    std::vector<KeptRun> left_out;
};

// The bytes with the runs put back at their offsets (taken as offsets into `bytes`), written into
// `into` when it can hold them, else into a buffer made present at once.
Bytes splice_runs(std::string_view bytes, const std::vector<KeptRun>& runs, Bytes into = {});

// The packet whole: its bytes as they are when nothing was left out, else spliced into `into`.
Bytes whole_packet(StatePacket packet, Bytes into = {});

}  // namespace pelmaris::host
