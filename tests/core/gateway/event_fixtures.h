#pragma once
// Helpers for the event reducer's tests: events written as JSON text, and a state with a little
// of everything so that a stray change shows up in a whole-state comparison.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/gateway/event_reducer.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::gateway::testing {

// Applies a gateway event whose data is the JSON text (which must parse).
inline EventEffects apply(shell::AppState& state, std::string_view name, std::string_view data,
                          std::optional<std::uint64_t> sequence = std::nullopt) {
    auto parsed = base::parse_json(data);
    EXPECT_TRUE(parsed.ok()) << data;
    if (!parsed.ok()) return {};
    return apply_event(state, name, sequence, &parsed.value());
}

// Me ("me", "Ben") in two servers, "Oyun" selected with its channel "genel" open and focused.
inline shell::AppState rich_state() {
    using namespace shell::testing;
    shell::AppState state;
    state.my_user_id = "me";
    state.my_username = "Ben";
    state.last_seq = 10;
    state.selected_server_id = "s1";
    state.active_channel_id = "c1";
    state.my_servers = {{"s1", "Oyun", hash_of('a')}, {"s2", "Is", std::nullopt}};
    state.server_members = {member("me", "Ben", "owner"), member("u2", "Ayse", "member", {"r1"})};
    state.server_roles = {role("r1", "Yardimci", 2, 0xff0000)};
    state.channel_map.edit()["c1"] = text_channel("s1", "genel", 0);
    state.channel_map.edit()["c2"] = text_channel("s1", "sohbet", 1);
    state.channel_map.edit()["v1"] = voice_channel("s1", "ses", 2);
    state.channel_map.edit()["c3"] = text_channel("s2", "duyuru", 0);
    state.channel_map.edit()["d1"] = dm_channel("Ayse", std::string("u2"));
    state.message_cache.edit("c1") = {message("100", "c1", "u2", "merhaba")};
    state.read_states.edit("c1") = {100, 100, 0};
    state.read_states.edit("c2") = unread(2, 5, 7);
    state.voice_rooms["v1"]["u2"] = {"Ayse", true, false, false, false};
    state.relationships.edit()["u2"] = relation("u2", "Ayse");
    state.avatar_hashes.edit()["u2"] = hash_of('b');
    state.muted_ids.insert("c3");
    return state;
}

}  // namespace pelmaris::gateway::testing
