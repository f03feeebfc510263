// The list endpoints of the connect flow and the bootstrap: shapes, order, and who may see them.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <string>

#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// Adds a reader for endpoints whose whole body is a JSON array. Tests seed the model directly and
// then compare what the HTTP lists return.
class ListsTest : public ServerTest {
  protected:
    // A bad reply is recorded as a failure and gives an empty array. The ASSERT macros cannot be
    // used here because they return void, so callers must assert the size themselves before they
    // index into the result.
    json::array get_array(const std::string& path, const std::string& token) {
        const auto reply = get_with_bearer(url(), path, token);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        boost::system::error_code error;
        auto value = json::parse(reply.body, error);
        if (error || !value.is_array()) {
            ADD_FAILURE() << "not an array: " << reply.body;
            return {};
        }
        return value.as_array();
    }
};

// Seeds one server with a category, a voice channel, a second member and a custom role, then reads
// its four lists as ayse, who is a member but not the owner.
TEST_F(ListsTest, ServerListsFollowTheModelInOrder) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto ayse = add_user("ayse");
    const auto sid = model.create_server(ali, "Kulup");
    const auto category = model.add_category(sid, "Sohbet");
    // Joins the "genel" channel that create_server already made, hence the two channels expected
    // below, with "genel" first.
    const auto voice = model.add_channel(sid, "Ses", "voice", category);
    // "moderator" is the member's built-in rank and comes back in "role"; the custom role given
    // below comes back separately in "role_ids".
    model.add_member(sid, ayse, "moderator");
    const auto role = model.add_role(sid, "Yardimci", 0x00ff00, 3);
    model.give_role(sid, ayse, role);
    model.set_timeout(sid, ayse, "2030-01-02T03:04:05Z");
    const auto token = token_of(ayse);

    const auto channels = get_array("/api/v1/servers/" + sid + "/channels", token);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(text_of(channels[0].as_object(), "name"), "genel");
    EXPECT_EQ(text_of(channels[0].as_object(), "type"), "text");
    EXPECT_EQ(text_of(channels[1].as_object(), "id"), voice);
    EXPECT_EQ(text_of(channels[1].as_object(), "type"), "voice");

    const auto members = get_array("/api/v1/servers/" + sid + "/members", token);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(text_of(members[0].as_object(), "role"), "owner");
    // at() throws when the key is absent, so this demands a timeout_until field that is present
    // and null, not one left out.
    EXPECT_TRUE(members[0].as_object().at("timeout_until").is_null());
    const auto& second = members[1].as_object();
    EXPECT_EQ(text_of(second, "id"), ayse);
    EXPECT_EQ(text_of(second, "username"), "ayse");
    EXPECT_EQ(text_of(second, "role"), "moderator");
    EXPECT_EQ(text_of(second, "timeout_until"), "2030-01-02T03:04:05Z");
    // Compares the whole array, so an extra or repeated role id fails as well.
    EXPECT_EQ(second.at("role_ids"), json::array{json::value(role)});

    const auto roles = get_array("/api/v1/servers/" + sid + "/roles", token);
    ASSERT_EQ(roles.size(), 1u);
    // The colour travels as a plain number, 0x00ff00 being 65280. to_number is used because the
    // parser stores such a value as a signed integer, and as_uint64 would throw on it.
    EXPECT_EQ(roles[0].as_object().at("color").to_number<std::uint64_t>(), 0x00ff00u);
    EXPECT_EQ(roles[0].as_object().at("position").to_number<std::int64_t>(), 3);

    // The layout is an object holding two arrays, so get_array would reject it.
    const auto layout_reply = get_with_bearer(url(), "/api/v1/servers/" + sid + "/layout", token);
    const auto layout = body_object(layout_reply);
    EXPECT_EQ(text_of(layout, "server_id"), sid);
    ASSERT_EQ(layout.at("categories").as_array().size(), 1u);
    EXPECT_EQ(text_of(layout.at("categories").as_array()[0].as_object(), "name"), "Sohbet");
    const auto& placed = layout.at("channels").as_array();
    ASSERT_EQ(placed.size(), 2u);
    // A channel outside any category keeps the field with a null value; the voice channel names
    // the category it was created in.
    EXPECT_TRUE(placed[0].as_object().at("category_id").is_null());
    EXPECT_EQ(text_of(placed[1].as_object(), "category_id"), category);
}

