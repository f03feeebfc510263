// The reducer's community events: servers, channels, members, roles, voice rooms, users,
// friends, blocks and mutes.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/gateway/event_reducer.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using shell::testing::hash_of;
using testing::apply;
using testing::rich_state;

std::vector<std::string> member_ids(const AppState& state) {
    std::vector<std::string> ids;
    for (const auto& m : state.server_members) ids.push_back(m.id);
    return ids;
}

TEST(ServerEvents, ServerUpdateRenamesAndAlwaysReplacesTheIcon) {
    struct Case {
        const char* name;
        std::string data;
        const char* expected_name;
        std::optional<std::string> expected_icon;
    };
    const Case cases[] = {
        {"name and icon", R"({"id":"s1","name":"Yeni","icon_hash":")" + hash_of('d') + "\"}",
         "Yeni", hash_of('d')},
        {"no icon removes it", R"({"id":"s1","name":"Yeni"})", "Yeni", std::nullopt},
        {"an invalid icon removes it", R"({"id":"s1","icon_hash":")" + std::string(64, 'A') + "\"}",
         "Oyun", std::nullopt},
        {"an empty name is ignored", R"({"id":"s1","name":"","icon_hash":")" + hash_of('a') + "\"}",
         "Oyun", hash_of('a')},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        apply(state, "server_update", c.data);
        EXPECT_EQ(state.my_servers[0].name, c.expected_name) << c.name;
        EXPECT_EQ(state.my_servers[0].icon_hash, c.expected_icon) << c.name;
        EXPECT_EQ(state.my_servers[1], rich_state().my_servers[1]) << c.name;
    }
    AppState state = rich_state();
    apply(state, "server_update", R"({"id":"s9","name":"Yabanci"})");
    EXPECT_EQ(state, rich_state());
}

TEST(ServerEvents, LosingAServerRemovesItWhereverIAm) {
    // Kicked from the server I am not looking at.
    AppState state = rich_state();
    apply(state, "member_remove", R"({"server_id":"s2","user_id":"me"})");
    ASSERT_EQ(state.my_servers.size(), 1u);
    EXPECT_EQ(state.my_servers[0].id, "s1");
    EXPECT_FALSE(state.channel_map.contains("c3"));
    EXPECT_EQ(state.selected_server_id, "s1");

    // The selected server deleted: the next one is selected.
    state = rich_state();
    apply(state, "server_delete", R"({"server_id":"s1"})");
    EXPECT_EQ(state.selected_server_id, "s2");
    EXPECT_FALSE(state.channel_map.contains("c1"));
    EXPECT_FALSE(state.message_cache.contains("c1"));

    // Another member leaving a server that is not selected changes nothing.
    state = rich_state();
    apply(state, "member_remove", R"({"server_id":"s2","user_id":"u2"})");
    EXPECT_EQ(state, rich_state());

    // ... and leaving the selected one drops them from the member list.
    apply(state, "member_remove", R"({"server_id":"s1","user_id":"u2"})");
    EXPECT_EQ(member_ids(state), (std::vector<std::string>{"me"}));
    EXPECT_EQ(state.my_servers.size(), 2u);
}

TEST(ServerEvents, EventsForServersThatAreNotSelectedLeaveItsListsAlone) {
    for (const char* event : {"member_add", "member_update", "roles_update"}) {
        AppState state = rich_state();
        apply(state, event,
              R"({"server_id":"s2","id":"u9","user_id":"u2","role":"admin","roles":[]})");
        EXPECT_EQ(state, rich_state()) << event;
    }
}

// Lists kept for "Is" (s2), shown earlier, while "Oyun" (s1) is shown.
AppState state_with_kept_lists() {
    using namespace shell::testing;
    AppState state = rich_state();
    state.kept_server_lists = {{"s2",
                                {member("me", "Ben", "owner"), member("u3", "Can")},
                                {role("r5", "Usta", 1)},
                                {{"k1", "Duyurular"}}}};
    return state;
}

