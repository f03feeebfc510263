#include "host/qt/bridge_channels.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "core/shell/page_outbox.h"

namespace pelmaris::qt {

class BridgeChannels::Channel final : public host::Channel,
                                      public std::enable_shared_from_this<Channel> {
  public:
    Channel(ChannelThreads threads, std::uint64_t id)
        : threads_(std::move(threads)),
          id_(id),
          // Only our own page reads these channels, and it takes snapshots as changes.
          outbox_([this](host::Bytes bytes) { deliver(std::move(bytes)); },
                  shell::SnapshotForm::Changes) {}

    bool send(host::Bytes bytes) override {
        if (closed_.load()) return false;
        outbox_.send(std::move(bytes));
        return true;
    }
    bool send_state(const std::function<std::optional<host::StatePacket>()>& build) override {
        if (closed_.load()) return false;
        outbox_.send_state(build);
        return true;
    }
    std::uint64_t id() const override { return id_; }

    // Main thread.
    void pull(std::uint64_t received, std::unique_ptr<PacketRequest> request) {
        if (closed_.load()) {
            request->refuse(PullRefusal::NoChannel);
            return;
        }
        const bool lost = unconfirmed_ && received + 1 == handed_;
        if (received != handed_ && !lost) {
            request->refuse(PullRefusal::OutOfStep);
            return;
        }
        // Only one request waits: a second one in its place means the first was given up.
        if (waiting_) waiting_->refuse(PullRefusal::Replaced);
        waiting_ = std::move(request);
        if (lost) {
            // What goes in the lost one's place may be decided already (and found too large for
            // the request before this one).
            if (ready_) {
                hand_over();
            } else if (!deciding_) {
                hand_again();
            }
            return;
        }
        if (unconfirmed_) {
            unconfirmed_.reset();
            // Most of the time nothing waits: the window's thread says so itself instead of
            // waking another thread for it.
            if (!outbox_.taken_if_nothing_waits()) {
                threads_.in_background([self = shared_from_this()] { self->outbox_.taken(); });
            }
        }
        if (ready_) hand_over();
    }
    void close() {
        closed_.store(true);
        outbox_.close();
        ready_.reset();
        unconfirmed_.reset();
        if (waiting_) waiting_->refuse(PullRefusal::NoChannel);
        waiting_.reset();
    }

  private:
    // Called by the outbox, on whichever thread sent or confirmed, with its lock held.
    void deliver(host::Bytes bytes) {
        auto self = weak_from_this().lock();
        if (!self) return;
        threads_.to_main([self, packet = std::move(bytes)]() mutable {
            if (self->closed_.load()) return;
            self->deciding_ = false;
            self->ready_ = std::make_shared<const host::Bytes>(std::move(packet));
            if (self->waiting_) self->hand_over();
        });
    }
    // The page never got the last packet. A snapshot (whole or as changes) gives way to a newer
    // one next in line, which goes whole as the page still holds the state before the lost one;
    // the outbox decides that off the window's thread as it may build it. Anything else, and a
    // snapshot with none newer, goes again: changes are against the state the page holds.
    void hand_again() {
        if (!shell::carries_state(*unconfirmed_)) {
            ready_ = unconfirmed_;
            hand_over();
            return;
        }
        deciding_ = true;
        threads_.in_background([self = shared_from_this()] {
            if (self->outbox_.replace_lost_state()) return;
            self->threads_.to_main([self] {
                self->deciding_ = false;
                if (self->closed_.load() || !self->unconfirmed_) return;
                self->ready_ = self->unconfirmed_;
                if (self->waiting_) self->hand_over();
            });
        });
    }
    void hand_over() {
        auto request = std::exchange(waiting_, nullptr);
        if (!request->carries(ready_->size())) {
            // Nothing is handed: the packet stays ready for the request that carries it.
            request->refuse(PullRefusal::TooLarge);
            return;
        }
        // A packet in place of one the page never got keeps that one's number.
        if (!unconfirmed_) ++handed_;
        unconfirmed_ = std::exchange(ready_, nullptr);
        request->answer(unconfirmed_);
    }

    const ChannelThreads threads_;
    const std::uint64_t id_;
    std::atomic<bool> closed_{false};
    shell::PageOutbox outbox_;
    // Main thread only: the page's request for the next packet, the packet that has none yet,
    // the packet the page was handed and did not confirm, and how many packets it was handed.
    std::unique_ptr<PacketRequest> waiting_;
    std::shared_ptr<const host::Bytes> ready_;
    std::shared_ptr<const host::Bytes> unconfirmed_;
    std::uint64_t handed_ = 0;
    // Whether the outbox is deciding what goes in place of a lost snapshot.
    bool deciding_ = false;
};

RefusalAnswer answer_to_refusal(PullRefusal why) {
    switch (why) {
        case PullRefusal::NoChannel:
            return RefusalAnswer::ChannelGone;
        case PullRefusal::Replaced:
            return RefusalAnswer::Aborted;
        case PullRefusal::OutOfStep:
        case PullRefusal::TooLarge:
            break;
    }
    return RefusalAnswer::Failed;
}

BridgeChannels::BridgeChannels(ChannelThreads threads) : threads_(std::move(threads)) {}

std::shared_ptr<host::Channel> BridgeChannels::channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = channels_.find(id);
    if (found == channels_.end()) return nullptr;
    return found->second;
}

void BridgeChannels::open(std::uint64_t id) {
    auto channel = std::make_shared<Channel>(threads_, id);
    std::lock_guard lock(mutex_);
    if (auto old = channels_.find(id); old != channels_.end()) old->second->close();
    channels_[id] = std::move(channel);
}

void BridgeChannels::close(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (auto found = channels_.find(id); found != channels_.end()) {
        found->second->close();
        channels_.erase(found);
    }
}

void BridgeChannels::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, channel] : channels_) channel->close();
    channels_.clear();
}

void BridgeChannels::pull(std::uint64_t id, std::uint64_t received,
                          std::unique_ptr<PacketRequest> request) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        if (auto found = channels_.find(id); found != channels_.end()) channel = found->second;
    }
    if (!channel) {
        request->refuse(PullRefusal::NoChannel);
        return;
    }
    channel->pull(received, std::move(request));
}

}  // namespace pelmaris::qt
