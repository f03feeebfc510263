#pragma once
// The page's side of a snapshot sent as changes, for tests: the kept runs and records put back in
// place of their markers. None when the changes name a run the previous state does not hold as one
// run, or records it does not hold.

#include <optional>
#include <string_view>
#include <vector>

#include "core/shell/state_changes.h"
#include "core/shell/wire_format.h"

namespace pelmaris::shell::testing {

// The records `first` to `first + count` of the run, as one stretch of its bytes.
inline std::optional<std::string_view> kept_records(std::string_view run, std::uint64_t first,
                                                    std::uint64_t count) {
    std::vector<std::size_t> starts;
    WireReader reader(run);
    for (;;) {
        starts.push_back(reader.position());
        auto field = reader.next();
        if (!field.ok()) return std::nullopt;
        if (!field->has_value()) break;
    }
    // One start per record, then the run's end.
    if (count == 0 || first + count >= starts.size()) return std::nullopt;
    return run.substr(starts[first], starts[first + count] - starts[first]);
}

inline std::optional<std::string_view> kept_records_of(const IndexedState& before,
                                                       std::string_view marker) {
    std::uint64_t field = 0;
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    WireReader reader(marker);
    for (;;) {
        auto item = reader.next();
        if (!item.ok() || (item->has_value() && (*item)->type != WireType::Varint)) return std::nullopt;
        if (!item->has_value()) break;
        const WireField& f = **item;
        if (f.number == kKeptRecordsFieldNumber) field = f.value;
        if (f.number == kKeptRecordsFirst) first = f.value;
        if (f.number == kKeptRecordsCount) count = f.value;
    }
    const StateRun* run = before.single_run(static_cast<std::uint32_t>(field));
    if (!run) return std::nullopt;
    return kept_records(before.bytes().substr(run->at, run->length), first, count);
}

inline std::optional<Bytes> apply_state_changes(std::string_view previous, std::string_view changes) {
    IndexedState before;
    before.assign(previous);
    if (!before.readable()) return std::nullopt;
    Bytes out;
    WireReader reader(changes);
    for (std::size_t at = 0;;) {
        auto field = reader.next();
        if (!field.ok()) return std::nullopt;
        if (!field->has_value()) break;
        const WireField& f = **field;
        if (f.number == kKeptRunField) {
            const StateRun* run =
                f.type == WireType::Varint ? before.single_run(static_cast<std::uint32_t>(f.value))
                                           : nullptr;
            if (!run) return std::nullopt;
            out += before.bytes().substr(run->at, run->length);
        } else if (f.number == kKeptRecordsField) {
            const auto records = f.type == WireType::LengthDelimited
                                     ? kept_records_of(before, f.bytes)
                                     : std::nullopt;
            if (!records) return std::nullopt;
            out += *records;
        } else {
            out += changes.substr(at, reader.position() - at);
        }
        at = reader.position();
    }
    return out;
}

}  // namespace pelmaris::shell::testing
