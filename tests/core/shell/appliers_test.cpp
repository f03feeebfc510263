/*
 * Exercises the functions that change or query an AppState: set_members, is_muted, apply_layout
 * and max_channel_position. Each test fills a small state by hand, runs one function on it and
 * compares the fields that should have moved as well as those that should not. The layout tests
 * share a fixture with channels on servers "1" and "2" plus a direct message, and feed
 * apply_layout JSON text that is parsed on the way in.
 */
#include "core/shell/appliers.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::hash_of;
using testing::member;
using testing::text_channel;

// The new list decides only about the ids it names. A named member with a hash overwrites the
// entry, a named member without one removes it, and an id that is not named keeps its old hash.
TEST(SetMembers, BringsAvatarHashesUpToDateFromTheNewList) {
    AppState state;
    state.avatar_hashes.edit()["gone-from-list"] = hash_of('1');
    state.avatar_hashes.edit()["loses-avatar"] = hash_of('2');
    state.avatar_hashes.edit()["changes"] = hash_of('3');

    auto changes = member("changes", "C");
    changes.avatar_hash = hash_of('4');
    auto fresh = member("fresh", "F");
    fresh.avatar_hash = hash_of('5');
    set_members(state, {member("loses-avatar", "L"), changes, fresh});

    EXPECT_EQ(state.avatar_hashes.at("gone-from-list"), hash_of('1'));
    EXPECT_FALSE(state.avatar_hashes.contains("loses-avatar"));
    EXPECT_EQ(state.avatar_hashes.at("changes"), hash_of('4'));
    EXPECT_EQ(state.avatar_hashes.at("fresh"), hash_of('5'));
    ASSERT_EQ(state.server_members.size(), 3u);
    // The first element shows that the members keep the order of the list they came from.
    EXPECT_EQ(state.server_members[0].id, "loses-avatar");
}

TEST(IsMuted, ServerChannelsFollowTheirServerDirectMessagesOnlyThemselves) {
    AppState state;
    state.channel_map.edit()["text"] = text_channel("s", "genel");
    state.channel_map.edit()["dm"] = testing::dm_channel("Ali", std::string("u"));
    // Server, channel and user ids share this one set. "s" is the server of "text", while "u" is
    // the peer of "dm", so only the first reaches a channel.
    state.muted_ids = {"s", "u"};
    EXPECT_TRUE(is_muted(state, "text"));
    EXPECT_TRUE(is_muted(state, "s"));
    EXPECT_FALSE(is_muted(state, "dm"));  // muting the peer's id does not mute the channel
    EXPECT_FALSE(is_muted(state, "unknown"));
    state.muted_ids.insert("dm");
    EXPECT_TRUE(is_muted(state, "dm"));
}

class ApplyLayout : public ::testing::Test {
  protected:
    // The starting positions 7, 8 and 9 lie outside the 0 to 2 that a short layout hands out, so a
    // rewritten position cannot be mistaken for an untouched one. "untouched" and "other" must
    // survive layouts that leave them out or belong to another server.
    void SetUp() override {
        state.selected_server_id = "1";
        state.server_categories = {{"old", "Old"}};
        state.channel_map.edit()["a"] = text_channel("1", "a", 7, std::string("old"));
        state.channel_map.edit()["b"] = text_channel("1", "b", 8);
        state.channel_map.edit()["c"] = text_channel("1", "c", 9, std::string("old"));
        state.channel_map.edit()["untouched"] = text_channel("1", "u", 5, std::string("old"));
        state.channel_map.edit()["other"] = text_channel("2", "o", 3, std::string("x"));
        state.channel_map.edit()["dm"] = testing::dm_channel("dm", std::string("p"));
    }

    void apply(const char* json) { apply_layout(state, boost::json::parse(json)); }

    AppState state;
};