// Events for a server shown earlier keep what is kept of its lists right, so going back to it
// does not show it wrong; the shown server's lists stay as they were.
TEST(ServerEvents, EventsForAServerShownEarlierKeepItsKeptListsRight) {
    using shell::KeptServerLists;
    struct Case {
        const char* name;
        const char* event;
        std::string data;
        std::function<void(KeptServerLists&)> expected_change;
    };
    const std::vector<Case> cases = {
        {"someone joins", "member_add", R"({"server_id":"s2","id":"u9","username":"Deniz"})",
         [](KeptServerLists& kept) {
             kept.members.push_back(shell::testing::member("u9", "Deniz"));
         }},
        {"someone already listed joins", "member_add",
         R"({"server_id":"s2","id":"u3","username":"Baska"})", [](KeptServerLists&) {}},
        {"someone is timed out and gets a rank", "member_update",
         R"({"server_id":"s2","user_id":"u3","role":"moderator","role_ids":["r5"],
             "timeout_until":"2030-01-01T00:00:00Z"})",
         [](KeptServerLists& kept) {
             kept.members[1].role = "moderator";
             kept.members[1].role_ids = {"r5"};
             kept.members[1].timeout_until = 1893456000000;
         }},
        {"someone leaves", "member_remove", R"({"server_id":"s2","user_id":"u3"})",
         [](KeptServerLists& kept) { kept.members.erase(kept.members.begin() + 1); }},
        {"the roles change", "roles_update",
         R"({"server_id":"s2","roles":[{"id":"r6","name":"Yeni","position":2}]})",
         [](KeptServerLists& kept) { kept.roles = {shell::testing::role("r6", "Yeni", 2)}; }},
        {"someone renames", "user_update", R"({"user_id":"u3","username":"Can Y"})",
         [](KeptServerLists& kept) { kept.members[1].username = "Can Y"; }},
        {"the layout changes", "layout",
         R"({"server_id":"s2","categories":[{"id":"k2","name":"Sohbet"}],"channels":[]})",
         [](KeptServerLists& kept) {
             kept.categories = {{"k2", "Sohbet"}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state = state_with_kept_lists();
        apply(state, c.event, c.data);

        AppState expected = state_with_kept_lists();
        c.expected_change(expected.kept_server_lists[0]);
        EXPECT_EQ(state.kept_server_lists, expected.kept_server_lists);
        EXPECT_EQ(state.server_members, expected.server_members);
        EXPECT_EQ(state.server_roles, expected.server_roles);
        EXPECT_EQ(state.server_categories, expected.server_categories);
    }

    // Leaving the server, or its deletion, drops what was kept of it.
    for (const auto& [event, data] : std::vector<std::pair<const char*, const char*>>{
             {"member_remove", R"({"server_id":"s2","user_id":"me"})"},
             {"server_delete", R"({"server_id":"s2"})"}}) {
        SCOPED_TRACE(event);
        AppState state = state_with_kept_lists();
        apply(state, event, data);
        EXPECT_TRUE(state.kept_server_lists.empty());
        EXPECT_EQ(state.server_members, rich_state().server_members);
    }

    // The shown server deleted: the next one shows its kept lists at once, and nothing is kept
    // of the deleted one.
    AppState state = state_with_kept_lists();
    apply(state, "server_delete", R"({"server_id":"s1"})");
    const auto kept = state_with_kept_lists().kept_server_lists[0];
    EXPECT_EQ(state.selected_server_id, "s2");
    EXPECT_EQ(state.server_members, kept.members);
    EXPECT_EQ(state.server_roles, kept.roles);
    EXPECT_EQ(state.server_categories, kept.categories);
    EXPECT_TRUE(state.kept_server_lists.empty());
}

TEST(MemberEvents, MemberAddAppendsOnceWithDefaults) {
    AppState state = rich_state();
    apply(state, "member_add",
          R"({"server_id":"s1","id":"u9","username":"","is_guest":true,"avatar_hash":")" +
              hash_of('e') + "\"}");
    ASSERT_EQ(member_ids(state), (std::vector<std::string>{"me", "u2", "u9"}));
    const auto& added = state.server_members.back();
    EXPECT_EQ(added.username, "");
    EXPECT_EQ(added.role, "member");
    EXPECT_TRUE(added.is_guest);
    EXPECT_EQ(added.avatar_hash, hash_of('e'));
    EXPECT_EQ(state.avatar_hashes.at("u9"), hash_of('e'));
    EXPECT_TRUE(added.role_ids.empty());

    // Someone already listed is not added again, nor changed.
    const AppState before = state;
    apply(state, "member_add", R"({"server_id":"s1","id":"u2","username":"Baska","role":"admin"})");
    EXPECT_EQ(state, before);
}

