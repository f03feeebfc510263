#include "core/shell/state_changes.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/shell/wire_format.h"

namespace pelmaris::shell {

namespace {

constexpr std::size_t kSeveralRuns = std::numeric_limits<std::size_t>::max();

std::size_t marker_length(std::uint32_t field) {
    return varint_length(std::uint64_t{kKeptRunField} << 3) + varint_length(field);
}

// What the changes hold, in order: bytes of the new state, a kept run or kept records.
struct Piece {
    enum class Kind { Bytes, KeptRun, KeptRecords };
    Kind kind = Kind::Bytes;
    std::uint32_t field = 0;
    std::string_view bytes;
    std::size_t first = 0;
    std::size_t count = 0;
};

void write_records_marker_body(WireWriter& out, const Piece& piece) {
    out.varint_field(kKeptRecordsFieldNumber, piece.field);
    out.varint_field(kKeptRecordsFirst, piece.first);
    out.varint_field(kKeptRecordsCount, piece.count);
}

std::size_t records_marker_body_length(const Piece& piece) {
    WireWriter counter;
    write_records_marker_body(counter, piece);
    return counter.size();
}

std::size_t records_marker_length(const Piece& piece) {
    const std::size_t body = records_marker_body_length(piece);
    return varint_length(std::uint64_t{kKeptRecordsField} << 3) + varint_length(body) + body;
}

// Bytes of the new state, joined to the piece before when they follow its bytes.
void add_bytes(std::vector<Piece>& pieces, std::string_view bytes) {
    if (!pieces.empty() && pieces.back().kind == Piece::Kind::Bytes &&
        pieces.back().bytes.data() + pieces.back().bytes.size() == bytes.data()) {
        pieces.back().bytes = {pieces.back().bytes.data(),
                               pieces.back().bytes.size() + bytes.size()};
        return;
    }
    pieces.push_back({Piece::Kind::Bytes, 0, bytes});
}

// The records of a run, each one field with its key; none when the bytes are no record.
std::optional<std::vector<std::string_view>> records_of(std::string_view run) {
    std::vector<std::string_view> records;
    for (std::size_t at = 0;;) {
        const auto field = next_field_bounds(run, at);
        if (!field) return std::nullopt;
        if (field->number == 0) return records;
        records.push_back(run.substr(at, field->end - at));
        at = field->end;
    }
}

// The records of the page's run by their bytes, the first of equal ones: a flat table, built once
// for the run without an allocation per record.
class RecordIndex {
  public:
    explicit RecordIndex(const std::vector<std::string_view>& records) : records_(records) {
        std::size_t capacity = 8;
        while (capacity < 2 * records.size()) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        for (std::size_t j = 0; j < records.size(); ++j) {
            const std::size_t hash = std::hash<std::string_view>{}(records[j]);
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                Slot& slot = slots_[at];
                if (slot.index == kNone) {
                    slot = Slot{hash, j};
                    break;
                }
                if (slot.hash == hash && records[slot.index] == records[j]) break;
            }
        }
    }

    std::optional<std::size_t> find(std::string_view record) const {
        const std::size_t hash = std::hash<std::string_view>{}(record);
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot& slot = slots_[at];
            if (slot.index == kNone) return std::nullopt;
            if (slot.hash == hash && records_[slot.index] == record) return slot.index;
        }
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    struct Slot {
        std::size_t hash = 0;
        std::size_t index = kNone;
    };
    const std::vector<std::string_view>& records_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Where each record of a changed run stood in its field's run in the page's state. Most stand one
// after the record found before, or where they stood when one of them changed in place, so only
// a record found in neither place is looked up among all, by its bytes.
class RecordFinder {
  public:
    explicit RecordFinder(const std::vector<std::string_view>& before) : before_(before) {}

    std::optional<std::size_t> find(const std::vector<std::string_view>& now, std::size_t i,
                                    std::size_t expected) {
        if (expected < before_.size() && before_[expected] == now[i]) return expected;
        // Changed in place: the record after it is where it stood.
        if (i + 1 < now.size() && expected + 1 < before_.size() &&
            before_[expected + 1] == now[i + 1]) {
            return std::nullopt;
        }
        if (!index_) index_.emplace(before_);
        return index_->find(now[i]);
    }

