#pragma once
// The page's side of a snapshot sent as changes, for tests: the kept runs put back in place of
// their markers. None when the changes name a run the previous state does not hold as one run.

#include <optional>
#include <string_view>

#include "core/shell/state_changes.h"
#include "core/shell/wire_format.h"

namespace pelmaris::shell::testing {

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
        } else {
            out += changes.substr(at, reader.position() - at);
        }
        at = reader.position();
    }
    return out;
}

}  // namespace pelmaris::shell::testing
