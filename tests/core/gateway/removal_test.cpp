/*
 * Checks what taking a channel or a whole server out of an AppState does to the rest of that
 * state: cached messages, read states, voice rooms, loaded-history marks and the current
 * selection. Each test fills a state by hand, calls remove_channel or remove_server on it and
 * compares the fields afterwards. The channel tests settle which channel becomes active next, and
 * the server tests expect the same ordering when another server takes over. Most server tests
 * start from two_servers, so a change to that state shifts their expected ids.
 */
#include "core/gateway/removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using shell::ChannelRecord;
using shell::testing::member;
using shell::testing::text_channel;
using shell::testing::voice_channel;

// Each row removes the active channel "gone" from server "s" and names the successor. Category
// rank is compared first, then position, then name, so position counts only between channels of
// equal category: "a" at position 7 in A beats "b" at -5 in B.
TEST(RemoveChannel, TheNextActiveChannelComesByCategoryPositionAndName) {
    struct Case {
        const char* name;
        // The key of each pair is the channel id, which can differ from the name in the record: id
        // "1" is named "genel".
        std::vector<std::pair<std::string, ChannelRecord>> rest;
        const char* expected;
    };
    // In the byte order row 'G' (0x47) sorts before 'g' (0x67), so "2" wins although "1" is the
    // smaller id; a tie broken by id would fail here.
    const Case cases[] = {
        {"uncategorised before category A",
         {{"a", text_channel("s", "a", 0, std::string("A"))}, {"u", text_channel("s", "u", 99)}},
         "u"},
        {"a category the server does not list counts as none",
         {{"a", text_channel("s", "a", 0, std::string("A"))},
          {"g", text_channel("s", "g", 5, std::string("gone"))}},
         "g"},
        {"category A before category B",
         {{"b", text_channel("s", "b", -5, std::string("B"))},
          {"a", text_channel("s", "a", 7, std::string("A"))}},
         "a"},
        {"inside a category the lowest position",
         {{"p0", text_channel("s", "p0", 0, std::string("A"))},
          {"pneg", text_channel("s", "pneg", -1, std::string("A"))}},
         "pneg"},
        {"then the name in byte order",
         {{"1", text_channel("s", "genel", 2)}, {"2", text_channel("s", "Genel", 2)}},
         "2"},
        {"only text channels of the same server",
         {{"v", voice_channel("s", "a", -10)},
          {"o", text_channel("other", "a", -10)},
          {"t", text_channel("s", "z", 10)}},
         "t"},
        {"no text channel left", {{"v", voice_channel("s", "ses")}}, ""},
    };
    for (const auto& c : cases) {
        AppState state;
        state.selected_server_id = "s";
        // Only A and B are listed, so the category called "gone" in the second row is unknown and
        // its channel ranks with the uncategorised ones, ahead of A.
        state.server_categories = {{"A", "A"}, {"B", "B"}};
        state.channel_map.edit()["gone"] = text_channel("s", "gone");
        for (const auto& [id, channel] : c.rest) state.channel_map.edit()[id] = channel;
        // The removed channel has to be the active one, since removing any other leaves the
        // selection alone and no successor would be chosen.
        state.active_channel_id = "gone";
        remove_channel(state, "gone");
        EXPECT_EQ(state.active_channel_id, c.expected) << c.name;
        EXPECT_FALSE(state.channel_map.contains("gone")) << c.name;
        EXPECT_EQ(state.selected_server_id, "s") << c.name;
    }
}

// Every per-channel container gets an entry for "v", and "keep" gets a message and a history mark
// too, so both a forgotten container and an overly wide erase show up.
TEST(RemoveChannel, DropsEverythingHangingOnTheChannel) {
    AppState state;
    state.channel_map.edit()["v"] = voice_channel("s", "ses");
    state.channel_map.edit()["keep"] = text_channel("s", "genel");
    state.message_cache.edit("v").push_back(shell::testing::message("1", "v", "u"));
    state.message_cache.edit("keep").push_back(shell::testing::message("2", "keep", "u"));
    state.read_states.edit("v") = shell::testing::unread(3);
    state.voice_rooms["v"]["u"] = shell::VoiceMember{"u"};
    // The voice room and the active text channel are separate selections: losing "v" clears the
    // first and leaves "keep" in the second.
    state.current_voice_room = "v";
    state.active_channel_id = "keep";
    state.server_members = {member("u", "U")};
    state.history_loaded = {"v", "keep"};

    remove_channel(state, "v");
    EXPECT_FALSE(state.message_cache.contains("v"));
    EXPECT_FALSE(state.history_loaded.contains("v"));  // loaded again once it comes back
    EXPECT_TRUE(state.history_loaded.contains("keep"));
    EXPECT_FALSE(state.read_states.contains("v"));
    EXPECT_FALSE(state.voice_rooms.contains("v"));
    EXPECT_EQ(state.current_voice_room, std::nullopt);
    EXPECT_EQ(state.active_channel_id, "keep");  // not the active one: selection kept
    EXPECT_TRUE(state.message_cache.contains("keep"));
    // Members hang on the server and not on a channel, so the list survives.
    EXPECT_EQ(state.server_members.size(), 1u);
}

