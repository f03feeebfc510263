/*
 * Feeds gateway events through a locked queue to a single coroutine, which finishes one event's
 * store work and count correction before taking the next.
 */
#include "core/app/message_cache_work.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <optional>

namespace pelmaris::app {

namespace asio = boost::asio;

MessageCacheWork::MessageCacheWork(server::store::Store store, shell::SharedAppState& state,
                                   shell::StateSink& sink, asio::any_io_executor executor)
    : store_(std::move(store)), state_(state), sink_(sink), executor_(std::move(executor)) {}

void MessageCacheWork::start(gateway::EventEffects effects) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(effects));
        // The running drain takes this event too; a second one would let store writes overlap.
        if (draining_) return;
        draining_ = true;
    }
    asio::co_spawn(executor_, drain(), asio::detached);
}

asio::awaitable<void> MessageCacheWork::drain() {
    for (;;) {
        std::optional<gateway::EventEffects> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the lock that saw the queue empty; otherwise an event queued in
                // between would find the flag set and wait for a later start.
                draining_ = false;
                co_return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        co_await work_on(std::move(*next));
    }
}

asio::awaitable<void> MessageCacheWork::work_on(gateway::EventEffects effects) {
    std::optional<std::uint64_t> count;
    if (effects.message_to_store) {
        count = co_await server::store::save_message_and_recount(
            store_, std::move(*effects.message_to_store));
    }
    if (effects.message_to_delete) {
        count = co_await server::store::delete_message_and_recount(
            store_, std::move(*effects.message_to_delete));
    }
    bool changed = false;
    (void)state_.write([&](shell::AppState& s) {
        // With 10 stored and two new messages, 12 is shown and 2 are unconfirmed. The first save
        // counts 11 with 1 still unconfirmed, so 12 stays and nothing is pushed. Had that save
        // failed, 12 would drop to 11.
        s.unconfirmed_kept_change -= effects.kept_change;
        // Without a count the store did not take the change: what was foreseen for it goes.
        const std::uint64_t now =
            count ? shell::counted_after(*count, s.unconfirmed_kept_change)
                  : shell::counted_after(s.persisted_messages, -effects.kept_change);
        changed = now != s.persisted_messages;
        s.persisted_messages = now;
    });
    if (changed) (void)shell::push_state_mirror(sink_, state_);
}

}  // namespace pelmaris::app
