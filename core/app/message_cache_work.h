#pragma once
// The message-cache work of gateway events (keep or drop a message in the store), one event at a
// time in the order the events came, so that each recount sees exactly the events before it.
//
// The reader counts every event's kept_change into persisted_messages ahead of the store, so
// the event's own snapshot already shows the new count; unconfirmed_kept_change holds the part
// the store has not confirmed yet. After each event the count becomes the store's plus what is
// still unconfirmed, and a snapshot follows only when that differs from what was shown (the
// message was kept before, or the store failed and the foreseen change is undone).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <mutex>

#include "core/gateway/event_reducer.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"

namespace pelmaris::app {

class MessageCacheWork {
  public:
    // The references must outlive the executor's tasks.
    MessageCacheWork(server::store::Store store, shell::SharedAppState& state,
                     shell::StateSink& sink, boost::asio::any_io_executor executor);

    // Queues one event's work; it starts once the works before it are done. Any thread.
    void start(gateway::EventEffects effects);

  private:
    boost::asio::awaitable<void> drain();
    boost::asio::awaitable<void> work_on(gateway::EventEffects effects);

    server::store::Store store_;
    shell::SharedAppState& state_;
    shell::StateSink& sink_;
    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::deque<gateway::EventEffects> queue_;
    bool draining_ = false;
};

}  // namespace pelmaris::app
