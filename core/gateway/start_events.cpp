/*
 * Keeps copies of applied events in a log and later runs them through apply_event again, cutting
 * the two pending queues back to their earlier lengths.
 */
#include "core/gateway/start_events.h"

#include <optional>

#include "core/gateway/event_reducer.h"

namespace pelmaris::gateway {

void record_start_event(StartEventLog& log, std::string_view name, const boost::json::value* data) {
    if (!log.recording || !data || name == "error") return;
    log.events.push_back(StartEvent{std::string(name), *data});
}

void reapply_start_events(shell::AppState& state, const StartEventLog& log, std::size_t first) {
    // Their notifications and acknowledgements were queued the first time.
    const std::size_t notifications = state.pending_notifications.size();
    const std::size_t acks = state.pending_acks.size();
    for (std::size_t i = first; i < log.events.size(); ++i) {
        const auto& event = log.events[i];
        (void)apply_event(state, event.name, std::nullopt, &event.data);
    }
    // With 3 notifications before the loop and 5 after, the last 2 are erased. The size check
    // skips a queue that did not grow, where the start offset could lie past the end.
    auto& queued = state.pending_notifications;
    if (queued.size() > notifications) queued.erase(queued.begin() + notifications, queued.end());
    auto& queued_acks = state.pending_acks;
    if (queued_acks.size() > acks) queued_acks.erase(queued_acks.begin() + acks, queued_acks.end());
}

}  // namespace pelmaris::gateway
