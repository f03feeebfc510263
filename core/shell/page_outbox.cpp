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

// A varint at `at`, which it moves past; none when it runs past the end or over ten bytes.
std::optional<std::uint64_t> varint_at(std::string_view bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0; at < bytes.size() && shift < 70; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[at++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return value;
    }
    return std::nullopt;
}

// The envelope of a packet with `left_out` bytes of its payload cut out, which its payload's
// length still counts (host::StatePacket). Read by hand: a reader of whole fields would find the
// payload cut short. Its fields are the builder's own, varints and the payload.
std::optional<Envelope> read_cut_envelope(std::string_view packet, std::size_t left_out) {
    std::optional<std::uint64_t> type;
    bool has_payload = false;
    Envelope envelope;
    for (std::size_t at = 0; at < packet.size();) {
        const auto key = varint_at(packet, at);
        if (!key) return std::nullopt;
        const auto value = varint_at(packet, at);
        if (!value) return std::nullopt;
        const std::uint64_t number = *key >> 3;
        const auto wire_type = static_cast<WireType>(*key & 7);
        if (wire_type == WireType::Varint) {
            if (number == 1) type = *value;
            if (number == 3) envelope.timestamp = *value;
        } else if (wire_type == WireType::LengthDelimited) {
            std::uint64_t length = *value;
            if (number == 2) {
                if (length < left_out) return std::nullopt;
                length -= left_out;
                has_payload = true;
            }
            if (length > packet.size() - at) return std::nullopt;
            if (number == 2) envelope.payload = packet.substr(at, length);
            at += length;
        } else {
            return std::nullopt;
        }
    }
    if (!type || !has_payload) return std::nullopt;
    envelope.type = *type;
    return envelope;
}

constexpr std::uint64_t type_number(PacketType type) {
    return static_cast<std::uint64_t>(type);
}

std::size_t left_out_length(const host::StatePacket& packet) {
    std::size_t length = 0;
    for (const host::KeptRun& run : packet.left_out) {
        if (run.bytes) length += run.bytes->size();
    }
    return length;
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
    const std::size_t left_out = left_out_length(built);
    const auto envelope =
        left_out == 0 ? read_envelope(built.bytes) : read_cut_envelope(built.bytes, left_out);
    if (!envelope || envelope->type != type_number(PacketType::STATE_MIRROR)) {
        // No snapshot: it goes as it is, whole.
        with_page_ = true;
        deliver_(host::whole_packet(std::move(built)));
        return true;
    }
    // An empty payload is no field of the envelope, and its view points nowhere.
    const auto at = envelope->payload.empty()
                        ? std::size_t{0}
                        : static_cast<std::size_t>(envelope->payload.data() - built.bytes.data());
    const std::size_t length = envelope->payload.size();
    const std::uint64_t timestamp = envelope->timestamp;
    const bool as_changes = form_ == SnapshotForm::Changes && against == Against::PageState &&
                            page_state_ && page_state_->readable();
    Bytes packet;
    if (left_out == 0 && !as_changes) {
        // A whole packet that goes whole: the page's state is a copy, in the buffers of the state
        // before it.
        packet = std::move(built.bytes);
        const std::string_view state = std::string_view(packet).substr(at, length);
        if (page_state_ && page_state_->bytes() == state && !in_voice_room(state)) {
            keep_snapshot_buffer(std::move(packet));
            return false;
        }
        spare_state_.assign(state);
    } else {
        // The packet's own buffer becomes the page's state instead of a copy of half a megabyte,
        // and the runs left out of it are held where they are; the buffer of the state before it
        // goes to the next snapshot.
        spare_state_.adopt(std::move(built.bytes), at, length, std::move(built.left_out));
        if (page_state_ && spare_state_.same_state(*page_state_) &&
            !in_voice_room(spare_state_.bytes())) {
            keep_snapshot_buffer(spare_state_.release());
            return false;
        }
        if (as_changes && spare_state_.readable()) {
            packet = encode_core_packet(static_cast<std::int32_t>(PacketType::STATE_CHANGES),
                                        state_changes(spare_state_, *page_state_), timestamp);
        } else {
            // Not written as changes: it goes whole.
            packet = spare_state_.whole_buffer(take_snapshot_buffer());
        }
    }
    if (!page_state_) page_state_.emplace();
    std::swap(*page_state_, spare_state_);
    if (left_out != 0 || as_changes) keep_snapshot_buffer(spare_state_.release());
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
