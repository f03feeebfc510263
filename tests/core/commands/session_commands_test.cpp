// The session commands through the assembled core against the test chat server: logging in,
// registering with the mailed code, resuming the saved session, the start-up login, logout and
// account deletion, the resend of a verification code, and the error forms of each.
#include "core/commands/session_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

// The tests count requests on these two paths to tell how a session began: a login with
// credentials moves the login count, a resumed or renewed session the refresh count. The refresh
// path also selects the request that a scripted fault holds or answers, so both texts must match
// what the core sends exactly.
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";
constexpr const char* kLoginPath = "/api/v1/auth/login";

class SessionCommandsTest : public CoreAppFixture {};

// A command that resolved does not throw here: its value is rendered in brackets, null as
// "<resolved null>", so a comparison with an expected error text fails with the actual answer in
// the output.
std::string rejection_of(const std::variant<boost::json::value, std::string>& answer) {
    if (const auto* text = std::get_if<std::string>(&answer)) return *text;
    return "<resolved " + boost::json::serialize(std::get<boost::json::value>(answer)) + ">";
}

// A rejection leaves `value` null and gives false, so this is true only for a command that
// resolved with JSON null, not for one that resolved with some other value.
bool resolved_empty(const std::variant<boost::json::value, std::string>& answer) {
    const auto* value = std::get_if<boost::json::value>(&answer);
    return value && value->is_null();
}

// ---------------------------------------------------------------- gateway_connect

TEST_F(SessionCommandsTest, LoginAnswersTheSessionStatusAndSavesTheSession) {
    // Created before the login, so that the status has exactly one server to count.
    server.model().create_server(ali, "Bahce");
    start_app();
    // Set by hand so that the check after the login shows that the login cleared it.
    edit([](AppState& s) { s.auto_login = "connecting"; });

    const auto status = status_of(login());

    EXPECT_TRUE(status.connected());
    EXPECT_EQ(status.userid(), ali);
    EXPECT_EQ(status.username(), "Ali");
    EXPECT_EQ(status.servercount(), 1u);
    EXPECT_EQ(status.heartbeatintervalms(), 25000u);
    // `back()` on an empty container is undefined, so the test stops here if the gateway opened no
    // stream for the user.
    ASSERT_FALSE(server.gateway().streams_of(ali).empty());
    EXPECT_EQ(status.streamid(), server.gateway().streams_of(ali).back());
    // A login with credentials begins a new stream, so there is nothing to resume and nothing to
    // replay.
    EXPECT_FALSE(status.resumed());
    EXPECT_EQ(status.replayed(), 0u);

    const AppState s = state();
    EXPECT_TRUE(s.authenticated);
    EXPECT_TRUE(s.gateway_connected);
    EXPECT_EQ(s.auto_login, "");
    EXPECT_EQ(s.base_url, server.base_url());
    const auto row = saved_row(server.base_url());
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->user_id, ali);
    // The stored token has to be the one in use, or the next start would resume with a different
    // pair than this session holds.
    EXPECT_EQ(row->token, s.access_token);
    EXPECT_TRUE(server.gateway().wait_for_connections(1, 10s));
}

// Registering alone gives no session: it answers with an error packet saying that the address is
// unverified, and only a second connect, in mode "verify" with the code, logs in. The code is read
// from the server's model in place of a mailbox.
TEST_F(SessionCommandsTest, RegistrationIsFinishedWithTheMailedCode) {
    start_app();
    const std::string email = "veli@ornek.com";
    const auto registered = error_of(envelope_of("gateway_connect", {{"baseUrl", server.base_url()},
                                                                     {"mode", "register"},
                                                                     {"handle", "veli"},
                                                                     {"username", "Veli"},
                                                                     {"email", email},
                                                                     {"password", "parola456"}}));
    EXPECT_EQ(registered.code(), 5);
    EXPECT_EQ(registered.servercode(), "email_dogrulanmadi");
    // The error names the packet type that a success would have had: the envelope of a successful
    // login is type 17 as well.
    EXPECT_EQ(registered.sourcetype(), 17u);
    EXPECT_FALSE(state().authenticated);

    const auto code = server.model().verification_code(email);
    ASSERT_TRUE(code.has_value());
    std::string wrong = *code;
    // The first digit is swapped for one that surely differs, "0" becoming "1" and anything else
    // becoming "0", so the wrong code keeps its length and can never equal the right one by
    // chance.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const auto verify = [&](const std::string& digits) {
        return envelope_of("gateway_connect", {{"baseUrl", server.base_url()},
                                               {"mode", "verify"},
                                               {"email", email},
                                               {"password", "parola456"},
                                               {"code", digits}});
    };
    // The wrong code goes first, so the right one must still be accepted after a failed attempt.
    EXPECT_EQ(error_of(verify(wrong)).servercode(), "kod_yanlis");

    const auto status = status_of(verify(*code));
    EXPECT_EQ(status.username(), "Veli");
    EXPECT_TRUE(state().authenticated);
    EXPECT_TRUE(server.model().account_by_email(email)->verified);
}

