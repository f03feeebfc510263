// The snapshot after each event shows what the event changed: the member and friend lists a
// snapshot keeps from the build before must never outlive a change to what they show.

#include <gtest/gtest.h>

#include <string>

#include "core/gateway/event_reducer.h"
#include "core/shell/state_mirror.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using shell::testing::hash_of;
using testing::apply;
using testing::rich_state;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The snapshot as a build that keeps nothing writes it.
std::string fresh_snapshot(const AppState& state) {
    pelmaris::StateMirror mirror;
    shell::fill_state_mirror(state, kNow, mirror);
    return mirror.SerializeAsString();
}

TEST(EventSnapshots, EachEventIsInTheNextSnapshotThoughTheOneBeforeKeptItsLists) {
    struct Case {
        const char* name;
        const char* event;
        std::string data;
    };
    const Case cases[] = {
        {"a member joins", "member_add",
         R"({"server_id":"s1","id":"u9","username":"Cem","avatar_hash":")" + hash_of('e') + "\"}"},
        {"a member's rank changes", "member_update",
         R"({"server_id":"s1","user_id":"u2","role":"moderator","role_ids":[]})"},
        {"a member leaves", "member_remove", R"({"server_id":"s1","user_id":"u2"})"},
        {"the roles change colour", "roles_update",
         R"({"server_id":"s1","roles":[{"id":"r1","name":"Yardimci","color":255,"position":2}]})"},
        {"a user is renamed and loses the avatar", "user_update",
         R"({"user_id":"u2","username":"Ayse Y"})"},
        {"my own avatar changes", "user_update",
         R"({"user_id":"me","username":"Ben","avatar_hash":")" + hash_of('1') + "\"}"},
        {"a member is blocked", "block_update", R"({"user_id":"u2","blocked":true})"},
        {"a friend request comes", "friend_update",
         R"({"user":{"id":"u3","username":"Can"},"status":"pending","incoming":true})"},
        {"a friend goes", "friend_remove", R"({"user_id":"u2"})"},
        {"a friend comes online", "presence_update", R"({"user_id":"u2","status":"online"})"},
        {"my message teaches my avatar", "message_create",
         R"({"channel_id":"c1","id":"101","author":{"id":"me","username":"Ben","avatar_hash":")" +
             hash_of('7') + R"("},"content":"selam"})"},
        {"a message changes no list", "message_create",
         R"({"channel_id":"c1","id":"102","author":{"id":"u2","username":"Ayse"},"content":"x"})"},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        // Two builds, so the second has kept the lists of the first.
        (void)shell::encode_state_mirror(state, kNow);
        const std::string before = shell::encode_state_mirror(state, kNow);
        ASSERT_EQ(before, fresh_snapshot(state)) << c.name;

        apply(state, c.event, c.data);
        const std::string after = shell::encode_state_mirror(state, kNow);
        EXPECT_NE(after, before) << c.name << ": the event changes the snapshot";
        EXPECT_EQ(after, fresh_snapshot(state)) << c.name;
    }
}

}  // namespace
}  // namespace pelmaris::gateway