  private:
    const std::vector<std::string_view>& before_;
    std::optional<RecordIndex> index_;
};

// The records of a changed run from index i that the page's run holds one after another, as
// `kept` names them: that marker where it stands for more bytes than it takes, else the records.
void add_kept_records(std::vector<Piece>& pieces, const Piece& kept,
                      const std::vector<std::string_view>& now, std::size_t i) {
    std::size_t length = 0;
    for (std::size_t k = i; k < i + kept.count; ++k) length += now[k].size();
    if (length > records_marker_length(kept)) {
        pieces.push_back(kept);
        return;
    }
    for (std::size_t k = i; k < i + kept.count; ++k) add_bytes(pieces, now[k]);
}

// A changed run: stretches of records that stand one after another in the page's run of the field
// become markers where that pays, the rest goes as it is; the whole run when its bytes cannot be
// split into records.
void add_changed_run(std::vector<Piece>& pieces, std::uint32_t field, std::string_view run,
                     std::string_view was) {
    const auto now = records_of(run);
    const auto before = records_of(was);
    if (!now || !before) {
        add_bytes(pieces, run);
        return;
    }
    RecordFinder finder(*before);
    std::size_t expected = 0;
    for (std::size_t i = 0; i < now->size();) {
        const auto at = finder.find(*now, i, expected);
        if (!at) {
            add_bytes(pieces, (*now)[i]);
            ++i;
            ++expected;
            continue;
        }
        Piece kept{Piece::Kind::KeptRecords, field, {}, *at, 1};
        while (i + kept.count < now->size() && *at + kept.count < before->size() &&
               (*now)[i + kept.count] == (*before)[*at + kept.count]) {
            ++kept.count;
        }
        add_kept_records(pieces, kept, *now, i);
        i += kept.count;
        expected = *at + kept.count;
    }
}

// The records of a run by their lengths; none when they do not add up to the run.
std::optional<std::vector<std::string_view>> records_by_length(
    std::string_view run, const std::vector<std::uint32_t>& lengths) {
    std::vector<std::string_view> records;
    records.reserve(lengths.size());
    std::size_t at = 0;
    for (const std::uint32_t length : lengths) {
        if (length > run.size() - at) return std::nullopt;
        records.push_back(run.substr(at, length));
        at += length;
    }
    if (at != run.size()) return std::nullopt;
    return records;
}

// A changed run written from the page's run as its origin says, as add_changed_run would write it:
// a record can stand only where it stood, so the records found are those equal to the page's
// record at their index, and only those written anew are compared. False, with nothing added, when
// the origin does not describe the two runs.
bool add_run_from_origin(std::vector<Piece>& pieces, std::uint32_t field, std::string_view run,
                         std::string_view was, const host::RunOrigin& origin) {
    const std::size_t count = origin.lengths.size();
    if (origin.before_lengths.size() != count || origin.copied.size() != count) return false;
    const auto now = records_by_length(run, origin.lengths);
    const auto before = records_by_length(was, origin.before_lengths);
    if (!now || !before) return false;
    std::vector<bool> same(count);
    bool all_same = true;
    for (std::size_t i = 0; i < count; ++i) {
        same[i] = origin.copied[i] || (*now)[i] == (*before)[i];
        all_same = all_same && same[i];
    }
    if (all_same) {
        pieces.push_back({Piece::Kind::KeptRun, field});
        return true;
    }
    for (std::size_t i = 0; i < count;) {
        if (!same[i]) {
            add_bytes(pieces, (*now)[i]);
            ++i;
            continue;
        }
        Piece kept{Piece::Kind::KeptRecords, field, {}, i, 1};
        while (i + kept.count < count && same[i + kept.count]) ++kept.count;
        add_kept_records(pieces, kept, *now, i);
        i += kept.count;
    }
    return true;
}

}  // namespace

void IndexedState::assign(std::string_view state, const std::vector<host::ReusedRun>& reused) {
    bytes_.assign(state);
    at_ = 0;
    length_ = bytes_.size();
    kept_.clear();
    index(reused);
}

void IndexedState::adopt(Bytes buffer, std::size_t at, std::size_t length,
                         const std::vector<host::ReusedRun>& reused) {
    bytes_ = std::move(buffer);
    at_ = std::min(at, bytes_.size());
    length_ = std::min(length, bytes_.size() - at_);
    kept_.clear();
    index(reused);
}

void IndexedState::adopt(Bytes buffer, std::size_t at, std::size_t length,
                         std::vector<host::KeptRun> left_out) {
    bytes_ = std::move(buffer);
    at_ = std::min(at, bytes_.size());
    length_ = std::min(length, bytes_.size() - at_);
    kept_ = std::move(left_out);
    // A run with no bytes puts nothing back; one out of order or outside the state goes where
    // its place is nearest, as host::splice_runs puts it.
    std::erase_if(kept_, [](const host::KeptRun& run) { return !run.bytes || run.bytes->empty(); });
    std::size_t floor = at_;
    for (host::KeptRun& run : kept_) {
        run.at = std::clamp(run.at, floor, at_ + length_);
        floor = run.at;
    }
    index({});
}

Bytes IndexedState::release() {
    Bytes buffer = std::move(bytes_);
    bytes_.clear();
    at_ = length_ = 0;
    kept_.clear();
    runs_.clear();
    run_of_field_.clear();
    readable_ = false;
    return buffer;
}

void IndexedState::index(const std::vector<host::ReusedRun>& reused) {
    runs_.clear();
    run_of_field_.clear();
    readable_ = true;
    const std::string_view state = bytes();
    // The reused stretches that lie inside the state, in its order, with offsets into it.
    std::vector<host::ReusedRun> skips;
    for (const host::ReusedRun& run : reused) {
        if (run.source == 0 || run.length == 0 || run.at < at_ || run.at - at_ > length_ ||
            run.length > length_ - (run.at - at_)) {
            continue;
        }
        skips.push_back(run);
        skips.back().at -= at_;
    }
    std::sort(skips.begin(), skips.end(),
              [](const host::ReusedRun& l, const host::ReusedRun& r) { return l.at < r.at; });
    auto skip = skips.begin();
    auto apart = kept_.begin();
    for (std::size_t at = 0;;) {
        while (skip != skips.end() && skip->at < at) ++skip;
        // The runs held apart that go before the field here, each a run of its own.
        for (; apart != kept_.end() && apart->at - at_ <= at; ++apart) {
            if (apart->at - at_ < at || (!runs_.empty() && runs_.back().field == apart->field)) {
                splice_kept();
                return;
            }
            const auto [known, added] = run_of_field_.try_emplace(apart->field, runs_.size());
            if (!added) known->second = kSeveralRuns;
            runs_.push_back({apart->field, at, apart->bytes->size(), apart->source,
                             apart->bytes.get(), apart->origin.get()});
        }
        const auto field = next_field_bounds(state, at);
        if (!field) {
            readable_ = false;
            break;
        }
        if (field->number == 0) break;
        const std::uint32_t number = field->number;
        std::size_t end = field->end;
        std::uint64_t source = 0;
        // A reused stretch is walked over whole: its builder wrote it as records of this field.
        if (skip != skips.end() && skip->at == at && skip->field == number) {
            end = at + skip->length;
            source = skip->source;
        }
        if (!runs_.empty() && runs_.back().field == number) {
            if (runs_.back().kept) {
                splice_kept();
                return;
            }
            // More than the reused stretch: its bytes are no longer known without looking.
            runs_.back().length = end - runs_.back().at;
            runs_.back().source = 0;
        } else {
            const auto [known, added] = run_of_field_.try_emplace(number, runs_.size());
            if (!added) known->second = kSeveralRuns;
            runs_.push_back({number, at, end - at, source});
        }
        at = end;
    }
    if (!readable_) {
        runs_.clear();
        run_of_field_.clear();
    }
}

void IndexedState::splice_kept() {
    std::vector<host::ReusedRun> reused;
    std::size_t added = 0;
    for (const host::KeptRun& run : kept_) {
        reused.push_back({run.field, run.at + added, run.bytes->size(), run.source});
        added += run.bytes->size();
    }
    bytes_ = host::splice_runs(bytes_, kept_);
    length_ += added;
    kept_.clear();
    index(reused);
}

std::string_view IndexedState::run_bytes(const StateRun& run) const {
    if (run.kept) return *run.kept;
    return bytes().substr(run.at, run.length);
}

Bytes IndexedState::whole_buffer(Bytes into) const {
    return host::splice_runs(bytes_, kept_, std::move(into));
}

std::vector<StateRun> IndexedState::pieces() const {
    std::vector<StateRun> out;
    std::size_t from = 0;
    for (const host::KeptRun& run : kept_) {
        const std::size_t at = run.at - at_;
        if (at > from) out.push_back({0, from, at - from});
        out.push_back({run.field, at, run.bytes->size(), run.source, run.bytes.get()});
        from = at;
    }
    if (length_ > from) out.push_back({0, from, length_ - from});
    return out;
}

bool IndexedState::same_state(const IndexedState& other) const {
    if (kept_.empty() && other.kept_.empty()) return bytes() == other.bytes();
    const std::vector<StateRun> mine = pieces();
    const std::vector<StateRun> theirs = other.pieces();
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t in_mine = 0;
    std::size_t in_theirs = 0;
    while (i < mine.size() && j < theirs.size()) {
        const StateRun& a = mine[i];
        const StateRun& b = theirs[j];
        // Two runs held apart with one source, at one place: the same bytes, not looked at.
        if (in_mine == 0 && in_theirs == 0 && a.kept && b.kept && a.source != 0 &&
            a.source == b.source && a.length == b.length) {
            ++i;
            ++j;
            continue;
        }
        const std::size_t n = std::min(a.length - in_mine, b.length - in_theirs);
        if (run_bytes(a).substr(in_mine, n) != other.run_bytes(b).substr(in_theirs, n)) {
            return false;
        }
        in_mine += n;
        in_theirs += n;
        if (in_mine == a.length) {
            ++i;
            in_mine = 0;
        }
        if (in_theirs == b.length) {
            ++j;
            in_theirs = 0;
        }
    }
    return i == mine.size() && j == theirs.size();
}

const StateRun* IndexedState::single_run(std::uint32_t field) const {
    const auto found = run_of_field_.find(field);
    if (found == run_of_field_.end() || found->second == kSeveralRuns) return nullptr;
    return &runs_[found->second];
}

Bytes state_changes(const IndexedState& state, const IndexedState& before) {
    std::vector<Piece> pieces;
    for (const StateRun& run : state.runs()) {
        const std::string_view bytes = state.run_bytes(run);
        const StateRun* was = before.single_run(run.field);
        if (!was || run.length <= marker_length(run.field)) {
            add_bytes(pieces, bytes);
            continue;
        }
        const std::string_view was_bytes = before.run_bytes(*was);
        const bool same_stretch =
            run.source != 0 && run.source == was->source && run.length == was->length;
        if (!same_stretch && run.origin && run.origin->before == was->source &&
            add_run_from_origin(pieces, run.field, bytes, was_bytes, *run.origin)) {
            continue;
        }
        if (same_stretch || was_bytes == bytes) {
            pieces.push_back({Piece::Kind::KeptRun, run.field});
        } else {
            add_changed_run(pieces, run.field, bytes, was_bytes);
        }
    }
    return encode_exact([&](WireWriter& out) {
        for (const Piece& piece : pieces) {
            switch (piece.kind) {
                case Piece::Kind::Bytes:
                    out.raw(piece.bytes);
                    break;
                case Piece::Kind::KeptRun:
                    out.varint_field(kKeptRunField, piece.field);
                    break;
                case Piece::Kind::KeptRecords:
                    out.bytes_header(kKeptRecordsField, records_marker_body_length(piece));
                    write_records_marker_body(out, piece);
                    break;
            }
        }
    });
}

}  // namespace pelmaris::shell