// Only "login", "register" and "verify", exactly, are modes of their own; any other text resumes
// the saved session with its refresh token and sends no credentials.
TEST_F(SessionCommandsTest, OtherModeTextsResumeTheSavedSession) {
    start_app();
    // Seeded once for the whole loop: the later passes resume with what the pass before left
    // saved, and do so while already logged in.
    seed_saved_session(server.base_url());
    for (const std::string mode : {"LOGIN", "saved", "Register", ""}) {
        SCOPED_TRACE("mode \"" + mode + "\"");
        const auto logins = server.requests().count("POST", kLoginPath);
        const auto refreshes = server.requests().count("POST", kRefreshPath);
        // The password is wrong on purpose. If a mode were taken for a login, the server would
        // refuse it and no status would come back.
        const auto status =
            status_of(envelope_of("gateway_connect", {{"baseUrl", server.base_url()},
                                                      {"mode", mode},
                                                      {"email", kEmail},
                                                      {"password", "yanlis"}}));
        EXPECT_EQ(status.userid(), ali);
        EXPECT_EQ(server.requests().count("POST", kLoginPath), logins);
        EXPECT_EQ(server.requests().count("POST", kRefreshPath), refreshes + 1);
        EXPECT_TRUE(state().authenticated);
    }
}

// One failing connect and the error packet it must give. The address comes from a function because
// some cases use the running test server and another an address where nothing answers.
struct ConnectFailureCase {
    std::string name;
    std::function<std::string(SessionCommandsTest&)> base_url;
    std::string mode;
    std::string password;
    int code;
    std::string message;
    // Filled only where the server itself answered with a refusal; failures found on this side
    // carry no server code.
    std::string server_code;
};

TEST_F(SessionCommandsTest, FailedConnectsAnswerErrorPacketsOfTheirKind) {
    start_app();
    // The code tells where the connect failed: 5 for a refusal by the server, 6 for a server that
    // was not reached, 1 for a resume that found nothing saved. The last case needs no password,
    // since it never gets as far as a request with one.
    const std::vector<ConnectFailureCase> cases = {
        {"wrong password", [](auto& t) { return t.server.base_url(); }, "login", "yanlis-parola", 5,
         "e-posta veya parola hatali", "invalid_credentials"},
        {"unreachable", [](auto&) { return unreachable_base_url(); }, "login", kPassword, 6,
         "sunucuya ulasilamadi", ""},
        {"nothing saved", [](auto& t) { return t.server.base_url(); }, "saved", "", 1,
         "gateway baglantisi cozulemedi: kayitli oturum yok", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again on each pass, because the connect before it cleared the status and the check
        // below would otherwise hold without the command doing anything.
        edit([](AppState& s) { s.auto_login = "connecting"; });
        const auto error = error_of(envelope_of("gateway_connect", {{"baseUrl", c.base_url(*this)},
                                                                    {"mode", c.mode},
                                                                    {"email", kEmail},
                                                                    {"password", c.password}}));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.servercode(), c.server_code);
        EXPECT_EQ(error.sourcetype(), 17u);
        const AppState s = state();
        EXPECT_EQ(s.auto_login, "");  // an explicit connect ends the start-up status either way
        EXPECT_FALSE(s.authenticated);
    }
    // Checked once after all the cases: no failed connect may leave a row behind that a later
    // start would try to resume.
    EXPECT_FALSE(saved_row(server.base_url()).has_value());
}

// ---------------------------------------------------------------- acilis_girisi

