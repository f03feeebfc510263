#include "host/qt/bridge_channels.h"

#include <atomic>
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
          outbox_([this](host::Bytes bytes) { deliver(std::move(bytes)); }) {}

    bool send(host::Bytes bytes) override {
        if (closed_.load()) return false;
        outbox_.send(std::move(bytes));
        return true;
    }
    bool send_state(const std::function<std::optional<host::Bytes>()>& build) override {
        if (closed_.load()) return false;
        outbox_.send_state(build);
        return true;
    }
    std::uint64_t id() const override { return id_; }

    // Main thread.
    void pull(std::unique_ptr<PacketRequest> request) {
        if (closed_.load()) {
            request->refuse(PullRefusal::NoChannel);
            return;
        }
        // Only one request waits: a second one in its place means the first was given up.
        if (waiting_) waiting_->refuse(PullRefusal::Replaced);
        waiting_ = std::move(request);
        if (with_page_) {
            with_page_ = false;
            threads_.in_background([self = shared_from_this()] { self->outbox_.taken(); });
        }
        if (ready_) hand_over();
    }
    void close() {
        closed_.store(true);
        outbox_.close();
        ready_.reset();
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
            self->ready_ = std::move(packet);
            if (self->waiting_) self->hand_over();
        });
    }
    void hand_over() {
        auto request = std::exchange(waiting_, nullptr);
        host::Bytes packet = std::move(*ready_);
        ready_.reset();
        with_page_ = true;
        request->answer(std::move(packet));
    }

    const ChannelThreads threads_;
    const std::uint64_t id_;
    std::atomic<bool> closed_{false};
    shell::PageOutbox outbox_;
    // Main thread only: the page's request for the next packet, the packet that has none yet,
    // and whether the page has a packet it did not confirm.
    std::unique_ptr<PacketRequest> waiting_;
    std::optional<host::Bytes> ready_;
    bool with_page_ = false;
};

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

void BridgeChannels::pull(std::uint64_t id, std::unique_ptr<PacketRequest> request) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(mutex_);
        if (auto found = channels_.find(id); found != channels_.end()) channel = found->second;
    }
    if (!channel) {
        request->refuse(PullRefusal::NoChannel);
        return;
    }
    channel->pull(std::move(request));
}

}  // namespace pelmaris::qt
