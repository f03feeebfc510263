#pragma once
// The events a new connection's reader applies while its session start is still reading lists
// from the server. What the start writes into AppState afterwards was read before those events
// (the servers a resumed stream continues from, the lists fetched after the handshake), so the
// start applies them once more on top of what it wrote, and each has the effect it has on a live
// connection.
//
// A log is shared by the reader of one connection and the session start that opened it; it is
// touched only under the AppState write lock (a read lock suffices for its size).

#include <boost/json/value.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/app_state.h"

namespace pelmaris::gateway {

struct StartEvent {
    std::string name;
    boost::json::value data;
};

struct StartEventLog {
    // Cleared when the session start has written everything it read: later events need no
    // second application.
    bool recording = true;
    std::vector<StartEvent> events;
};
using SharedStartEventLog = std::shared_ptr<StartEventLog>;

// Called by the reader for an event it has just applied (the lock held). Only events with data
// are kept, and no warning: a warning shown twice would be shown again.
void record_start_event(StartEventLog& log, std::string_view name, const boost::json::value* data);

// Applies the events from `first` on once more, in order, as the reader applied them but without
// their sequence numbers, and without queuing a second notification or acknowledgement for them
// (the lock held).
void reapply_start_events(shell::AppState& state, const StartEventLog& log, std::size_t first = 0);

}  // namespace pelmaris::gateway