TEST_F(SessionCommandsTest, StartupLoginResumesTheSavedSessionShowingConnecting) {
    start_app();
    seed_saved_session(server.base_url());
    edit([](AppState& s) { s.has_saved_session = true; });
    // Holding the refresh at the server keeps the start-up login in progress long enough to
    // observe it; otherwise it could be over before the state is read.
    const auto hold =
        server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold(), 1);

    // Started without waiting for its answer, because the command cannot finish while its refresh
    // is held and a blocking call would never reach the release below.
    auto answer = start_call("acilis_girisi", {{"baseUrl", server.base_url()}});
    // Once the refresh has arrived at the server the command is surely under way, so the state
    // read next is the one shown during the attempt.
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    EXPECT_EQ(state().auto_login, "connecting");
    server.faults().release(hold);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    const host::Answer reply = answer.get();
    const auto* json = std::get_if<host::JsonReply>(&reply);
    ASSERT_NE(json, nullptr);
    EXPECT_TRUE(json->value.is_null());

    const AppState s = state();
    EXPECT_EQ(s.auto_login, "");
    EXPECT_TRUE(s.authenticated);
    EXPECT_TRUE(s.gateway_connected);
    EXPECT_TRUE(s.has_saved_session);
    const auto pushed = pushed_auto_logins();
    // At least one push for "connecting" and one for clearing it. More are allowed, as the
    // periodic snapshot may add its own; hence the search anywhere in the list for the first and
    // the check of only the last entry for the second.
    ASSERT_GE(pushed.size(), 2u);
    EXPECT_NE(std::find(pushed.begin(), pushed.end(), "connecting"), pushed.end());
    EXPECT_EQ(pushed.back(), "");
}

// One failing start-up login and what must remain after it. Only a refresh token that the server
// rejects costs the saved session; an unreachable server or a reply that cannot be read says
// nothing about the token, so the row stays for a later attempt.
struct StartupFailureCase {
    std::string name;
    // Prepares the server and gives the base URL the start-up login uses.
    std::function<std::string(SessionCommandsTest&)> prepare;
    // The server forgets the saved refresh token.
    bool revoked;
    // Expected in the state and also in the last snapshot pushed to the page.
    std::string status;
    // Covers both the row in the store and the `has_saved_session` flag, which must agree after
    // the command.
    bool row_kept;
};

// A failed start-up login does not reject: the command resolves with null in each case, and the
// page learns the outcome from `auto_login` alone.
TEST_F(SessionCommandsTest, FailedStartupLoginsReportTheirStatus) {
    const std::vector<StartupFailureCase> cases = {
        {"refresh token rejected", [](SessionCommandsTest& t) { return t.server.base_url(); }, true,
         "expired", false},
        {"server unreachable", [](SessionCommandsTest&) { return unreachable_base_url(); }, false,
         "unreachable", true},
        {"unreadable refresh reply",
         [](SessionCommandsTest& t) {
             // The 500 reply has a plain text body, so it is neither a new token pair nor a
             // refusal of the old one, and the attempt ends as "failed" rather than "expired".
             t.server.faults().script({.method = "POST", .path = kRefreshPath},
                                      Fault::reply(500, "bozuk"), 1);
             return t.server.base_url();
         },
         false, "failed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start_app();  // a new process: the start-up login runs once per process
        // Runs before the seeding, because the session is saved under the address that this
        // returns.
        const std::string base_url = c.prepare(*this);
        seed_saved_session(base_url);
        // Follows the seeding, so that the token just saved is among those the server forgets.
        if (c.revoked) server.model().revoke_refresh_tokens(ali);
        edit([](AppState& s) {
            s.has_saved_session = true;
            s.auto_login = "connecting";
        });

        EXPECT_TRUE(resolved_empty(value_of("acilis_girisi", {{"baseUrl", base_url}})));

        const AppState s = state();
        EXPECT_EQ(s.auto_login, c.status);
        EXPECT_EQ(s.has_saved_session, c.row_kept);
        EXPECT_FALSE(s.authenticated);
        EXPECT_EQ(saved_row(base_url).has_value(), c.row_kept);
        const auto pushed = pushed_auto_logins();
        ASSERT_FALSE(pushed.empty());
        EXPECT_EQ(pushed.back(), c.status);
        // Ends this pass's core before the next pass starts its own.
        app.reset();
    }
}

// Saved sessions are looked up by server address, so one kept for another server neither logs in
// here nor counts as saved.
TEST_F(SessionCommandsTest, StartupLoginWithoutASavedSessionMakesNoRequest) {
    start_app();
    seed_saved_session("http://127.0.0.1:9/baska");  // another server's session
    edit([](AppState& s) {
        // The flag claims a session that this server does not have; the command has to correct it
        // to false, not only clear the status.
        s.has_saved_session = true;
        s.auto_login = "connecting";
    });
    const auto requests = server.requests().size();

    EXPECT_TRUE(resolved_empty(value_of("acilis_girisi", {{"baseUrl", server.base_url()}})));

    const AppState s = state();
    EXPECT_EQ(s.auto_login, "");
    EXPECT_FALSE(s.has_saved_session);
    // With nothing to resume the command finishes without contacting the server.
    EXPECT_EQ(server.requests().size(), requests);
    const auto pushed = pushed_auto_logins();
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(pushed.back(), "");
}

TEST_F(SessionCommandsTest, StartupLoginWhileLoggedInOnlyClearsItsStatus) {
    start_app();
    ASSERT_EQ(login().type, 17);
    // Set after the login, since a login clears the status itself and would hide whether the
    // start-up command did.
    edit([](AppState& s) {
        s.auto_login = "connecting";
        s.has_saved_session = true;
    });
    const auto refreshes = server.requests().count("POST", kRefreshPath);
    const auto logins = server.requests().count("POST", kLoginPath);

    EXPECT_TRUE(resolved_empty(value_of("acilis_girisi", {{"baseUrl", server.base_url()}})));

    const AppState s = state();
    EXPECT_EQ(s.auto_login, "");
    // Unlike in the case with nothing saved, the flag is left alone here.
    EXPECT_TRUE(s.has_saved_session);
    EXPECT_TRUE(s.authenticated);
    // Neither count may move: a second refresh or login would replace the tokens of a session that
    // is already running.
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), refreshes);
    EXPECT_EQ(server.requests().count("POST", kLoginPath), logins);
}