TEST_F(ApplyLayout, ReadableChannelsTakeConsecutivePositionsAndTheirCategories) {
    // The server id is a number here while the state holds the text "1", and the category id 10
    // likewise ends up as "10". A category without an id is dropped, but one without a name is
    // kept with an empty name.
    apply(R"({"server_id": 1,
              "categories": [{"id": 10, "name": "Ten"}, {"name": "no id"}, {"id": "x"}],
              "channels": [{"id": "a", "category_id": 10},
                           {"category_id": 10},
                           {"id": "b", "category_id": "x"},
                           {"id": "c"}]})");
    EXPECT_EQ(state.channel_map.at("a").position, 0);
    EXPECT_EQ(state.channel_map.at("a").category_id, std::optional<std::string>("10"));
    EXPECT_EQ(state.channel_map.at("b").position, 1);  // the unreadable element took no slot
    EXPECT_EQ(state.channel_map.at("b").category_id, std::optional<std::string>("x"));
    EXPECT_EQ(state.channel_map.at("c").position, 2);
    EXPECT_EQ(state.channel_map.at("c").category_id, std::nullopt);  // moved out of its category
    // Channels the layout does not name keep their place.
    EXPECT_EQ(state.channel_map.at("untouched").position, 5);
    EXPECT_EQ(state.channel_map.at("untouched").category_id, std::optional<std::string>("old"));
    // The received list replaces the old one as a whole, which is why "old" is gone although
    // "untouched" still refers to it.
    ASSERT_EQ(state.server_categories.size(), 2u);
    EXPECT_EQ(state.server_categories[0].id, "10");
    EXPECT_EQ(state.server_categories[0].name, "Ten");
    EXPECT_EQ(state.server_categories[1].id, "x");
    EXPECT_EQ(state.server_categories[1].name, "");
}

TEST_F(ApplyLayout, ChannelsOfOtherServersAndUnknownOnesAreSkippedButCounted) {
    apply(R"({"server_id": "1", "channels": [{"id": "other"}, {"id": "nope"}, {"id": "dm"},
                                              {"id": "a"}]})");
    // Position 3 is the fixture's own value; as the first element, "other" would have become 0 had
    // the layout been written to it.
    EXPECT_EQ(state.channel_map.at("other").position, 3);
    EXPECT_EQ(state.channel_map.at("other").category_id, std::optional<std::string>("x"));
    EXPECT_EQ(state.channel_map.at("dm").position, 0);
    // "a" is the fourth element. The three skipped ones before it used up 0, 1 and 2, unlike an
    // element without an id, which uses up nothing.
    EXPECT_EQ(state.channel_map.at("a").position, 3);
    EXPECT_TRUE(state.server_categories.empty());  // no "categories" array: an empty list
}

TEST_F(ApplyLayout, ALayoutOfAnotherServerKeepsTheSelectedServersCategories) {
    // Server "2" is not the selected one, yet its channel positions are still written. Only the
    // category list is tied to the selected server, and "a" keeps 7 because it belongs to server
    // "1".
    apply(R"({"server_id": "2", "categories": [{"id": "n", "name": "N"}],
              "channels": [{"id": "other", "category_id": "n"}, {"id": "a"}]})");
    EXPECT_EQ(state.channel_map.at("other").position, 0);
    EXPECT_EQ(state.channel_map.at("other").category_id, std::optional<std::string>("n"));
    EXPECT_EQ(state.channel_map.at("a").position, 7);
    ASSERT_EQ(state.server_categories.size(), 1u);
    EXPECT_EQ(state.server_categories[0].id, "old");
}

TEST_F(ApplyLayout, WithoutAReadableServerIdNothingChanges) {
    // A full copy lets the whole state be compared, so a stray change in a field this test does
    // not name is caught too.
    const AppState before = state;
    // The id is missing, fractional or null, and in the last case the root is not an object at
    // all. apply_layout has to return without throwing for each.
    for (const char* json : {R"({"channels": [{"id": "a"}], "categories": []})",
                             R"({"server_id": 1.5, "channels": [{"id": "a"}]})",
                             R"({"server_id": null, "channels": [{"id": "a"}]})", R"([1, 2])"}) {
        apply(json);
        EXPECT_TRUE(state == before) << json;
    }
}

TEST(MaxChannelPosition, GreatestPositionOfTheServerOrMinusOne) {
    OrderedStringMap<ChannelRecord> channels;
    channels["a"] = text_channel("1", "a", 0);
    channels["b"] = text_channel("1", "b", 3);
    channels["c"] = text_channel("1", "c", 1);
    channels["d"] = text_channel("2", "d", 50);
    // The -4 keeps the search from starting at -1: server "3" would then report -1, the answer
    // meant for a server without channels.
    channels["e"] = text_channel("3", "e", -4);
    channels["f"] = testing::dm_channel("f", std::nullopt);
    EXPECT_EQ(max_channel_position(channels, "1"), 3);
    EXPECT_EQ(max_channel_position(channels, "3"), -4);
    EXPECT_EQ(max_channel_position(channels, "9"), -1);
    // An empty server id must not pick up the direct message, which belongs to no server.
    EXPECT_EQ(max_channel_position(channels, ""), -1);
}

}  // namespace
}  // namespace pelmaris::shell