// A user whose avatar changed while I shared nothing with them heard of it through no
// user_update: the hash kept from before is out of date, and the next record that carries their
// look (joining a server of mine, a friend record) is the server's word on it.
TEST(MemberEvents, ARecordOfAUsersLookReplacesTheAvatarKeptFromBefore) {
    struct Case {
        const char* name;
        const char* event;
        std::string data;
        std::optional<std::string> expected;
    };
    const std::string stale = hash_of('a');
    const std::string now = hash_of('e');
    const Case cases[] = {
        {"joins with a new avatar", "member_add",
         R"({"server_id":"s1","id":"u9","username":"Deniz","avatar_hash":")" + now + "\"}", now},
        {"joins with no avatar", "member_add", R"({"server_id":"s1","id":"u9","username":"Deniz"})",
         std::nullopt},
        {"a friend record with a new avatar", "friend_update",
         R"({"user":{"id":"u9","username":"Deniz","avatar_hash":")" + now +
             R"("},"status":"pending","incoming":true})",
         now},
        {"a friend record with no avatar", "friend_update",
         R"({"user":{"id":"u9","username":"Deniz"},"status":"accepted"})", std::nullopt},
        {"a friend record whose avatar is no hash", "friend_update",
         R"({"user":{"id":"u9","username":"Deniz","avatar_hash":"../x"},"status":"accepted"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        state.avatar_hashes.edit()["u9"] = stale;
        apply(state, c.event, c.data);
        const auto found = state.avatar_hashes.find("u9");
        const auto shown = found == state.avatar_hashes.end()
                               ? std::nullopt
                               : std::optional<std::string>(found->second);
        EXPECT_EQ(shown, c.expected) << c.name;
    }

    // A record that repeats the known avatar edits nothing.
    AppState state = rich_state();
    state.avatar_hashes.edit()["u9"] = now;
    const auto stamp = state.avatar_hashes.stamp();
    apply(state, "friend_update",
          R"({"user":{"id":"u9","username":"Deniz","avatar_hash":")" + now +
              R"("},"status":"accepted"})");
    EXPECT_EQ(state.avatar_hashes.stamp(), stamp);
}

TEST(MemberEvents, MemberUpdateSetsOrLiftsTheTimeoutAndRoles) {
    struct Case {
        const char* name;
        const char* data;
        std::optional<std::int64_t> timeout;
        const char* role;
        std::vector<std::string> role_ids;
    };
    const Case cases[] = {
        {"a timeout",
         R"({"server_id":"s1","user_id":"u2","timeout_until":"2030-01-01T00:00:00Z"})",
         1893456000000,
         "member",
         {"r1"}},
        {"no timeout lifts it",
         R"({"server_id":"s1","user_id":"u2"})",
         std::nullopt,
         "member",
         {"r1"}},
        {"a malformed time lifts it",
         R"({"server_id":"s1","user_id":"u2","timeout_until":"yarin"})",
         std::nullopt,
         "member",
         {"r1"}},
        {"a rank and role ids",
         R"({"server_id":"s1","user_id":"u2","role":"moderator","role_ids":["r2",3,null]})",
         std::nullopt,
         "moderator",
         {"r2", "3"}},
        {"an empty rank is ignored, role ids of another type empty them",
         R"({"server_id":"s1","user_id":"u2","role":"","role_ids":{}})",
         std::nullopt,
         "member",
         {}},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        state.server_members.edit()[1].timeout_until = 5;
        apply(state, "member_update", c.data);
        const auto& m = state.server_members[1];
        EXPECT_EQ(m.timeout_until, c.timeout) << c.name;
        EXPECT_EQ(m.role, c.role) << c.name;
        EXPECT_EQ(m.role_ids, c.role_ids) << c.name;
        EXPECT_EQ(state.server_members[0], rich_state().server_members[0]) << c.name;
    }
}