// Without setup there is no periodic snapshot, so every packet on the channel is the command's.
TEST_F(SessionCommandsTest, OnlyTheFirstStartupLoginOfTheProcessActs) {
    start_app_without_setup();
    const auto before_first = pushed_packets();
    // Nothing is saved, so the first call only clears the status and pushes exactly one snapshot.
    EXPECT_TRUE(resolved_empty(value_of("acilis_girisi", {{"baseUrl", server.base_url()}})));
    EXPECT_EQ(state().auto_login, "");
    EXPECT_EQ(pushed_packets(), before_first + 1);

    // Puts back the state that the first call acted on. If the second call acted too, it would
    // clear both fields and push again; all three checks below would then fail.
    edit([](AppState& s) {
        s.auto_login = "connecting";
        s.has_saved_session = true;
    });
    const auto before_second = pushed_packets();
    EXPECT_TRUE(resolved_empty(value_of("acilis_girisi", {{"baseUrl", server.base_url()}})));
    const AppState s = state();
    EXPECT_EQ(s.auto_login, "connecting");
    EXPECT_TRUE(s.has_saved_session);
    EXPECT_EQ(pushed_packets(), before_second);
    // Counts both calls: the first had no session to resume and the second did nothing.
    EXPECT_EQ(server.requests().size(), 0u);
}

// ---------------------------------------------------------------- logout

TEST_F(SessionCommandsTest,
       LogoutEndsTheSessionLocallyAndKeepsTheMessageCountAndNotificationPreferences) {
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    // All three values are ones a plain reset would not produce, so their survival can be told
    // apart from a reset.
    edit([](AppState& s) {
        s.persisted_messages = 42;
        s.notifications_off = true;
        s.hidden_text = "gizli";
    });
    const auto requests = server.requests().size();

    const auto reply = envelope_of("logout", {});
    // The answer to a logout is a packet of type 7 with no payload.
    EXPECT_EQ(reply.type, 7);
    EXPECT_TRUE(reply.payload.empty());

    // The whole state is compared with a fresh one in which only the surviving fields are filled
    // in, so a field that wrongly outlives the session fails the test without being named here.
    // `auto_login` is set by hand because a logged-out page must not show the "connecting" that a
    // core starts with.
    AppState expected;
    expected.auto_login = "";
    expected.persisted_messages = 42;
    expected.notifications_off = true;
    expected.hidden_text = "gizli";
    EXPECT_EQ(state(), expected);
    EXPECT_FALSE(live_connection());
    EXPECT_FALSE(saved_row(server.base_url()).has_value());
    EXPECT_TRUE(server.gateway().wait_for_connections(0, 10s));
    EXPECT_EQ(server.requests().size(), requests);  // the server is not told
    // Commands that need a server fail until the next session start.
    EXPECT_EQ(rejection_of(value_of("hesabi_sil", {{"parola", kPassword}})),
              error_reply_json("yerel", "sunucuya bagli degil"));
}

TEST_F(SessionCommandsTest, LogoutWithoutASessionStillResetsAndAnswers) {
    start_app_without_setup();
    // There is no login behind this state: it is made up to show that the reset does not depend on
    // a connection or a saved row. The voice room must go, while the message count and the hidden
    // content setting stay.
    edit([](AppState& s) {
        s.authenticated = true;
        s.content_hidden = true;
        s.current_voice_room = "77";
        s.persisted_messages = 5;
    });
    const auto reply = envelope_of("logout", {});
    EXPECT_EQ(reply.type, 7);
    AppState expected;
    expected.auto_login = "";
    expected.persisted_messages = 5;
    expected.content_hidden = true;
    EXPECT_EQ(state(), expected);
}