// The text channel "t" is present but must not be picked: a direct message belongs to no server,
// so there is no server whose channels could supply a successor.
TEST(RemoveChannel, AnActiveDirectMessageLeavesNoActiveChannel) {
    AppState state;
    state.home_active = true;
    state.channel_map.edit()["dm"] = shell::testing::dm_channel("Ali", std::string("p"));
    state.channel_map.edit()["t"] = text_channel("s", "genel");
    state.active_channel_id = "dm";
    remove_channel(state, "dm");
    EXPECT_EQ(state.active_channel_id, "");
}

// "ghost" has an entry everywhere except in channel_map, and it is both active and the current
// voice room. Nothing may be cleaned up for it, so presence in channel_map decides whether any of
// the removal runs.
TEST(RemoveChannel, AnUnknownChannelChangesNothingAtAll) {
    AppState state;
    state.channel_map.edit()["t"] = text_channel("s", "genel");
    state.active_channel_id = "ghost";
    state.current_voice_room = "ghost";
    state.message_cache.edit("ghost").push_back(shell::testing::message("1", "ghost", "u"));
    state.read_states.edit("ghost") = shell::testing::unread(1);
    state.voice_rooms["ghost"]["u"] = shell::VoiceMember{"u"};
    const AppState before = state;
    remove_channel(state, "ghost");
    EXPECT_TRUE(state == before);
}

// Two servers: "s1" (channels "10", "9", "a" text and "v1" voice) and "s2" ("20", "v2").
AppState two_servers() {
    AppState state;
    // "s1" is listed twice, so a removal that stops at the first match leaves an entry behind.
    state.my_servers = {
        {"s1", "One", std::nullopt}, {"s2", "Two", std::nullopt}, {"s1", "Again", std::nullopt}};
    // The id doubles as the name and the positions are equal, so the name alone orders these
    // three: "10", "9", "a".
    for (const char* id : {"9", "10", "a"}) state.channel_map.edit()[id] = text_channel("s1", id);
    state.channel_map.edit()["v1"] = voice_channel("s1", "ses");
    state.channel_map.edit()["20"] = text_channel("s2", "b", 5);
    state.channel_map.edit()["v2"] = voice_channel("s2", "ses");
    state.channel_map.edit()["dm"] = shell::testing::dm_channel("dm", std::string("p"));
    state.selected_server_id = "s2";
    state.active_channel_id = "20";
    state.server_members = {member("u", "U")};
    state.server_roles = {shell::testing::role("r", "R", 1)};
    state.server_categories = {{"c", "C"}};
    // One channel of "s1" and both of "s2" get cached data, which lets a test check that one
    // server's data goes while the other's stays.
    for (const char* id : {"9", "20", "v2"}) {
        state.message_cache.edit(id).push_back(shell::testing::message("m", id, "u"));
        state.read_states.edit(id) = shell::testing::unread(1);
        state.history_loaded.insert(id);
    }
    state.voice_rooms["v2"]["u"] = shell::VoiceMember{"u"};
    return state;
}