TEST(MemberEvents, SyntheticTimeoutFromACommandLeavesTheSequence) {
    AppState state = rich_state();
    const auto data =
        base::parse_json(
            R"({"server_id":"s1","user_id":"u2","timeout_until":"1970-01-01T00:00:01Z"})")
            .value();
    apply_event(state, "member_update", std::nullopt, &data);
    EXPECT_EQ(state.server_members[1].timeout_until, 1000);
    EXPECT_EQ(state.last_seq, 10u);
}

TEST(MemberEvents, RolesUpdateReplacesTheSortedRoles) {
    AppState state = rich_state();
    apply(state, "roles_update",
          R"({"server_id":"s1","roles":[{"id":"a","name":"A","position":1},
             {"id":"b","name":"B","position":5},"junk"]})");
    ASSERT_EQ(state.server_roles.size(), 2u);
    EXPECT_EQ(state.server_roles[0].id, "b");
    EXPECT_EQ(state.server_roles[1].id, "a");

    apply(state, "roles_update", R"({"server_id":"s1"})");
    EXPECT_TRUE(state.server_roles.empty());
}

TEST(ChannelEvents, ChannelCreatePlacesTheNewChannel) {
    struct Case {
        const char* name;
        const char* data;
        shell::ChannelRecord expected;
    };
    using shell::testing::channel;
    const Case cases[] = {
        {"after the server's last channel", R"({"id":"n","server_id":"s1","name":"yeni"})",
         channel("text", std::string("s1"), "yeni", 3)},
        {"an explicit negative position", R"({"id":"n","server_id":"s1","position":-1})",
         channel("text", std::string("s1"), "", -1)},
        {"a position that is no integer",
         R"({"id":"n","server_id":"s1","position":1.5,"type":"voice"})",
         channel("voice", std::string("s1"), "", 3)},
        {"a position beyond signed 64 bits",
         R"({"id":"n","server_id":"s1","position":18446744073709551615})",
         channel("text", std::string("s1"), "", 3)},
        {"a server without channels", R"({"id":"n","server_id":"s7","category_id":"k"})",
         channel("text", std::string("s7"), "", 0, std::string("k"))},
        {"no server, empty category", R"({"id":"n","category_id":""})",
         channel("text", std::nullopt, "", 0)},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        apply(state, "channel_create", c.data);
        EXPECT_EQ(state.channel_map.at("n"), c.expected) << c.name;
    }

    AppState state = rich_state();
    state.channel_map.edit()["c2"].position = 4;
    apply(state, "channel_create", R"({"id":"n","server_id":"s1"})");
    EXPECT_EQ(state.channel_map.at("n").position, 5);
}

TEST(ChannelEvents, ChannelOrderMovesOnlyThatServersListedChannels) {
    AppState state = rich_state();
    apply(state, "channel_order", R"({"server_id":"s1","channel_ids":["c2","c3","gone",7,"c1"]})");
    EXPECT_EQ(state.channel_map.at("c2").position, 0);
    EXPECT_EQ(state.channel_map.at("c1").position, 4);
    EXPECT_EQ(state.channel_map.at("c3").position, 0);  // another server's channel, unchanged
    EXPECT_EQ(state.channel_map.at("v1").position, 2);  // not listed, unchanged
    EXPECT_FALSE(state.channel_map.contains("gone"));
}