// A reconnect attempt that is under way when the user logs out must not bring the session back.
TEST_F(SessionCommandsTest, LogoutDuringAReconnectAttemptStaysLoggedOut) {
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    // Scripted after the login and before the drop, so the request it catches is the refresh made
    // by the reconnect attempt.
    const auto hold =
        server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold(), 1);
    // A connection that breaks off without a logout sets the reconnect going.
    server.gateway().drop_user(ali, testserver::DropStyle::reset);
    ASSERT_TRUE(server.faults().wait_held(1, 10s));

    // Started but not yet awaited, so the test does not rely on a logout being able to finish
    // while the refresh is still held. The release then lets the attempt go on with a good reply
    // at the worst moment, when the session is being ended.
    auto answer = start_call("logout", {});
    server.faults().release(hold);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);

    // The attempt has to be over before the state is checked; otherwise the checks could pass
    // while it is still about to put the session back.
    EXPECT_TRUE(eventually([&] { return !app->gateway().reconnect_running.load(); }));
    const AppState s = state();
    EXPECT_FALSE(s.authenticated);
    EXPECT_EQ(s.base_url, "");
    EXPECT_FALSE(live_connection());
    EXPECT_FALSE(saved_row(server.base_url()).has_value());
    EXPECT_TRUE(server.gateway().wait_for_connections(0, 10s));
}

// ---------------------------------------------------------------- hesabi_sil

TEST_F(SessionCommandsTest, RefusedAccountDeletionsKeepTheSession) {
    struct Case {
        std::string name;
        // What it creates stays for the later cases, so the case that needs an account without
        // servers comes first.
        std::function<void(SessionCommandsTest&)> prepare;
        std::string password;
        std::string reply;
    };
    // Each case has one reason to be refused: the first has a wrong password and no servers, the
    // second the right password and two servers, whose names the reply lists joined with a comma.
    const std::vector<Case> cases = {
        {"wrong password", [](SessionCommandsTest&) {}, "yanlis-parola",
         error_reply_json("wrong_password", "parola yanlis")},
        {"owner of servers",
         [](SessionCommandsTest& t) {
             t.server.model().create_server(t.ali, "Bahce");
             t.server.model().create_server(t.ali, "Mutfak");
         },
         kPassword,
         error_reply_json("owns_servers",
                          "once sahibi oldugun sunuculari devret ya da sil: Bahce, Mutfak")},
    };
    start_app();
    ASSERT_EQ(login().type, 17);
    // All cases share one login, so a refusal that damaged the session would also show in the case
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        EXPECT_EQ(rejection_of(value_of("hesabi_sil", {{"parola", c.password}})), c.reply);
        EXPECT_TRUE(server.model().account(ali).has_value());
        EXPECT_TRUE(state().authenticated);
        EXPECT_TRUE(live_connection());
        EXPECT_TRUE(saved_row(server.base_url()).has_value());
    }
}

TEST_F(SessionCommandsTest, AccountDeletionRenewsAnExpiredTokenThenLogsOut) {
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    // Only the access tokens expire; the refresh token stays good. The first DELETE is therefore
    // refused, one refresh fetches a new pair and the DELETE is sent again, which gives the counts
    // of one refresh and two deletes below.
    server.model().expire_access_tokens(ali);
    edit([](AppState& s) {
        s.persisted_messages = 3;
        s.notifications_off = s.content_hidden = true;
        s.hidden_text = "gizli";
    });

    EXPECT_TRUE(resolved_empty(value_of("hesabi_sil", {{"parola", kPassword}})));

    EXPECT_FALSE(server.model().account(ali).has_value());
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    const auto deletes = server.requests().matching("DELETE", "/api/v1/users/@me");
    ASSERT_EQ(deletes.size(), 2u);
    // The repeated request must carry the password again, not only the new token.
    EXPECT_EQ(deletes[1].body(), R"({"password":"parola123"})");
    // The account's tokens died with it.
    ASSERT_TRUE(deletes[1].bearer_token().has_value());
    EXPECT_FALSE(server.model().user_for_access_token(*deletes[1].bearer_token()).has_value());
    // The same reset as a logout, here with all four surviving fields set at once.
    AppState expected;
    expected.auto_login = "";
    expected.persisted_messages = 3;
    expected.notifications_off = expected.content_hidden = true;
    expected.hidden_text = "gizli";
    EXPECT_EQ(state(), expected);
    EXPECT_FALSE(saved_row(server.base_url()).has_value());
    EXPECT_FALSE(live_connection());
    EXPECT_TRUE(server.gateway().wait_for_connections(0, 10s));
}

