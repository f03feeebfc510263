/*
 * Records sent packets and emitted events, and holds posted work until run_main is called. Each
 * channel has its own mutex; one host mutex covers the channel map, events and queue.
 */
#include "core/host/memory_host.h"

namespace pelmaris::host {

bool MemoryChannel::send(Bytes bytes) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    packets_.push_back(std::move(bytes));
    return true;
}

std::vector<Bytes> MemoryChannel::packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

// Packets already recorded stay readable; later sends return false.
void MemoryChannel::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

std::shared_ptr<MemoryChannel> MemoryHost::open_channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // A new id gets a null slot here, filled below; a known id gives back its existing channel,
    // even a closed one.
    auto& slot = channels_[id];
    if (!slot) slot = std::make_shared<MemoryChannel>(id);
    return slot;
}

std::shared_ptr<Channel> MemoryHost::channel(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto found = channels_.find(id);
    return found == channels_.end() ? nullptr : found->second;
}

void MemoryHost::emit(std::string_view event, const boost::json::value& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
}

void MemoryHost::post_to_main(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
}

std::size_t MemoryHost::run_main() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            // The lock ends before the work runs, so work may call post_to_main or emit without
            // deadlocking. Work it posts runs in this same call and is counted.
            std::lock_guard lock(mutex_);
            if (main_queue_.empty()) return ran;
            work = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        work();
        ++ran;
    }
}

std::vector<RecordedEvent> MemoryHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

PendingCall make_call(std::string command, CallBody body, Headers headers) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The resolver delivers at most once, so set_value cannot throw for a second answer; dropping
    // it unanswered delivers a Rejection.
    auto resolver = std::make_shared<Resolver>(
        [promise](Answer answer) { promise->set_value(std::move(answer)); });
    return PendingCall{
        Call{std::move(command), std::move(body), std::move(headers), std::move(resolver)},
        std::move(future)};
}

}  // namespace pelmaris::host