TEST(ChannelEvents, ChannelUpdateRenamesAndChannelDeleteRemoves) {
    AppState state = rich_state();
    apply(state, "channel_update", R"({"id":"c2","name":""})");
    EXPECT_EQ(state.channel_map.at("c2").name, "");
    apply(state, "channel_update", R"({"id":"zz","name":"x"})");
    EXPECT_FALSE(state.channel_map.contains("zz"));

    apply(state, "channel_delete", R"({"id":"c1"})");
    EXPECT_FALSE(state.channel_map.contains("c1"));
    EXPECT_FALSE(state.read_states.contains("c1"));
    EXPECT_FALSE(state.message_cache.contains("c1"));
    EXPECT_EQ(state.active_channel_id, "c2");
}

TEST(ChannelEvents, LayoutEventAppliesTheLayout) {
    AppState state = rich_state();
    apply(state, "layout",
          R"({"server_id":"s1","categories":[{"id":"k1","name":"Genel"}],
             "channels":[{"id":"c2","category_id":"k1"},{"id":"c1"}]})");
    EXPECT_EQ(state.channel_map.at("c2").position, 0);
    EXPECT_EQ(state.channel_map.at("c2").category_id, "k1");
    EXPECT_EQ(state.channel_map.at("c1").position, 1);
    ASSERT_EQ(state.server_categories.size(), 1u);
    EXPECT_EQ(state.server_categories[0].id, "k1");
}

TEST(VoiceEvents, JoinsAndLeavesUpdateTheRooms) {
    AppState state = rich_state();
    state.current_voice_room = "v1";
    state.voice_rooms["v1"]["me"] = {"Ben"};

    apply(state, "voice_state",
          R"({"channel_id":"v2","user_id":"u3","username":"Can","self_mute":true,
             "self_deaf":"yes","self_video":true,"self_stream":1})");
    EXPECT_EQ(state.voice_rooms["v2"]["u3"], (shell::VoiceMember{"Can", true, false, true, false}));

    // A join replaces the entry and touches no other room; my own join does not set the room.
    apply(state, "voice_state", R"({"channel_id":"v2","user_id":"u2"})");
    EXPECT_EQ(state.voice_rooms["v2"]["u2"], shell::VoiceMember{});
    EXPECT_TRUE(state.voice_rooms["v1"].contains("u2"));
    apply(state, "voice_state", R"({"channel_id":"v2","user_id":"me","username":"Ben"})");
    EXPECT_EQ(state.current_voice_room, "v1");

    // My leaving another room keeps the room I am in.
    apply(state, "voice_state", R"({"channel_id":"v2","user_id":"me","left":true})");
    EXPECT_FALSE(state.voice_rooms["v2"].contains("me"));
    EXPECT_EQ(state.current_voice_room, "v1");

    // Leaving the room I am in clears it; the emptied room stays.
    apply(state, "voice_state", R"({"channel_id":"v1","user_id":"u2","left":true})");
    apply(state, "voice_state", R"({"channel_id":"v1","user_id":"me","left":true})");
    EXPECT_EQ(state.current_voice_room, std::nullopt);
    ASSERT_TRUE(state.voice_rooms.contains("v1"));
    EXPECT_TRUE(state.voice_rooms["v1"].empty());

    // Leaving a room the client does not know creates nothing.
    apply(state, "voice_state", R"({"channel_id":"v9","user_id":"u2","left":true})");
    EXPECT_FALSE(state.voice_rooms.contains("v9"));
}

