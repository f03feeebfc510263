#include "core/shell/state_changes.h"

#include <limits>

#include "core/shell/wire_format.h"

namespace pelmaris::shell {

namespace {

constexpr std::size_t kSeveralRuns = std::numeric_limits<std::size_t>::max();

std::size_t marker_length(std::uint32_t field) {
    return varint_length(std::uint64_t{kKeptRunField} << 3) + varint_length(field);
}

}  // namespace

void IndexedState::assign(std::string_view state) {
    bytes_.assign(state);
    runs_.clear();
    run_of_field_.clear();
    readable_ = true;
    WireReader reader(bytes_);
    for (std::size_t at = 0;;) {
        auto field = reader.next();
        if (!field.ok()) {
            readable_ = false;
            break;
        }
        if (!field->has_value()) break;
        const std::uint32_t number = (*field)->number;
        const std::size_t end = reader.position();
        if (!runs_.empty() && runs_.back().field == number) {
            runs_.back().length = end - runs_.back().at;
        } else {
            const auto [known, added] = run_of_field_.try_emplace(number, runs_.size());
            if (!added) known->second = kSeveralRuns;
            runs_.push_back({number, at, end - at});
        }
        at = end;
    }
    if (!readable_) {
        runs_.clear();
        run_of_field_.clear();
    }
}

const StateRun* IndexedState::single_run(std::uint32_t field) const {
    const auto found = run_of_field_.find(field);
    if (found == run_of_field_.end() || found->second == kSeveralRuns) return nullptr;
    return &runs_[found->second];
}

Bytes state_changes(const IndexedState& state, const IndexedState& before) {
    const std::string_view bytes = state.bytes();
    const auto& runs = state.runs();
    std::vector<bool> kept(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const StateRun& run = runs[i];
        if (run.length <= marker_length(run.field)) continue;
        const StateRun* was = before.single_run(run.field);
        kept[i] = was && was->length == run.length &&
                  before.bytes().substr(was->at, was->length) == bytes.substr(run.at, run.length);
    }
    return encode_exact([&](WireWriter& out) {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const StateRun& run = runs[i];
            if (kept[i]) {
                out.varint_field(kKeptRunField, run.field);
            } else {
                out.raw(bytes.substr(run.at, run.length));
            }
        }
    });
}

}  // namespace pelmaris::shell
