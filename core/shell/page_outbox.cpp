#include "core/shell/page_outbox.h"

#include <utility>
#include <vector>

#include "core/shell/snapshot_buffer.h"
#include "core/shell/wire_format.h"
#include "proto/state_mirror.pb.h"

namespace pelmaris::shell {

namespace {

// Whether the state has the user in a voice room. The page's voice mesh takes every snapshot,
// changed or not, as its chance to rebuild a lost peer connection, so in a room a repeated state
// still goes to the page.
bool in_voice_room(std::string_view state) {
    WireReader reader(state);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        const WireField& f = **field;
        if (f.number == pelmaris::StateMirror::kActiveVoiceRoomIdFieldNumber) {
            return f.type == WireType::LengthDelimited && !f.bytes.empty();
        }
    }
    return false;
}

}  // namespace

namespace {

// The envelope's fields, as views into its bytes; none for bytes that are no packet.
struct Envelope {
    std::uint64_t type = 0;
    std::string_view payload;
    std::uint64_t timestamp = 0;
};

std::optional<Envelope> read_envelope(std::string_view packet) {
    WireReader reader(packet);
    std::optional<std::uint64_t> type;
    Envelope envelope;
    for (;;) {
        auto field = reader.next();
        if (!field) return std::nullopt;
        if (!field->has_value()) break;
        const WireField& f = **field;
        if (f.number == 1) {
            if (f.type != WireType::Varint) return std::nullopt;
            type = f.value;
        } else if (f.number == 2 && f.type == WireType::LengthDelimited) {
            envelope.payload = f.bytes;
        } else if (f.number == 3 && f.type == WireType::Varint) {
            envelope.timestamp = f.value;
        }
    }
    if (!type) return std::nullopt;
    envelope.type = *type;
    return envelope;
}

constexpr std::uint64_t type_number(PacketType type) {
    return static_cast<std::uint64_t>(type);
}

// The reused stretches of a packet whose state starts `at` bytes into it, with offsets into the
// state; those before it are no part of the state.
std::vector<host::ReusedRun> into_state(std::vector<host::ReusedRun> runs, std::size_t at) {
    std::erase_if(runs, [&](const host::ReusedRun& run) { return run.at < at; });
    for (host::ReusedRun& run : runs) run.at -= at;
    return runs;
}

}  // namespace

std::optional<std::string_view> snapshot_state(std::string_view packet) {
    // A packet that cannot be read is not a snapshot, so it is never dropped.
    const auto envelope = read_envelope(packet);
    if (!envelope || envelope->type != type_number(PacketType::STATE_MIRROR)) return std::nullopt;
    return envelope->payload;
}

bool is_state_snapshot(std::string_view packet) {
    return snapshot_state(packet).has_value();
}

bool carries_state(std::string_view packet) {
    const auto envelope = read_envelope(packet);
    return envelope && (envelope->type == type_number(PacketType::STATE_MIRROR) ||
                        envelope->type == type_number(PacketType::STATE_CHANGES));
}

void PendingPackets::push(Bytes packet) {
    const bool snapshot = is_state_snapshot(packet);
    if (snapshot && !items_.empty() && items_.back().snapshot) {
        items_.back() = {host::StatePacket(std::move(packet)), true, false};
        return;
    }
    items_.push_back({host::StatePacket(std::move(packet)), snapshot, false});
}

void PendingPackets::push_state_to_build() {
    if (!items_.empty() && items_.back().snapshot) {
        items_.back() = {host::StatePacket{}, true, true};
        return;
    }
    items_.push_back({host::StatePacket{}, true, true});
}

bool PendingPackets::ends_with_state_to_build() const {
    return !items_.empty() && items_.back().to_build;
}

bool PendingPackets::starts_with_state() const {
    return !items_.empty() && items_.front().snapshot;
}

void PendingPackets::build_last(host::StatePacket snapshot) {
    items_.back() = {std::move(snapshot), true, false};
}

void PendingPackets::drop_last() {
    items_.pop_back();
}

