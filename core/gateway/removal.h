#pragma once
// Removing a channel or a whole server from AppState in one step, and choosing what the user
// sees next when the removed thing was selected. Callers (the event reducer, the channel and
// server delete commands) hold the AppState write lock; neither function waits or fails.

#include <optional>
#include <string>
#include <string_view>

#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// Drops the channel with its messages, read state and voice room. When it was the active
// channel, the next one is the server's first text channel by category, position and name
// (none for a direct message). An unknown channel changes nothing at all.
void remove_channel(shell::AppState& state, std::string_view channel_id);

// Drops the server and everything hanging on its channels. When it was selected, the first
// remaining server is selected with its text channel of the smallest id text; without one the
// home view is shown. What was kept of the server's lists goes; when it was selected and another
// server took its place, that server shows its lists as last known (empty when never shown) and
// its id is returned, and the caller loads its members, roles and layout as selecting it does
// (left empty they would read as lost data).
std::optional<std::string> remove_server(shell::AppState& state, std::string_view server_id);

}  // namespace pelmaris::gateway
