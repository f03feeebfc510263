/*
 * Checks the guards that copy one precondition out of the shared state or answer with a local
 * error, then the rule tying a request's address to the session, the match on the unauthorized
 * code and the reset at logout. Four plain guards share one table, and three tests run that table
 * against a filled state, an untouched one and one whose lock a throwing writer has poisoned. Each
 * row gets a fresh SharedAppState, so no field and no poisoned lock carries over to the next. The
 * other tests set up their own states or errors.
 */
#include "core/shell/guards.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <variant>

#include "core/shell/app_state.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using Guard = std::function<base::Result<std::string, server::RestError>(const SharedAppState&)>;

// The fill of a row sets only the field its guard should read, and the four expected values
// differ, so a guard that copied another field would fail on its own row.
struct GuardCase {
    const char* name;
    Guard guard;
    std::function<void(AppState&)> fill;  // makes the precondition hold
    std::string expected;
    std::string missing_text;
};

std::vector<GuardCase> guard_cases() {
    return {
        {"token", require_token, [](AppState& s) { s.access_token = "tok"; }, "tok",
         "once giris yapilmali"},
        {"base_url", require_base_url, [](AppState& s) { s.base_url = "https://h"; }, "https://h",
         "sunucuya bagli degil"},
        {"server_id", require_server_id, [](AppState& s) { s.selected_server_id = "42"; }, "42",
         "once bir sunucu sec"},
        {"voice_room", require_voice_room, [](AppState& s) { s.current_voice_room = "7"; }, "7",
         "ses kanalinda degilsin"},
    };
}

// An alternative other than Yerel comes back as a marker text, so a wrong kind of error fails the
// comparison with a readable message where std::get would throw.
std::string local_text(const server::RestError& error) {
    const auto* local = std::get_if<server::Yerel>(&error);
    return local ? local->text : "<not Yerel>";
}

TEST(Guards, CopyTheFieldWhenItIsSet) {
    for (const auto& c : guard_cases()) {
        SharedAppState state;
        ASSERT_TRUE(state.write(c.fill).ok());
        const auto result = c.guard(state);
        ASSERT_TRUE(result.ok()) << c.name;
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

TEST(Guards, ReportTheMissingPreconditionAsALocalError) {
    for (const auto& c : guard_cases()) {
        SharedAppState state;  // the state at start-up: nobody logged in, nothing selected
        const auto result = c.guard(state);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(local_text(result.error()), c.missing_text) << c.name;
    }
}

TEST(Guards, ReportAPoisonedLockEvenWhenTheFieldIsSet) {
    for (const auto& c : guard_cases()) {
        SharedAppState state;
        // The field is filled first, so that a missing precondition cannot be what the guard
        // reports.
        ASSERT_TRUE(state.write(c.fill).ok());
        // A writer that fails half-way poisons the lock, as it would in a command.
        EXPECT_THROW((void)state.write([](AppState& s) {
            // This clears the token alone. The rows for the other three guards still have their
            // field set when the guard runs, which leaves the lock as the reason for their error.
            s.access_token.clear();
            throw std::runtime_error("mid-update");
        }),
                     std::runtime_error);
        const auto result = c.guard(state);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(local_text(result.error()), "state kilidi zehirlendi") << c.name;
    }
}

// An untouched state is refused in the test of missing preconditions, while an assigned empty
// string passes here: this guard asks whether a value is present, not whether it has any text.
TEST(Guards, AVoiceRoomThatIsPresentButEmptyPasses) {
    SharedAppState state;
    ASSERT_TRUE(state.write([](AppState& s) { s.current_voice_room = ""; }).ok());
    const auto result = require_voice_room(state);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, "");
}

TEST(Guards, TheSessionsTokenGoesOnlyToTheSessionsBaseUrl) {
    struct Case {
        const char* session;  // AppState's base_url
        const char* asked;
        const char* expected;  // the URL to use, or the local error text
        bool ok;
    };
    const Case cases[] = {
        {"", "https://any.example", "https://any.example", true},  // no session yet: login
        {"https://chat.example", "https://chat.example", "https://chat.example", true},
        {"https://chat.example", "https://evil.example/api?x=1#f",
         "oturumun sunucusu disinda bir adres: https://evil.example/api", false},
        {"https://chat.example", "https://user:pw@chat.example",
         "oturumun sunucusu disinda bir adres: https://chat.example", false},
        {"https://chat.example", "http://chat.example",
         "oturumun sunucusu disinda bir adres: http://chat.example", false},
    };
    for (const auto& c : cases) {
        SharedAppState state;
        ASSERT_TRUE(state.write([&](AppState& s) { s.base_url = c.session; }).ok());
        const auto result = require_session_base_url(state, c.asked);
        ASSERT_EQ(result.ok(), c.ok) << c.asked;
        EXPECT_EQ(result.ok() ? *result : local_text(result.error()), c.expected) << c.asked;
    }
}

// Case, a trailing space and a missing last letter each break the match. The word in the message
// of a Sunucu error, or as the text of another kind of error, does not count either.
TEST(Guards, IsUnauthorizedOnlyForTheExactServerCode) {
    struct Case {
        server::RestError error;
        bool expected;
    };
    const Case cases[] = {
        {server::Sunucu{"unauthorized", "x"}, true},
        {server::Sunucu{"Unauthorized", "x"}, false},
        {server::Sunucu{"unauthorized ", "x"}, false},
        {server::Sunucu{"unauthorize", "x"}, false},
        {server::Sunucu{"forbidden", "unauthorized"}, false},
        {server::Yerel{"unauthorized"}, false},
        {server::Ulasilamadi{"unauthorized"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_unauthorized(c.error), c.expected) << server::rest_error_debug(c.error);
    }
}

TEST(AppStateReset, LogoutRestoresInitialValuesKeepingStoredCountAndNotificationPreferences) {
    AppState state;
    // A new state starts at "connecting" but logout leaves this text empty, so the reset is not
    // the same as assigning a fresh AppState.
    EXPECT_EQ(state.auto_login, "connecting");

    // A field the reset forgets shows up only if it holds something other than its initial value
    // here. A field added to AppState needs a line in this block to be covered.
    state.my_user_id = "1";
    state.my_username = "me";
    state.access_token = "t";
    state.base_url = "https://h";
    state.last_seq = 9;
    state.persisted_messages = 123;
    state.selected_server_id = "s";
    state.active_channel_id = "c";
    state.my_servers.edit().push_back({"s", "S", std::nullopt});
    state.server_members.edit().push_back(testing::member("1", "me"));
    state.channel_map.edit()["c"] = testing::text_channel("s", "genel");
    state.message_cache.edit("c").push_back(testing::message("m", "c", "1"));
    state.muted_ids.insert("c");
    state.current_voice_room = "v";
    state.pending_acks.push_back({"c", "1"});
    state.gateway_connected = state.authenticated = state.home_active = true;
    state.notifications_off = state.content_hidden = true;
    state.hidden_text = "Yeni mesaj";

    reset_to_logged_out(state);

    // Whatever should survive the logout is set again by hand; the comparison of whole states then
    // covers the rest.
    AppState expected;
    expected.auto_login = "";
    expected.persisted_messages = 123;
    expected.notifications_off = expected.content_hidden = true;
    expected.hidden_text = "Yeni mesaj";
    EXPECT_TRUE(state == expected);
}

}  // namespace
}  // namespace pelmaris::shell
