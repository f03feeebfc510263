#pragma once
// The events a resumed stream replays happened before the resume, so before anything I did
// while no connection was live: a server I joined again meanwhile stays mine over a removal of
// it among them. The caller holds the AppState write lock.

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// The server an event takes from my list: a server's deletion, or my own removal from it.
std::optional<std::string_view> removed_server(const shell::AppState& state, std::string_view name,
                                               const boost::json::value& data);

// A join or creation while no connection is live.
void note_joined_while_away(shell::AppState& state, std::string_view server_id);

// The handshake's outcome, before the reader applies anything: `count` replayed events come
// first (none on a new stream).
void expect_replays(shell::AppState& state, std::uint64_t count);

// A connection is live: joins from now on are newer than any event it brings.
void forget_joins_while_away(shell::AppState& state);

// For every numbered event as it is applied: true when it is a replayed removal of a server I
// joined while away, which is then not applied.
bool replayed_before_my_join(shell::AppState& state, std::string_view name,
                             const boost::json::value* data);

}  // namespace pelmaris::gateway