// Three refusals are kept apart for each list: 403 for a user who is not a member, 404 for a
// server id that does not exist, and "unauthorized" for a token that was never issued.
TEST_F(ListsTest, ServerListsRefuseStrangersAndUnknownServers) {
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto sid = server.model().create_server(ali, "Kulup");
    const auto token = token_of(veli);
    // The loop variable is a std::string on purpose: with const char*, "/api/v1/servers/99999/" +
    // list would try to add two pointers and not compile.
    for (const std::string list : {"channels", "members", "roles", "layout"}) {
        const auto stranger = get_with_bearer(url(), "/api/v1/servers/" + sid + "/" + list, token);
        EXPECT_EQ(stranger.status, 403) << list;
        EXPECT_EQ(error_code_of(stranger), "forbidden") << list;
        const auto unknown = get_with_bearer(url(), "/api/v1/servers/99999/" + list, token);
        EXPECT_EQ(unknown.status, 404) << list;
        const auto anonymous = get_with_bearer(url(), "/api/v1/servers/" + sid + "/" + list, "x");
        EXPECT_EQ(error_code_of(anonymous), "unauthorized") << list;
    }
}

TEST_F(ListsTest, EmptyListsAreEmptyArraysNotEmptyBodies) {
    const auto token = token_of(add_user("ali"));
    for (const std::string list :
         {"channels", "friends", "notices", "read-states", "mutes", "blocks"}) {
        const auto reply = get_with_bearer(url(), "/api/v1/users/@me/" + list, token);
        EXPECT_EQ(reply.status, 200) << list;
        // Compares the raw text, so an empty body, "null" or an object around the list all fail.
        EXPECT_EQ(reply.body, "[]") << list;
    }
}

// Friendships, requests and DMs involve two users, and the lists must describe them from the
// caller's side: the same request is incoming for ali and outgoing for veli.
TEST_F(ListsTest, SocialListsShowTheCallersSide) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto ayse = add_user("ayse");
    const auto veli = add_user("veli");
    model.befriend(ali, ayse);
    model.request_friend(veli, ali);
    const auto dm = model.open_dm(ali, ayse);
    // Opening the DM from the other side must return the existing one; a second channel would also
    // break the size checks further down.
    EXPECT_EQ(model.open_dm(ayse, ali), dm);
    model.add_notice(ali, "sistem", "eski", /*read=*/true);
    const auto fresh = model.add_notice(ali, "sistem", "yeni");
    // This test creates no channel "77", yet the read state and the mute that name it must still
    // be listed.
    model.set_read_state(
        ali, {.channel_id = "77", .last_read_id = "5", .last_message_id = "9", .unread_count = 4});
    model.mute(ali, "77");
    // Blocking veli does not remove the pending request, so ali's friend list below still has two
    // entries.
    model.block(ali, veli);

    const auto ali_token = token_of(ali);
    const auto friends = get_array("/api/v1/users/@me/friends", ali_token);
    ASSERT_EQ(friends.size(), 2u);
    // Entries are told apart by user id, so this check does not depend on the order of the list.
    for (const auto& entry : friends) {
        const auto& object = entry.as_object();
        const auto other = text_of(object.at("user").as_object(), "id");
        if (other == ayse) {
            EXPECT_EQ(text_of(object, "status"), "accepted");
            EXPECT_EQ(text_of(object, "handle"), "ayse");
        } else {
            EXPECT_EQ(other, veli);
            EXPECT_EQ(text_of(object, "status"), "pending");
            EXPECT_TRUE(object.at("incoming").as_bool());
        }
        EXPECT_FALSE(object.at("online").as_bool());
    }
    const auto veli_friends = get_array("/api/v1/users/@me/friends", token_of(veli));
    ASSERT_EQ(veli_friends.size(), 1u);
    EXPECT_FALSE(veli_friends[0].as_object().at("incoming").as_bool());

    // Each side sees only the other user.
    for (const auto& [me, other] : {std::pair{ali, ayse}, std::pair{ayse, ali}}) {
        const auto dms = get_array("/api/v1/users/@me/channels", token_of(me));
        ASSERT_EQ(dms.size(), 1u);
        EXPECT_EQ(text_of(dms[0].as_object(), "id"), dm);
        const auto& recipients = dms[0].as_object().at("recipients").as_array();
        ASSERT_EQ(recipients.size(), 1u);
        EXPECT_EQ(text_of(recipients[0].as_object(), "id"), other);
    }
    // A friend request alone opens no DM, so veli's list stays empty.
    EXPECT_TRUE(get_array("/api/v1/users/@me/channels", token_of(veli)).empty());

    const auto notices = get_array("/api/v1/users/@me/notices", ali_token);
    ASSERT_EQ(notices.size(), 2u);
    // Newest first: the notice added second is at index 0. The older one was seeded as read, so
    // its read_at is set.
    EXPECT_EQ(text_of(notices[0].as_object(), "id"), fresh);
    EXPECT_TRUE(notices[0].as_object().at("read_at").is_null());
    EXPECT_FALSE(notices[1].as_object().at("read_at").is_null());

    const auto states = get_array("/api/v1/users/@me/read-states", ali_token);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(text_of(states[0].as_object(), "last_read_id"), "5");
    EXPECT_EQ(states[0].as_object().at("unread_count").to_number<int>(), 4);
    // Mutes are bare channel ids, while blocks are user objects.
    EXPECT_EQ(get_array("/api/v1/users/@me/mutes", ali_token), json::array{json::value("77")});
    const auto blocks = get_array("/api/v1/users/@me/blocks", ali_token);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(text_of(blocks[0].as_object(), "id"), veli);
}

