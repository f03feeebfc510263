// The reducer's entry rules: sequence numbers, frames without data, unknown events, and events
// whose data the reducer cannot read.

#include "core/gateway/event_reducer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using testing::apply;
using testing::rich_state;

// The reducer keeps last_seq as a running maximum. Starting from 10, number 12 moves it to 12,
// while number 3 or no number at all leaves it at 10. Neither an unknown name nor absent data
// stops the rise.
TEST(ApplyEventSequence, LastSeqRisesForEveryNumberedEventAndNeverFalls) {
    struct Case {
        const char* name;
        const char* event;
        std::optional<std::uint64_t> sequence;
        bool with_data;
        std::uint64_t expected;
    };
    // Each row is read against the last_seq of 10 that rich_state supplies, so the rows expecting
    // 10 depend on that fixture value.
    const Case cases[] = {
        {"a known event raises it", "mute_update", 12, true, 12},
        {"an unknown event raises it", "no_such_event", 15, true, 15},
        {"a frame without data raises it", "message_create", 11, false, 11},
        {"a lower number leaves it", "mute_update", 3, true, 10},
        {"a synthetic event leaves it", "mute_update", std::nullopt, true, 10},
        {"the largest number is kept", "ready", UINT64_MAX, false, UINT64_MAX},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        const auto data = base::parse_json(R"({"target_id":"c9","muted":true})").value();
        // A null data pointer stands for a frame without data, which differs from data holding the
        // JSON value null.
        apply_event(state, c.event, c.sequence, c.with_data ? &data : nullptr);
        EXPECT_EQ(state.last_seq, c.expected) << c.name;
    }
}

// The sequence number is recorded but does not filter events: number 2 arrives after 10, the mute
// still takes effect, and only last_seq ignores it.
TEST(ApplyEventSequence, AnEventWithALowerNumberIsStillApplied) {
    AppState state = rich_state();
    apply(state, "mute_update", R"({"target_id":"c9","muted":true})", 2);
    EXPECT_TRUE(state.muted_ids.contains("c9"));
    EXPECT_EQ(state.last_seq, 10u);
}

TEST(ApplyEventSequence, AFrameWithoutDataChangesNothingButTheSequence) {
    // "error" matters in this list: with data, even an empty object, it sets last_warning, but
    // without data it must leave the warning alone too.
    for (const char* event : {"message_create", "server_delete", "error", "layout"}) {
        AppState state = rich_state();
        AppState expected = rich_state();
        // The expected state differs from the fixture in this one field, so the whole-state
        // comparison catches a change anywhere else that the state's equality covers.
        expected.last_seq = 42;
        const auto effects = apply_event(state, event, 42, nullptr);
        EXPECT_EQ(state, expected) << event;
        EXPECT_EQ(effects, EventEffects{}) << event;
    }
}

// Event names match exactly, so a capital letter or a trailing space makes a name unknown.
TEST(ApplyEventUnknown, UnknownOrMiscasedNamesChangeNothing) {
    for (const char* event :
         {"", "no_such_event", "Message_Create", "message_create ", "webrtc_signal", "hello"}) {
        AppState state = rich_state();
        // The data carries ids that real events would read, such as channel_id, user_id and
        // target_id. If a near-miss name were matched loosely, the state could change and the
        // comparison would show it.
        apply(state, event,
              R"({"channel_id":"c1","id":"200","author":{"id":"u2"},"server_id":"s1",
                 "user_id":"u2","target_id":"c1","muted":true})");
        EXPECT_EQ(state, rich_state()) << event;
    }
}

