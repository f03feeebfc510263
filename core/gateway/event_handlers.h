#pragma once
// The reducer's handlers, one per event, shared between the files of the reducer. Each gets the
// event's data (any JSON value; an object when the server behaves) and ignores the event when a
// required key is missing or not a string.

#include <boost/json/fwd.hpp>
#include <string_view>

#include "core/gateway/event_reducer.h"
#include "core/shell/app_state.h"

namespace pelmaris::gateway::events {

using Handler = void (*)(shell::AppState&, const boost::json::value&, EventEffects&);

// True for my own user id; never for an empty id, so a logged-out state owns nothing.
inline bool is_me(const shell::AppState& state, std::string_view user_id) {
    return !state.my_user_id.empty() && user_id == state.my_user_id;
}

// Messages and unread marks (event_messages.cpp).
void message_create(shell::AppState& state, const boost::json::value& data, EventEffects& effects);
void message_delete(shell::AppState& state, const boost::json::value& data, EventEffects& effects);
// A message event applied once more over a list read before it (list_guard.h): only its row
// among the channel's held messages, and its mark in the channel's read position as it was made
// on arrival (read when I wrote it or was looking at its channel then).
void hold_replayed_message(shell::AppState& state, const boost::json::value& data);
void mark_replayed_message(shell::AppState& state, const boost::json::value& data,
                           bool read_on_arrival);
void read_state(shell::AppState& state, const boost::json::value& data, EventEffects& effects);
void dm_create(shell::AppState& state, const boost::json::value& data, EventEffects& effects);

}  // namespace pelmaris::gateway::events