// Lists show each user's avatar as chat servers do, so that clients draw it without a profile
// fetch per user; a user without one has no avatar field.
TEST_F(ListsTest, MemberFriendAndDmListsCarryTheUsersAvatar) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto ayse = add_user("ayse");
    const auto veli = add_user("veli");
    const auto sid = model.create_server(ali, "Kulup");
    model.add_member(sid, ayse, "member");
    model.add_member(sid, veli, "member");
    model.befriend(ali, ayse);
    model.befriend(ali, veli);
    // Only this one DM is opened, so the single entry checked at the end must belong to ayse.
    model.open_dm(ali, ayse);
    const std::string hash(64, 'a');
    model.set_profile_image(ayse, "avatar", hash);
    const auto token = token_of(ali);

    // if_contains returns a null pointer for a missing key, which becomes "(none)". A field that
    // is present but null makes as_string throw, so the test accepts only a string or no field at
    // all.
    const auto avatar_of = [](const json::object& user) {
        const auto* found = user.if_contains("avatar_hash");
        return found ? std::string(found->as_string()) : std::string("(none)");
    };
    // Keyed by user id, so the comparison ignores list order but still catches a missing or
    // unexpected user.
    std::map<std::string, std::string> members;
    for (const auto& entry : get_array("/api/v1/servers/" + sid + "/members", token))
        members[text_of(entry.as_object(), "id")] = avatar_of(entry.as_object());
    EXPECT_EQ(members, (std::map<std::string, std::string>{
                           {ali, "(none)"}, {ayse, hash}, {veli, "(none)"}}));

    std::map<std::string, std::string> friends;
    for (const auto& entry : get_array("/api/v1/users/@me/friends", token)) {
        const auto& user = entry.as_object().at("user").as_object();
        friends[text_of(user, "id")] = avatar_of(user);
    }
    EXPECT_EQ(friends, (std::map<std::string, std::string>{{ayse, hash}, {veli, "(none)"}}));

    const auto dms = get_array("/api/v1/users/@me/channels", token);
    ASSERT_EQ(dms.size(), 1u);
    EXPECT_EQ(avatar_of(dms[0].as_object().at("recipients").as_array()[0].as_object()), hash);
}

// Seeding calls throw on an id the model does not know, so a mistake in a test's setup shows at
// the call itself and not later as a puzzling reply.
TEST_F(ListsTest, SeedingRejectsUnknownRecords) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    EXPECT_THROW(model.create_server("404", "x"), std::invalid_argument);
    EXPECT_THROW(model.add_channel("404", "x"), std::invalid_argument);
    // From here on the server and ali are real, which leaves the id "404" as the only reason for
    // each throw.
    const auto sid = model.create_server(ali, "Kulup");
    EXPECT_THROW(model.add_member(sid, "404"), std::invalid_argument);
    EXPECT_THROW(model.give_role(sid, ali, "404"), std::invalid_argument);
    EXPECT_THROW(model.befriend(ali, "404"), std::invalid_argument);
}

}  // namespace
}  // namespace pelmaris::testserver