// Data that an event cannot read: of another type, or with a required key missing or not a
// string. Each must leave the state as it was (no partial change) and must not throw.
TEST(ApplyEventMalformed, UnreadableDataChangesNothing) {
    struct Case {
        const char* event;
        std::vector<const char*> data;
    };
    // These parse as valid JSON but are not objects, so no key can be looked up in them. They are
    // tried with every event in the table.
    const std::vector<const char*> not_objects = {"null", "[]", "[1,2]", "7", "\"x\"", "true"};
    // "error" has no row because it accepts unreadable data and still records a warning. Some rows
    // hold strings that are well typed but unusable, such as an empty channel_id for
    // message_create or the status "blocked" for friend_update.
    const Case cases[] = {
        {"dm_create",
         {"{}", R"({"channel":"d9"})", R"({"channel":{"id":9}})", R"({"id":"d9"})",
          R"({"channel":[{"id":"d9"}]})"}},
        {"member_add",
         {R"({"server_id":"s1"})", R"({"id":"u9"})", R"({"server_id":1,"id":"u9"})",
          R"({"server_id":"s1","id":9})"}},
        {"read_state",
         {R"({"channel_id":"c2"})", R"({"channel_id":"c2","last_read_id":7})",
          R"({"channel_id":2,"last_read_id":"7"})"}},
        {"voice_state",
         {R"({"channel_id":"v1"})", R"({"channel_id":"v1","user_id":5})",
          R"({"channel_id":null,"user_id":"u2","left":true})"}},
        {"user_update", {R"({"username":"Yeni"})", R"({"user_id":2,"username":"Yeni"})"}},
        {"mute_update", {R"({"muted":true})", R"({"target_id":3,"muted":false})"}},
        {"roles_update", {R"({"roles":[]})", R"({"server_id":1,"roles":[]})"}},
        {"block_update", {R"({"blocked":true})", R"({"user_id":["u2"],"blocked":true})"}},
        {"friend_update",
         {R"({"status":"accepted"})", R"({"user":{"id":"u3"},"status":"blocked"})",
          R"({"user":{"id":3},"status":"accepted"})"}},
        {"friend_remove", {"{}", R"({"user_id":2})"}},
        {"server_update", {R"({"name":"Yeni"})", R"({"id":1,"name":"Yeni"})"}},
        {"member_update",
         {R"({"user_id":"u2"})", R"({"server_id":"s1","user_id":2})",
          R"({"server_id":"s1","role":"admin"})"}},
        {"member_remove", {R"({"server_id":"s1"})", R"({"user_id":"me"})"}},
        {"server_delete", {"{}", R"({"server_id":1})", R"({"id":"s1"})"}},
        {"message_create",
         {R"({"id":"200","content":"x"})", R"({"channel_id":"","id":"200"})",
          R"({"channel_id":1,"id":"200"})"}},
        {"channel_create", {R"({"name":"yeni"})", R"({"id":5,"server_id":"s1"})"}},
        {"message_delete", {R"({"channel_id":"c1"})", R"({"id":100,"channel_id":"c1"})"}},
        {"channel_update", {R"({"id":"c1"})", R"({"name":"yeni"})", R"({"id":"c1","name":null})"}},
        {"channel_delete", {"{}", R"({"id":1})"}},
        {"presence_update", {R"({"user_id":"u2"})", R"({"user_id":"u2","status":1})"}},
        {"layout", {"{}", R"({"server_id":null})"}},
        {"channel_order", {"{}", R"({"server_id":"s1","channel_ids":"c2"})"}},
    };
    for (const auto& c : cases) {
        // The copy keeps not_objects unchanged for the next event. For dm_create the list becomes
        // 6 shared inputs plus 5 of its own, 11 in all.
        std::vector<const char*> inputs = not_objects;
        inputs.insert(inputs.end(), c.data.begin(), c.data.end());
        for (const char* data : inputs) {
            // A new state for each input keeps a change made by one from being blamed on the next.
            AppState state = rich_state();
            EXPECT_NO_THROW(apply(state, c.event, data)) << c.event << " " << data;
            EXPECT_EQ(state, rich_state()) << c.event << " " << data;
        }
    }
}

// Here server_id and id are readable strings, so the member is added. A wrong type in an optional
// key costs only that key's value, not the whole event.
TEST(ApplyEventMalformed, OptionalKeysOfTheWrongTypeTakeTheirDefaults) {
    AppState state = rich_state();
    apply(state, "member_add",
          R"({"server_id":"s1","id":"u9","username":5,"role":["admin"],"is_guest":"yes",
             "avatar_hash":12})");
    // This must stop the test on failure, because back() is the new member only if one was
    // appended.
    ASSERT_EQ(state.server_members.size(), 3u);
    const auto& added = state.server_members.back();
    EXPECT_EQ(added.username, "?");
    EXPECT_EQ(added.role, "member");
    EXPECT_FALSE(added.is_guest);
    EXPECT_EQ(added.avatar_hash, std::nullopt);
    // The avatar table is separate from the member entry, so an unreadable hash must not leave an
    // entry there either.
    EXPECT_FALSE(state.avatar_hashes.contains("u9"));
}

// Any string is kept as the code, even an empty one. A number, a missing key or data that is not
// an object gives "error".
TEST(ApplyEventError, TheWarningKeepsTheCodeAndTheTimeOfReceipt) {
    struct Case {
        const char* data;
        const char* code;
    };
    const Case cases[] = {
        {R"({"code":"rate_limited"})", "rate_limited"},
        {R"({"code":""})", ""},
        {R"({"code":429})", "error"},
        {"{}", "error"},
        {"[]", "error"},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        // Clock readings on both sides of the call bracket the time of receipt. The bounds are
        // inclusive because all three readings can fall in the same millisecond.
        const auto before = static_cast<std::uint64_t>(base::now_ms());
        apply(state, "error", c.data);
        const auto after = static_cast<std::uint64_t>(base::now_ms());
        ASSERT_TRUE(state.last_warning.has_value()) << c.data;
        EXPECT_EQ(state.last_warning->code, c.code) << c.data;
        EXPECT_GE(state.last_warning->received_at_ms, before) << c.data;
        EXPECT_LE(state.last_warning->received_at_ms, after) << c.data;
    }
}

// The caller passes the shared state without holding its lock. No sequence number is passed, so
// last_seq stays at 10.
TEST(ApplyServerUpdate, AppliesUnderItsOwnLockAndLeavesTheSequence) {
    shell::SharedAppState shared(rich_state());
    apply_server_update(shared, base::parse_json(R"({"id":"s2","name":"Calisma"})").value());
    // The callback returns a copy of the state, so the checks below work on that copy rather than
    // on the shared state.
    const auto read = shared.read([](const AppState& s) { return s; });
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->my_servers[1].name, "Calisma");
    EXPECT_EQ(read->last_seq, 10u);
}

// Once the lock is poisoned, the update must return without throwing and must not clear the
// poisoning.
TEST(ApplyServerUpdate, APoisonedLockIsLeftAlone) {
    shell::SharedAppState shared(rich_state());
    shared.poison();
    EXPECT_NO_THROW(
        apply_server_update(shared, base::parse_json(R"({"id":"s2","name":"Calisma"})").value()));
    // The empty callback is enough, since only the result of taking the lock is of interest: a
    // failed read shows that the lock is still poisoned.
    EXPECT_FALSE(shared.read([](const AppState&) {}).ok());
}

}  // namespace
}  // namespace pelmaris::gateway
