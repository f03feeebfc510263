#pragma once
// The event reducer: the one place where server events change AppState. Gateway events come
// from the reader task; commands feed "synthetic" events built from their own REST replies so
// the state changes without waiting for the server's echo. The reducer performs no I/O and never
// waits: desktop notifications and read acknowledgements are queued in AppState
// (pending_notifications, pending_acks) for deliver_pending, and the writes to the local message
// cache are handed back to the caller as EventEffects.

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/server/store.h"
#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// Work on the local message cache that the gateway reader starts after releasing the lock.
struct EventEffects {
    // A "message_create" the reducer took in (with its id, for a channel the user has, content
    // within the server's limit): the message to write to the cache, texts empty when the event
    // left them out. Set for a repeated message too; the cache keeps one row per id.
    std::optional<server::store::StoredMessage> message_to_store;
    // A "message_delete" whose id is a text: the id to delete from the cache.
    std::optional<std::string> message_to_delete;
    // How many messages the event added to the held ones (1, or 0 when the channel was full and
    // dropped its oldest) or took from them (-1); the cache changes alike once the work is done.
    std::int64_t kept_change = 0;
    // A removal selected this server in place of the removed one: its lists are to be loaded.
    std::optional<std::string> server_to_load;

    bool operator==(const EventEffects&) const = default;
};

// Applies one event to the state; the caller holds the AppState write lock.
//
// `sequence` is the frame's "s": when present, last_seq rises to it (never falls) for every
// event, known or not. Synthetic events pass none and leave last_seq alone. `data` is the
// frame's "d" (nullptr when the frame had none, which changes nothing else). Unknown events and
// events whose required keys are missing or of the wrong type change nothing; it never fails.
EventEffects apply_event(shell::AppState& state, std::string_view name,
                         std::optional<std::uint64_t> sequence, const boost::json::value* data);

// A server rename or icon change from the server's reply, applied as a synthetic
// "server_update" under the write lock taken here. A poisoned lock changes nothing.
void apply_server_update(shell::SharedAppState& state, const boost::json::value& data);

}  // namespace pelmaris::gateway