TEST(UserEvents, UserUpdateRenamesEverywhereAndReplacesImages) {
    AppState state = rich_state();
    server::UserProfile profile;
    profile.id = "u2";
    profile.username = "Ayse";
    profile.avatar_hash = hash_of('b');
    profile.banner_hash = hash_of('c');
    state.open_profile = profile;
    state.author_names.edit()["u2"] = "Ayse";

    apply(state, "user_update",
          R"({"user_id":"u2","username":"Ayse Y","banner_hash":")" + hash_of('f') + "\"}");
    EXPECT_EQ(state.server_members[1].username, "Ayse Y");
    EXPECT_EQ(state.voice_rooms["v1"]["u2"].username, "Ayse Y");
    EXPECT_EQ(state.open_profile->username, "Ayse Y");
    EXPECT_EQ(state.author_names.at("u2"), "Ayse");  // names from messages stay
    // No avatar in the update: the avatar goes, the banner is replaced.
    EXPECT_FALSE(state.avatar_hashes.contains("u2"));
    EXPECT_EQ(state.open_profile->avatar_hash, std::nullopt);
    EXPECT_EQ(state.open_profile->banner_hash, hash_of('f'));
    EXPECT_EQ(state.my_username, "Ben");

    // An empty name renames nothing; my own update renames me and my profile.
    server::UserProfile mine;
    mine.id = "me";
    mine.username = "Ben";
    state.my_profile = mine;
    apply(state, "user_update", R"({"user_id":"u2","username":""})");
    EXPECT_EQ(state.server_members[1].username, "Ayse Y");
    apply(state, "user_update",
          R"({"user_id":"me","username":"Benim","avatar_hash":")" + hash_of('1') + "\"}");
    EXPECT_EQ(state.my_username, "Benim");
    EXPECT_EQ(state.my_profile->username, "Benim");
    EXPECT_EQ(state.my_profile->avatar_hash, hash_of('1'));
    EXPECT_EQ(state.avatar_hashes.at("me"), hash_of('1'));
    EXPECT_EQ(state.server_members[0].username, "Benim");
    EXPECT_EQ(state.open_profile->username, "Ayse Y");
}

TEST(SocialEvents, FriendsPresenceBlocksAndMutes) {
    AppState state = rich_state();
    apply(state, "friend_update",
          R"({"user":{"id":"u3","username":"Can"},"status":"pending","incoming":true})");
    ASSERT_TRUE(state.relationships.contains("u3"));
    EXPECT_EQ(state.relationships.at("u3").kind, server::RelationshipKind::Incoming);
    apply(state, "friend_update", R"({"user":{"id":"u3","username":"Can"},"status":"accepted"})");
    EXPECT_EQ(state.relationships.at("u3").kind, server::RelationshipKind::Friend);

    apply(state, "presence_update", R"({"user_id":"u3","status":"online"})");
    EXPECT_TRUE(state.relationships.at("u3").online);
    apply(state, "presence_update", R"({"user_id":"u3","status":"Online"})");
    EXPECT_FALSE(state.relationships.at("u3").online);
    apply(state, "presence_update", R"({"user_id":"u8","status":"online"})");
    EXPECT_FALSE(state.relationships.contains("u8"));

    apply(state, "friend_remove", R"({"user_id":"u3"})");
    EXPECT_FALSE(state.relationships.contains("u3"));
    EXPECT_TRUE(state.relationships.contains("u2"));

    apply(state, "block_update", R"({"user_id":"u4","blocked":true})");
    EXPECT_TRUE(state.blocked_ids.contains("u4"));
    apply(state, "block_update", R"({"user_id":"u4","blocked":"true"})");
    EXPECT_FALSE(state.blocked_ids.contains("u4"));

    apply(state, "mute_update", R"({"target_id":"s2","muted":true})");
    EXPECT_TRUE(state.muted_ids.contains("s2"));
    apply(state, "mute_update", R"({"target_id":"c3"})");
    EXPECT_FALSE(state.muted_ids.contains("c3"));
}

}  // namespace
}  // namespace pelmaris::gateway