TEST_F(SessionCommandsTest, AccountDeletionOnAnUnreachableServerIsALocalError) {
    start_app();
    ASSERT_EQ(login().type, 17);
    // Stopped only after the login, so there is a live session that the failed deletion could
    // wrongly end.
    server.stop();
    // An unreachable server is reported here under the code "yerel", while the resend of a
    // verification code reports the same message under "ulasilamadi". The two commands differ on
    // purpose of this check, so a shared mapping of errors would break one of them.
    EXPECT_EQ(rejection_of(value_of("hesabi_sil", {{"parola", kPassword}})),
              error_reply_json("yerel", "sunucuya ulasilamadi"));
    // Without an answer the account may well still exist, so the session and its saved row have to
    // stay.
    EXPECT_TRUE(state().authenticated);
    EXPECT_TRUE(saved_row(server.base_url()).has_value());
}

// ---------------------------------------------------------------- a session's end on the page

// Whatever ends the session, the page shows the login screen before the command that ended it
// answers: the periodic push (an hour away here) plays no part.
TEST_F(SessionCommandsTest, TheLoggedOutSnapshotIsPushedBeforeTheAnswer) {
    // One way to end a session, and the start-up status that the pushed snapshot must show with
    // it: "expired" when the server refused the tokens, cleared when the user ended it.
    struct Case {
        std::string name;
        std::function<void(SessionCommandsTest&)> prepare;
        std::string command;
        boost::json::object arguments;
        std::string auto_login;
    };
    // Both steps are needed. With only the access tokens expired a refresh would repair the
    // session and the command would succeed; with the refresh tokens revoked as well, the renewal
    // is refused and the session ends.
    auto refused_refresh = [](SessionCommandsTest& t) {
        t.server.model().expire_access_tokens(t.ali);
        t.server.model().revoke_refresh_tokens(t.ali);
    };
    const std::vector<Case> cases = {
        {"a refused refresh in a command", refused_refresh, "make_invite", {}, "expired"},
        {"a refused refresh in an account deletion",
         refused_refresh,
         "hesabi_sil",
         {{"parola", kPassword}},
         "expired"},
        {"a logout", [](SessionCommandsTest&) {}, "logout", {}, ""},
        // Last: the account is gone after it.
        {"an account deletion",
         [](SessionCommandsTest&) {},
         "hesabi_sil",
         {{"parola", kPassword}},
         ""},
    };
    // A member of Veli's server (an owner could not delete the account).
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = kPassword, .handle = "veli", .username = "Veli"});
    // Done before the first login, so that the user is a member of one server and the count of
    // zero at the end shows that the list was really emptied.
    server.model().add_invite(server.model().create_server(veli, "Bahce"), "BAHCE");
    ASSERT_TRUE(server.model().join_invite(ali, "BAHCE").ok());
    start_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends the session, so the next one needs a login of its own.
        ASSERT_EQ(login().type, 17);
        ASSERT_TRUE(last_mirror().has_value());
        // Makes sure that the page was showing a session; a logged-out snapshot left from the case
        // before would otherwise satisfy the checks below.
        ASSERT_TRUE(last_mirror()->is_authenticated());
        c.prepare(*this);
        // Copied because the cases are const, while the call takes its arguments by move.
        auto arguments = c.arguments;
        if (c.command == "make_invite") arguments["baseUrl"] = server.base_url();

        auto answer = start_call(c.command, std::move(arguments));
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        // Read at once after the answer, without waiting for a push: a snapshot sent later than
        // the answer must fail the test.
        const auto shown = last_mirror();
        ASSERT_TRUE(shown.has_value());
        EXPECT_FALSE(shown->is_authenticated());
        EXPECT_EQ(shown->server_count(), 0u);
        EXPECT_EQ(shown->auto_login(), c.auto_login);
        EXPECT_FALSE(state().authenticated);
    }
}

// ---------------------------------------------------------------- a login that cannot be saved