TEST(RemoveServer, TheSelectedServerGivesWayToTheFirstRemainingOne) {
    AppState state = two_servers();
    // Replaces the list so that the removed server stands first and "s1" occurs once; the
    // successor is then the entry behind it.
    state.my_servers = {{"s2", "Two", std::nullopt}, {"s1", "One", std::nullopt}};
    state.current_voice_room = "v2";
    remove_server(state, "s2");

    EXPECT_EQ(state.selected_server_id, "s1");
    EXPECT_EQ(state.active_channel_id, "10");  // "10" sorts before "9" and "a" as text
    EXPECT_FALSE(state.home_active);
    // These lists described the server that is gone, so they are emptied instead of being shown
    // under "s1".
    EXPECT_TRUE(state.server_members.empty());
    EXPECT_TRUE(state.server_roles.empty());
    EXPECT_TRUE(state.server_categories.empty());
    EXPECT_EQ(state.current_voice_room, std::nullopt);
    for (const char* id : {"20", "v2"}) {
        EXPECT_FALSE(state.channel_map.contains(id)) << id;
        EXPECT_FALSE(state.history_loaded.contains(id)) << id;
        EXPECT_FALSE(state.message_cache.contains(id)) << id;
        EXPECT_FALSE(state.read_states.contains(id)) << id;
        EXPECT_FALSE(state.voice_rooms.contains(id)) << id;
    }
    EXPECT_TRUE(state.message_cache.contains("9"));
    EXPECT_TRUE(state.history_loaded.contains("9"));
    EXPECT_TRUE(state.channel_map.contains("dm"));
    ASSERT_EQ(state.my_servers.size(), 1u);
    EXPECT_EQ(state.my_servers[0].id, "s1");
}

TEST(RemoveServer, EveryEntryOfTheServerGoesAndANextServerWithoutTextLeavesNoChannel) {
    AppState state = two_servers();
    state.selected_server_id = "s1";
    state.active_channel_id = "9";
    // The voice room lies in the server that stays, so it must outlast the change of selection.
    state.current_voice_room = "v2";
    remove_server(state, "s1");
    ASSERT_EQ(state.my_servers.size(), 1u);  // both "s1" entries removed
    EXPECT_EQ(state.selected_server_id, "s2");
    EXPECT_EQ(state.active_channel_id, "20");
    EXPECT_EQ(state.current_voice_room, std::optional<std::string>("v2"));

    state.channel_map.edit().erase("20");
    state.my_servers.edit().push_back({"s3", "Three", std::nullopt});
    // "s3" is the only server left and has just a voice channel. It is still selected, with an
    // empty active channel, and the home view stays off because a server remains.
    state.channel_map.edit()["v3"] = voice_channel("s3", "ses");
    remove_server(state, "s2");
    EXPECT_EQ(state.selected_server_id, "s3");
    EXPECT_EQ(state.active_channel_id, "");
    EXPECT_FALSE(state.home_active);
}

// With no server left to select, both ids become empty and home_active is the only view left on.
TEST(RemoveServer, RemovingTheLastServerTurnsTheHomeViewOn) {
    AppState state;
    state.my_servers = {{"s", "Only", std::nullopt}};
    state.channel_map.edit()["t"] = text_channel("s", "genel");
    state.selected_server_id = "s";
    state.active_channel_id = "t";
    remove_server(state, "s");
    EXPECT_EQ(state.selected_server_id, "");
    EXPECT_EQ(state.active_channel_id, "");
    EXPECT_TRUE(state.home_active);
    EXPECT_TRUE(state.channel_map.empty());
}

// Cleanup follows the removed server, not the selected one: the data of "9" and the voice room
// "v1" go while "s2" keeps its channel, members, roles and categories.
TEST(RemoveServer, AServerThatIsNotSelectedKeepsTheSelectionAndItsLists) {
    AppState state = two_servers();
    state.current_voice_room = "v1";
    remove_server(state, "s1");
    EXPECT_EQ(state.selected_server_id, "s2");
    EXPECT_EQ(state.active_channel_id, "20");
    EXPECT_EQ(state.server_members.size(), 1u);
    EXPECT_EQ(state.server_roles.size(), 1u);
    EXPECT_EQ(state.server_categories.size(), 1u);
    EXPECT_EQ(state.current_voice_room, std::nullopt);  // v1 was in the removed server
    EXPECT_FALSE(state.channel_map.contains("9"));
    EXPECT_FALSE(state.message_cache.contains("9"));
    EXPECT_TRUE(state.message_cache.contains("20"));
}

// "ghost" is not in my_servers and owns no channel, so nothing is erased. The selection still
// names it, which is enough to move on to the first server, "s1", and its first text channel,
// "10".
TEST(RemoveServer, AnUnknownSelectedServerStillReselects) {
    AppState state = two_servers();
    state.selected_server_id = "ghost";
    state.active_channel_id = "whatever";
    const auto channels_before = state.channel_map;
    remove_server(state, "ghost");
    EXPECT_EQ(state.channel_map, channels_before);
    EXPECT_EQ(state.selected_server_id, "s1");
    EXPECT_EQ(state.active_channel_id, "10");
    EXPECT_TRUE(state.server_members.empty());
}

}  // namespace
}  // namespace pelmaris::gateway
