#include "core/shell/page_outbox.h"

#include "core/shell/wire_format.h"

namespace pelmaris::shell {

bool is_state_snapshot(std::string_view packet) {
    // A packet that cannot be read is not a snapshot, so it is never dropped.
    WireReader reader(packet);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        const WireField& f = **field;
        if (f.number == 1) {
            return f.type == WireType::Varint &&
                   f.value == static_cast<std::uint64_t>(PacketType::STATE_MIRROR);
        }
    }
    return false;
}

void PendingPackets::push(Bytes packet) {
    const bool snapshot = is_state_snapshot(packet);
    if (snapshot && !items_.empty() && items_.back().snapshot) {
        items_.back().bytes = std::move(packet);
        return;
    }
    items_.push_back({std::move(packet), snapshot});
}

std::optional<Bytes> PendingPackets::pop() {
    if (items_.empty()) return std::nullopt;
    Bytes next = std::move(items_.front().bytes);
    items_.pop_front();
    return next;
}

PageOutbox::PageOutbox(std::function<void(Bytes)> deliver) : deliver_(std::move(deliver)) {}

void PageOutbox::send(Bytes packet) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (with_page_) {
        pending_.push(std::move(packet));
        return;
    }
    with_page_ = true;
    deliver_(std::move(packet));
}

void PageOutbox::taken() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto next = pending_.pop();
    with_page_ = next.has_value();
    if (next) deliver_(std::move(*next));
}

void PageOutbox::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_ = PendingPackets{};
}

}  // namespace pelmaris::shell