// The store's file refuses every write of a saved session, as a full disk does, until freed.
class FullDisk {
  public:
    // Opens a second connection to the database that the running core uses. The triggers become
    // part of the file's schema, so they act on the core's own writes too, and they stay until
    // `free_space` drops them, not just for the life of this object.
    explicit FullDisk(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // The core may hold a lock on the file at that moment; SQLite then retries for up to 5000
        // ms before giving up with a busy error.
        sqlite3_busy_timeout(db_, 5000);
        // ABORT undoes the failing statement, so a refused save leaves the row as it was. Both
        // triggers are needed, since a save may insert a row or update one; reads and deletes are
        // not affected.
        run("CREATE TRIGGER dolu_ekle BEFORE INSERT ON oturumlar "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
            "CREATE TRIGGER dolu_yaz BEFORE UPDATE ON oturumlar "
            "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
    }
    ~FullDisk() { sqlite3_close_v2(db_); }
    // A copy would close the same database handle a second time.
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void free_space() { run("DROP TRIGGER dolu_ekle; DROP TRIGGER dolu_yaz;"); }

    // The saved row's two token columns as stored.
    std::string stored_tokens() {
        // Stays empty when no session is saved. Otherwise it holds both tokens of the first row,
        // joined with "|", so a change in either one shows in a single comparison.
        std::string tokens;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, "SELECT token || '|' || refresh_token FROM oturumlar", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            // The text belongs to the statement and is gone once that is finalized, so it is
            // copied into the string first.
            tokens = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return tokens;
    }

  private:
    // Runs one or more statements and fails the test with SQLite's own message if they do not
    // succeed. That message is allocated by SQLite and has to be released with `sqlite3_free`,
    // which accepts null when there was no error.
    void run(const char* sql) {
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
    }
    sqlite3* db_ = nullptr;
};

// A refreshed pair that cannot be saved is kept for the session, which goes on (more renewals, a
// reconnection) with the warning that the login will not be remembered; once there is room
// again, the next refresh saves.
TEST_F(SessionCommandsTest, ARefreshedPairThatCannotBeSavedIsKeptAndSavedLater) {
    server.model().create_server(ali, "Bahce");
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    // Built after the login, so that the login's own save succeeds and there is a stored pair to
    // compare with. The data directory is numbered by the cores started so far, so the path is
    // only right once the core is running.
    FullDisk disk(temp / ("veri" + std::to_string(apps_made)) / server::store::kDatabaseFileName);
    const std::string stored = disk.stored_tokens();
    ASSERT_FALSE(stored.empty());
    // Forces exactly one refresh: the access token is expired first, so the invitation can only be
    // made after a renewal. The command has to succeed whether or not the new pair can be saved.
    auto renewing_command = [&] {
        server.model().expire_access_tokens(ali);
        const auto refreshes = server.requests().count("POST", kRefreshPath);
        const auto answer = value_of("make_invite", {{"baseUrl", server.base_url()}});
        EXPECT_TRUE(std::holds_alternative<boost::json::value>(answer)) << rejection_of(answer);
        EXPECT_EQ(server.requests().count("POST", kRefreshPath), refreshes + 1);
    };

    renewing_command();
    EXPECT_TRUE(state().authenticated);
    ASSERT_TRUE(state().last_warning.has_value());
    EXPECT_EQ(state().last_warning->code, "login_not_saved");
    ASSERT_TRUE(last_mirror().has_value());
    EXPECT_EQ(last_mirror()->warning(), "login_not_saved");
    // Carried by every snapshot while the pair is unsaved, not only as the last warning.
    EXPECT_TRUE(last_mirror()->login_unsaved());
    // The file still holds the pair from the login; the newer one exists only in the running core.
    EXPECT_EQ(disk.stored_tokens(), stored);

    // The kept refresh token serves the next renewal and a reconnection.
    renewing_command();
    // Noted before the drop, to show afterwards that the reconnection resumed the same stream
    // instead of opening a new one.
    const auto stream = state().resume_stream_id;
    // The login has already made a handshake, so only a count above this one proves that a new
    // connection was made and not the old one seen once more.
    const auto handshakes = server.requests().count("GET", "/api/v1/gateway");
    server.gateway().drop_user(ali, testserver::DropStyle::reset);
    // Connected again only once the reconnection's own handshake is made and its start is over.
    ASSERT_TRUE(eventually([&] {
        return server.requests().count("GET", "/api/v1/gateway") > handshakes &&
               server.gateway().live_connections(ali) == 1 && state().gateway_connected;
    }));
    EXPECT_EQ(state().resume_stream_id, stream);
    EXPECT_TRUE(state().authenticated);
    EXPECT_EQ(disk.stored_tokens(), stored);
    // Still said after the renewals and the reconnection, until a save succeeds.
    ASSERT_TRUE(state().login_unsaved);
    ASSERT_TRUE(last_mirror().has_value());
    EXPECT_TRUE(last_mirror()->login_unsaved());

    disk.free_space();
    renewing_command();
    EXPECT_NE(disk.stored_tokens(), stored);
    // The store's own record, the state and the pushed snapshot must all stop reporting an unsaved
    // login after the save.
    EXPECT_FALSE(store().holds_unsaved_session(server.base_url()));
    EXPECT_FALSE(state().login_unsaved);
    ASSERT_TRUE(last_mirror().has_value());
    EXPECT_FALSE(last_mirror()->login_unsaved());
    const auto row = saved_row(server.base_url());
    ASSERT_TRUE(row.has_value());
    // Several pairs were fetched while the disk was full; the one saved has to be the pair in use
    // now, not an earlier one.
    EXPECT_EQ(row->token, state().access_token);
}

// ---------------------------------------------------------------- dogrulama_kodu_gonder

TEST_F(SessionCommandsTest, VerificationCodeRequestTrimsTheAddressOnly) {
    // The password has spaces at both ends, so trimming it by mistake would change what the server
    // receives.
    server.model().add_account({.email = "veli@ornek.com",
                                .password = "  bosluklu parola ",
                                .handle = "veli",
                                .verified = false});
    start_app_without_setup();
    // The address is surrounded by a no-break space, plain spaces, a tab and a line break, so
    // trimming only ASCII whitespace would not be enough.
    EXPECT_TRUE(
        resolved_empty(value_of("dogrulama_kodu_gonder", {{"baseUrl", server.base_url()},
                                                          {"email", "\u00a0 veli@ornek.com\t\n"},
                                                          {"password", "  bosluklu parola "}})));
    const auto sent = server.requests().matching("POST", "/api/v1/auth/resend-code");
    ASSERT_EQ(sent.size(), 1u);
    // Compared as exact text: the address has lost its surrounding whitespace, while the password
    // keeps its two leading spaces and the one at its end.
    EXPECT_EQ(sent[0].body(), R"({"email":"veli@ornek.com","password":"  bosluklu parola "})");
    // The request is made without a session, so there is no token to send; the address and
    // password in the body stand for the user.
    EXPECT_FALSE(sent[0].has_authorization());
    EXPECT_EQ(server.model().sent_codes().size(), 1u);
}

TEST_F(SessionCommandsTest, VerificationCodeFailuresAreJsonReplies) {
    struct Case {
        std::string name;
        std::function<std::string(SessionCommandsTest&)> base_url;
        std::string password;
        std::string reply;
    };
    // The reply's code depends on where the failure arose: a refusal passes on the server's own
    // code, a server that is not reached gives "ulasilamadi", and a reply without a code becomes
    // "yerel" with the HTTP status and the body quoted in the message.
    const std::vector<Case> cases = {
        {"server refuses", [](SessionCommandsTest& t) { return t.server.base_url(); },
         "yanlis-parola", error_reply_json("invalid_credentials", "e-posta veya parola hatali")},
        {"unreachable", [](SessionCommandsTest&) { return unreachable_base_url(); }, kPassword,
         error_reply_json("ulasilamadi", "sunucuya ulasilamadi")},
        {"reply without a code",
         [](SessionCommandsTest& t) {
             // A plain text body as a gateway in front of the server might send, with no error
             // code to pass on. Status 502 and the text "ag gecidi" both have to appear in the
             // message.
             t.server.faults().script({.method = "POST", .path = "/api/v1/auth/resend-code"},
                                      Fault::reply(502, "ag gecidi"), 1);
             return t.server.base_url();
         },
         kPassword,
         error_reply_json("yerel", "kod gonderme basarisiz (502 Bad Gateway): ag gecidi")},
    };
    start_app_without_setup();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rejection_of(value_of("dogrulama_kodu_gonder", {{"baseUrl", c.base_url(*this)},
                                                                  {"email", kEmail},
                                                                  {"password", c.password}})),
                  c.reply);
    }
}

