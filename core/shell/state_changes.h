#pragma once
// A snapshot written as its changes against the snapshot the page holds. A state's top-level runs
// (the records of one field written one after another: a list, or a single field) that equal the
// run of their field in the page's state are each replaced by a marker naming that field, where
// the run stood. In a run that changed, each stretch of records found one after another in its
// field's run in the page's state (the messages a window shifted by one still shows, the rows
// before and after an edited one) is replaced by a marker naming those records; the other records
// go as they are. The page puts the kept runs and records back in place of their markers and so
// has the whole state again, byte for byte, before it decodes it: what a change costs the transfer
// then follows what changed, not how large the state is.
//
// A run marker is a varint field numbered kKeptRunField whose value is the kept run's field
// number. A records marker is a length-delimited field numbered kKeptRecordsField holding a small
// record: the field number (varint field 1), the index of the first kept record in that field's
// run (field 2, absent for 0) and how many records follow it there (field 3). Markers name only
// fields the page's state holds in exactly one run; each stands for more bytes than it takes
// itself. Records are compared whole, and runs too, unless both are the same stretch the snapshot
// builder reused (the same nonzero source).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/host/state_packet.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {

inline constexpr std::uint32_t kKeptRunField = 100;
inline constexpr std::uint32_t kKeptRecordsField = 101;
inline constexpr std::uint32_t kKeptRecordsFieldNumber = 1;
inline constexpr std::uint32_t kKeptRecordsFirst = 2;
inline constexpr std::uint32_t kKeptRecordsCount = 3;

// Consecutive top-level fields of one number in a state's bytes; source is the builder's
// ReusedRun::source or KeptRun::source when the run is exactly a stretch it reused or a run it
// kept, else 0. A run the state holds apart (kept not null) stands at `at` in its bytes and is
// not in them.
struct StateRun {
    std::uint32_t field = 0;
    std::size_t at = 0;
    std::size_t length = 0;
    std::uint64_t source = 0;
    const Bytes* kept = nullptr;
    const host::RunOrigin* origin = nullptr;  // of a run held apart, when its builder said
};

// A state's bytes and its runs.
class IndexedState {
  public:
    // Takes a copy of the state (reusing this one's buffers). A state that is no readable record
    // keeps its bytes but has no runs: nothing of it is ever marked as kept. `reused` are the
    // stretches its builder reused, with offsets into the state; their records are not walked.
    void assign(std::string_view state, const std::vector<host::ReusedRun>& reused = {});
    // Takes over a buffer holding the state at [at, at + length) instead of copying it; the
    // offsets of `reused` are into the buffer.
    void adopt(Bytes buffer, std::size_t at, std::size_t length,
               const std::vector<host::ReusedRun>& reused = {});
    // The same for a state whose runs `left_out` were cut out of the buffer: they are held where
    // they are, shared, not copied. Their offsets are into the buffer, in order.
    void adopt(Bytes buffer, std::size_t at, std::size_t length,
               std::vector<host::KeptRun> left_out);
    // Gives up the buffer the state is in; the state is left empty, with no runs.
    Bytes release();

    // The state's bytes, without the runs it holds apart.
    std::string_view bytes() const { return std::string_view(bytes_).substr(at_, length_); }
    // The bytes of one of its runs.
    std::string_view run_bytes(const StateRun& run) const;
    // The buffer it adopted (or the state it took a copy of) with the runs it holds apart put
    // back, written into `into` when that can hold it.
    Bytes whole_buffer(Bytes into = {}) const;
    // Whether the two states' bytes are the same, runs held apart put back.
    bool same_state(const IndexedState& other) const;
    const std::vector<StateRun>& runs() const { return runs_; }
    bool readable() const { return readable_; }
    // The field's one run; null when the field is absent or written in several runs.
    const StateRun* single_run(std::uint32_t field) const;

  private:
    // Indexes the runs of the state's bytes and of the runs it holds apart; `reused` are offsets
    // into bytes_.
    void index(const std::vector<host::ReusedRun>& reused);
    // Puts the runs held apart back into the buffer and indexes it as one with stretches reused:
    // for runs held apart where the bytes around them do not allow one run each.
    void splice_kept();
    // The state's bytes in order as stretches: its own bytes and the runs it holds apart.
    std::vector<StateRun> pieces() const;

    Bytes bytes_;
    std::size_t at_ = 0;
    std::size_t length_ = 0;
    std::vector<StateRun> runs_;
    // The runs held apart, with offsets into bytes_.
    std::vector<host::KeptRun> kept_;
    // Field number to the index of its run, or kSeveralRuns.
    std::unordered_map<std::uint32_t, std::size_t> run_of_field_;
    bool readable_ = false;
};

// The state written as its changes against `before`; both must be readable.
Bytes state_changes(const IndexedState& state, const IndexedState& before);

}  // namespace pelmaris::shell