std::optional<PendingPackets::Next> PendingPackets::pop() {
    if (items_.empty()) return std::nullopt;
    Item next = std::move(items_.front());
    items_.pop_front();
    if (next.to_build) return Next{StateToBuild{}};
    return Next{std::move(next.packet)};
}

PageOutbox::PageOutbox(std::function<void(Bytes)> deliver, SnapshotForm form)
    : deliver_(std::move(deliver)), form_(form) {}

void PageOutbox::send(Bytes packet) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (with_page_) {
        // The snapshot waiting before this packet shows the state from before it; a snapshot
        // takes its place anyway.
        if (pending_.ends_with_state_to_build() && !is_state_snapshot(packet)) {
            auto built = build_ ? build_() : std::nullopt;
            if (built) {
                pending_.build_last(std::move(*built));
            } else {
                pending_.drop_last();
            }
        }
        pending_.push(std::move(packet));
        return;
    }
    with_page_ = hand_over(host::StatePacket(std::move(packet)));
}

void PageOutbox::send_state(SnapshotBuilder build) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    build_ = std::move(build);
    pending_.push_state_to_build();
    if (!with_page_) deliver_next();
}

void PageOutbox::taken() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    deliver_next();
}

bool PageOutbox::taken_if_nothing_waits() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock || !pending_.empty()) return false;
    if (!closed_) with_page_ = false;
    return true;
}

bool PageOutbox::replace_lost_state() {
    std::lock_guard lock(mutex_);
    if (closed_ || !with_page_ || !pending_.starts_with_state()) return false;
    // A newer snapshot of the very state the page lost is dropped by hand_over; the lost one,
    // which shows the same, goes again.
    auto packet = bytes_of(*pending_.pop());
    return packet && hand_over(std::move(*packet), Against::Nothing);
}

std::optional<host::StatePacket> PageOutbox::bytes_of(PendingPackets::Next next) {
    if (auto* packet = std::get_if<host::StatePacket>(&next)) return std::move(*packet);
    if (build_) return build_();
    return std::nullopt;
}

void PageOutbox::deliver_next() {
    while (auto next = pending_.pop()) {
        auto packet = bytes_of(std::move(*next));
        if (packet && hand_over(std::move(*packet))) return;
    }
    with_page_ = false;
}

bool PageOutbox::hand_over(host::StatePacket built, Against against) {
    Bytes packet = std::move(built.bytes);
    if (const auto envelope = read_envelope(packet);
        envelope && envelope->type == type_number(PacketType::STATE_MIRROR)) {
        const std::string_view state = envelope->payload;
        if (page_state_ && page_state_->bytes() == state && !in_voice_room(state)) {
            keep_snapshot_buffer(std::move(packet));
            return false;
        }
        bool adopted = false;
        if (form_ == SnapshotForm::Changes && against == Against::PageState && page_state_ &&
            page_state_->readable()) {
            adopted = true;
            // The page gets the changes, so the packet's own buffer becomes the page's state
            // instead of a copy of half a megabyte; the buffer of the state before it goes to
            // the next snapshot.
            const auto at = static_cast<std::size_t>(state.data() - packet.data());
            const std::size_t length = state.size();
            spare_state_.adopt(std::move(packet), at, length, built.reused);
            if (spare_state_.readable()) {
                packet = encode_core_packet(static_cast<std::int32_t>(PacketType::STATE_CHANGES),
                                            state_changes(spare_state_, *page_state_),
                                            envelope->timestamp);
            } else {
                // Not written as changes: it goes whole.
                packet = spare_state_.release();
                spare_state_.assign(std::string_view(packet).substr(at, length));
            }
        } else {
            // The buffers of the state before the page's are reused.
            spare_state_.assign(state,
                                into_state(std::move(built.reused),
                                           static_cast<std::size_t>(state.data() - packet.data())));
        }
        if (!page_state_) page_state_.emplace();
        std::swap(*page_state_, spare_state_);
        if (adopted) keep_snapshot_buffer(spare_state_.release());
    }
    with_page_ = true;
    deliver_(std::move(packet));
    return true;
}

void PageOutbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_ = PendingPackets{};
    build_ = nullptr;
    page_state_.reset();
    spare_state_ = IndexedState{};
}

}  // namespace pelmaris::shell