// ---------------------------------------------------------------- helpers and the rest

TEST(ErrorReplyJson, IsCompactWithKodFirstAndEscaped) {
    // Compared as text and not as parsed JSON, because the order of the keys and the absence of
    // spaces are part of what is checked.
    EXPECT_EQ(error_reply_json("yerel", "x"), R"({"kod":"yerel","mesaj":"x"})");
    // A quotation mark and a backslash each gain a backslash, and the line break becomes the two
    // characters \n, so the reply stays on one line.
    EXPECT_EQ(error_reply_json("k", "\"tirnak\" ve \\ ters\n"),
              R"({"kod":"k","mesaj":"\"tirnak\" ve \\ ters\n"})");
    EXPECT_EQ(error_reply_json("", ""), R"({"kod":"","mesaj":""})");
}

TEST_F(SessionCommandsTest, DevelopmentDisconnectIsRefusedInThisBuild) {
    start_app_without_setup();
    // The refusal is a plain sentence, not the JSON form of the other commands, and does not
    // depend on the argument's value.
    for (const bool taze : {true, false}) {
        EXPECT_EQ(rejection_of(value_of("gelistirme_kopar", {{"taze", taze}})),
                  "yalniz gelistirme derlemesinde");
    }
    EXPECT_EQ(state().auto_login, "connecting");  // nothing touched
}

}  // namespace
}  // namespace pelmaris::commands
