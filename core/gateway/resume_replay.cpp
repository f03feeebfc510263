/*
 * Works from two pieces of AppState: a countdown of the replayed events still to come and a set of
 * servers joined while disconnected. A removal is held back only while the countdown runs and its
 * server is in the set, so the count must be set before the first event is applied.
 */
#include "core/gateway/resume_replay.h"

#include <boost/json/value.hpp>
#include <optional>

#include "core/base/json.h"
#include "core/gateway/event_handlers.h"

namespace pelmaris::gateway {

std::optional<std::string_view> removed_server(const shell::AppState& state, std::string_view name,
                                               const boost::json::value& data) {
    if (name == "server_delete") return base::text_member(data, "server_id");
    if (name != "member_remove") return std::nullopt;
    const auto user_id = base::text_member(data, "user_id");
    if (!user_id || !events::is_me(state, *user_id)) return std::nullopt;
    return base::text_member(data, "server_id");
}

void note_joined_while_away(shell::AppState& state, std::string_view server_id) {
    state.joined_while_away.emplace(server_id);
}

void expect_replays(shell::AppState& state, std::uint64_t count) {
    state.replays_to_come = count;
    // A new stream's list is the server's word on what is mine.
    if (count == 0) state.joined_while_away.clear();
}

void forget_joins_while_away(shell::AppState& state) {
    state.joined_while_away.clear();
}

bool replayed_before_my_join(shell::AppState& state, std::string_view name,
                             const boost::json::value* data) {
    if (state.replays_to_come == 0) return false;
    // Counted before the event is looked at, since one without data or of another kind also uses
    // up a place: after expect_replays(3), the fourth call stops at the zero check.
    --state.replays_to_come;
    if (!data) return false;
    const auto server_id = removed_server(state, name, *data);
    return server_id && state.joined_while_away.contains(*server_id);
}

}  // namespace pelmaris::gateway
