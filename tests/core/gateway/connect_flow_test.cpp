// The connect flow against the test chat server: tokens by login, registration, verification
// and the saved session; the gateway opened with them; subscriptions after ready and none after
// resumed; the lists of the first snapshot; the saved row; and every failure closing the new
// connection.
#include "core/gateway/connect_flow.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/platform/secret_store.h"
#include "tests/core/platform/temp_directory.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::gateway {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using server::RestError;
using server::store::SavedSession;
using server::store::Store;
using testserver::Fault;

// Upper limit handed to the test server's waits for frames and closed connections. The tests check
// what those waits return, so a frame that never arrives becomes a failed check and not a hang.
constexpr auto kWait = 10s;
// The parentheses matter: they pick the count-and-character constructor and give 64 letters. With
// braces the same two values would be read as a list of characters, giving a string of length two.
const std::string kHash(64, 'c');

std::string describe(const RestError& error) {
    return server::rest_error_debug(error);
}

// Each test gets its own server, temporary store and runtime, plus two accounts with no servers
// yet. Tests arrange the server through model() and faults(), run the real flow through connect()
// or login(), then compare the result with the server's logs and the saved row. Flows that succeed
// leave their connection in a list that TearDown closes; a flow that fails must have closed its
// own.
class ConnectFlowTest : public ::testing::Test {
  protected:
    // A fatal assertion here makes GoogleTest skip the test body, so no test dereferences an empty
    // store. TearDown still runs in that case, with no connections to close.
    void SetUp() override {
        server.start();
        auto opened = Store::open(temp / "core.sqlite3", platform::random_secret_key());
        ASSERT_TRUE(opened.ok()) << opened.error();
        store.emplace(std::move(*opened));
        // The returned ids are the only link to the accounts: the model assigns them, so tests
        // compare with me and friend_id and not with fixed texts.
        me = model().add_account({.email = "ayse@ornek.com",
                                  .password = "parola123",
                                  .handle = "ayse",
                                  .username = "Ayse"});
        friend_id = model().add_account(
            {.email = "bora@ornek.com", .password = "parola123", .handle = "bora"});
    }
    // The order matters. Closing a gateway runs on the runtime's executor, so it must finish
    // before the runtime stops, and the server stops last so that it is still there while the
    // connections close. A test may already have closed a connection listed here, so close_gateway
    // is also called twice on the same one.
    void TearDown() override {
        for (auto& conn : connections) base::block_on(runtime.executor(), close_gateway(conn));
        runtime.stop();
        server.stop();
    }

    testserver::Model& model() { return server.model(); }

    // Runs one whole flow on the runtime and blocks until it ends. Without the optional arguments
    // it asks for a fresh stream with no servers known beforehand.
    base::Result<ConnectResult, RestError> connect(ConnectMode mode,
                                                   std::optional<ResumeParams> resume = {},
                                                   std::vector<KnownServer> known = {}) {
        ConnectInputs inputs{.known_servers = std::move(known),
                             .resume = std::move(resume),
                             .mode = std::move(mode),
                             .base_url = server.base_url(),
                             .store = *store,
                             .executor = runtime.executor(),
                             .reader = ReaderContext{.state = &state, .sink = &sink}};
        auto result = base::block_on(runtime.executor(), connect_flow(std::move(inputs)));
        // The list keeps its own copy, so the caller can go on using result->connection. A failed
        // flow has no connection to record, which is why tests of failures check the server's
        // connection count instead.
        if (result) connections.push_back(result->connection);
        return result;
    }
    base::Result<ConnectResult, RestError> login() {
        return connect(LoginMode{"ayse@ornek.com", "parola123"});
    }

    // An empty optional means no row for this server's address. A failed read also returns empty
    // but records a test failure, so the two cannot be confused.
    std::optional<SavedSession> saved_row() {
        auto row = base::block_on(store->load_session(server.base_url()));
        if (!row.ok()) {
            ADD_FAILURE() << row.error();
            return std::nullopt;
        }
        return *row;
    }

    // Sends a marker frame on the connection and waits until the server has it: every frame the
    // connection sent before is in the server's log by then.
    void flush(const GatewayConn& conn) {
        // Counted before sending, so markers from an earlier flush cannot satisfy the wait: with
        // one already logged, the wait asks for two.
        const auto before = server.gateway().frames("merker").size();
        auto sent = base::block_on(runtime.executor(),
                                   send_gateway_frame(conn.frame_writer, "merker", std::nullopt));
        ASSERT_TRUE(sent.ok()) << describe(sent.error());
        ASSERT_TRUE(server.gateway().wait_for_frames("merker", before + 1, kWait));
    }

    // The servers of the subscribe frames, in order.
    std::vector<std::string> subscribed() {
        std::vector<std::string> ids;
        for (const auto& frame : server.gateway().frames("subscribe")) {
            const auto* id =
                frame.d.is_object() ? frame.d.as_object().if_contains("server_id") : nullptr;
            // A frame without a text server_id still adds an entry, "?", so a malformed subscribe
            // makes the comparison fail instead of vanishing from the list.
            ids.push_back(id && id->is_string() ? std::string(id->as_string()) : "?");
        }
        return ids;
    }

    // Requests that are not the gateway's upgrade.
    std::size_t rest_requests() {
        std::size_t count = 0;
        for (const auto& request : server.requests().all()) {
            // The server logs the gateway's upgrade as a request too, so it is left out by path to
            // count only the REST calls.
            if (request.path() != testserver::gateway_path) ++count;
        }
        return count;
    }

    void put_voice_room() {
        (void)state.write([](shell::AppState& app) {
            // Seeds one outer entry, "500", holding one inner entry, "600". No test server uses
            // these ids, so a later count shows whether the flow emptied the rooms (0) or left
            // them alone (1).
            app.voice_rooms["500"]["600"] = shell::VoiceMember{.username = "Eski"};
        });
    }
    std::size_t voice_rooms() {
        // Counts the outer entries only, so the result is 1 after put_voice_room however many
        // members the entry holds.
        return *state.read([](const shell::AppState& app) { return app.voice_rooms.size(); });
    }

    testserver::TestServer server;
    // Declared before the store, so it is destroyed after it and the database's directory outlives
    // the open store.
    pelmaris::testing::TempDirectory temp;
    std::optional<Store> store;
    // State and sink come before the runtime, so they are destroyed after it: tasks running there
    // hold pointers to both.
    shell::SharedAppState state;
    shell::StateSink sink;
    base::Runtime runtime{2};
    std::vector<GatewayConn> connections;
    std::string me;
    std::string friend_id;
};

TEST(ConnectModeFrom, ModeTextsPickTheVariant) {
    // Each field gets a different letter, so two arguments swapped inside connect_mode_from would
    // show up in the checks below.
    const auto mode = [](std::string_view text) {
        return connect_mode_from(text, "h", "u", "e", "p", "c");
    };
    EXPECT_TRUE(std::holds_alternative<LoginMode>(mode("login")));
    EXPECT_TRUE(std::holds_alternative<RegisterMode>(mode("register")));
    EXPECT_TRUE(std::holds_alternative<VerifyMode>(mode("verify")));
    // The match is exact: another case or a stray blank is not corrected, and any text that is not
    // one of the three names falls back to the saved session.
    for (const std::string_view other : {"saved", "", "Login", " login", "verify "}) {
        EXPECT_TRUE(std::holds_alternative<SavedMode>(mode(other))) << "'" << other << "'";
    }
    const auto login = std::get<LoginMode>(mode("login"));
    EXPECT_EQ(login.email, "e");
    EXPECT_EQ(login.password, "p");
    const auto form = std::get<RegisterMode>(mode("register"));
    EXPECT_EQ(form.handle, "h");
    EXPECT_EQ(form.username, "u");
    EXPECT_EQ(form.email, "e");
    EXPECT_EQ(form.password, "p");
    const auto verify = std::get<VerifyMode>(mode("verify"));
    EXPECT_EQ(verify.email, "e");
    EXPECT_EQ(verify.password, "p");
    EXPECT_EQ(verify.code, "c");
}

// A login on an account with two servers: everything the first snapshot needs, each server
// subscribed twice (handshake and flow), voice rooms emptied, and the saved row written.
TEST_F(ConnectFlowTest, LoginGathersTheFirstSnapshotAndSavesTheSession) {
    const std::string first = model().create_server(me, "Birinci");
    const std::string second = model().create_server(friend_id, "Ikinci");
    model().add_member(second, me);
    model().set_server_icon(first, kHash);
    const std::string first_voice = model().add_channel(first, "ses", "voice");
    const std::string second_news = model().add_channel(second, "haber");
    model().add_member(first, friend_id, "moderator");
    model().befriend(me, friend_id);
    const std::string dm = model().open_dm(me, friend_id);
    // Differs from the 25000 ms that a resumed stream reports in a later test, so seeing 40000 in
    // the result proves the value came from the server's ready frame.
    server.gateway().set_heartbeat_interval(40000ms);
    put_voice_room();

    auto result = login();
    ASSERT_TRUE(result.ok()) << describe(result.error());

    // The login request: the two texts as JSON, no authorization.
    const auto logins = server.requests().matching("POST", "/api/v1/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(json::parse(logins[0].body()),
              json::parse(R"({"email":"ayse@ornek.com","password":"parola123"})"));
    EXPECT_FALSE(logins[0].has_authorization());

    EXPECT_EQ(result->user_id, me);
    EXPECT_EQ(result->username, "Ayse");
    EXPECT_EQ(model().user_for_access_token(result->tokens.token), me);
    EXPECT_FALSE(result->tokens.refresh_token.empty());
    // Comparing the whole list also proves that the flow opened exactly one stream for the
    // account.
    EXPECT_EQ(server.gateway().streams_of(me), std::vector<std::string>{result->stream_id});
    EXPECT_EQ(result->heartbeat_interval_ms, 40000u);
    EXPECT_FALSE(result->resumed);
    EXPECT_EQ(result->replayed, 0u);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between the macro's arguments.
    EXPECT_EQ(result->servers, (std::vector<KnownServer>{{first, "Birinci"}, {second, "Ikinci"}}));
    ASSERT_TRUE(result->icon_hashes.has_value());
    // A server without an icon has no entry at all, not an empty hash: the second server is
    // missing from the map.
    EXPECT_EQ(*result->icon_hashes, (std::map<std::string, std::string>{{first, kHash}}));

    // The channel made along with each server is the first in its list. Its id is assigned by the
    // model, so it is looked up here and not written out.
    const std::string first_general = model().channels_of(me, first)->front().id;
    const std::string second_general = model().channels_of(me, second)->front().id;
    EXPECT_EQ(result->channels, (std::vector<ConnectChannel>{
                                    {first_general, "genel", "text", first},
                                    {first_voice, "ses", "voice", first},
                                    {second_general, "genel", "text", second},
                                    {second_news, "haber", "text", second},
                                }));
    ASSERT_EQ(result->members.size(), 2u);
    EXPECT_EQ(result->members[0].id, me);
    EXPECT_EQ(result->members[1].id, friend_id);
    ASSERT_EQ(result->dm_channels.size(), 1u);
    EXPECT_EQ(result->dm_channels[0].id, dm);
    ASSERT_EQ(result->relationships.size(), 1u);
    EXPECT_EQ(result->relationships[0].user_id, friend_id);
    EXPECT_EQ(voice_rooms(), 0u);

    // Only the first server's members; every list with the new token.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + first + "/members"), 1u);
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + second + "/members"), 0u);
    for (const auto& request : server.requests().all()) {
        // The login is a POST without a token and the upgrade is not a list request, so both are
        // skipped before the bearer token is compared.
        if (request.method() != "GET" || request.path() == testserver::gateway_path) continue;
        EXPECT_EQ(request.bearer_token(), result->tokens.token) << request.path();
    }

    // The log is only complete after the marker arrives; reading it sooner could miss subscribes
    // still on their way.
    flush(result->connection);
    EXPECT_EQ(subscribed(), (std::vector<std::string>{first, second, first, second}));

    EXPECT_EQ(saved_row(), (SavedSession{.sunucu = server.base_url(),
                                         .user_id = me,
                                         .username = "Ayse",
                                         .token = result->tokens.token,
                                         .refresh_token = result->tokens.refresh_token,
                                         .server_id = first,
                                         .channel_id = first_general}));
}

TEST_F(ConnectFlowTest, AccountWithoutServersFetchesNoServerListButStillDmsAndFriends) {
    auto result = login();
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_TRUE(result->servers.empty());
    EXPECT_TRUE(result->channels.empty());
    EXPECT_TRUE(result->members.empty());
    for (const auto& request : server.requests().all()) {
        // rfind with position 0 can only match at the start, so npos means the path does not begin
        // with the prefix. The trailing slash limits the check to paths below a server.
        EXPECT_EQ(request.path().rfind("/api/v1/servers/", 0), std::string::npos) << request.path();
    }
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/channels"), 1u);
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/friends"), 1u);
    const auto row = saved_row();
    ASSERT_TRUE(row.has_value());
    // With no server to select, the row is still written so that the tokens survive; the two ids
    // are just empty.
    EXPECT_EQ(row->server_id, "");
    EXPECT_EQ(row->channel_id, "");
    EXPECT_EQ(row->token, result->tokens.token);
}

// Registration leaves the account unverified (the server's default): the flow fails with the
// server's answer; the mailed code then verifies it. Both send their texts as typed, blanks
// included: a trimmed password would not match at the verification.
TEST_F(ConnectFlowTest, RegisterThenVerifyWithTheMailedCodeSendTextsUntrimmed) {
    const RegisterMode form{"yeni_uye", "  Yeni Uye  ", "yeni@ornek.com", "  parola 99  "};
    auto registered = connect(form);
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error(),
              RestError(server::Sunucu{"email_dogrulanmadi", "e-posta adresi dogrulanmadi"}));
    const auto sent = server.requests().matching("POST", "/api/v1/auth/register");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body()),
              json::parse(R"({"handle":"yeni_uye","username":"  Yeni Uye  ",)"
                          R"("email":"yeni@ornek.com","password":"  parola 99  "})"));
    EXPECT_FALSE(sent[0].has_authorization());
    // Registration returned no session here, so the flow had no token to open a gateway with.
    EXPECT_EQ(server.gateway().live_connections(), 0u);

    const auto code = model().verification_code("yeni@ornek.com");
    ASSERT_TRUE(code.has_value());
    auto verified = connect(VerifyMode{"yeni@ornek.com", "  parola 99  ", *code});
    ASSERT_TRUE(verified.ok()) << describe(verified.error());
    const auto verify = server.requests().matching("POST", "/api/v1/auth/verify-email");
    ASSERT_EQ(verify.size(), 1u);
    // The code is only known at run time, so the expected body is built as a JSON value: a list of
    // pairs that each start with a text becomes an object.
    EXPECT_EQ(
        json::parse(verify[0].body()),
        (json::value{{"email", "yeni@ornek.com"}, {"password", "  parola 99  "}, {"code", *code}}));
    const auto account = model().account_by_email("yeni@ornek.com");
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(verified->user_id, account->id);
    EXPECT_EQ(verified->username, "  Yeni Uye  ");
    EXPECT_EQ(saved_row()->token, verified->tokens.token);
}

TEST_F(ConnectFlowTest, RegisterAnsweredWithASessionConnectsAtOnce) {
    auto settings = model().auth_settings();
    // With this setting the registration answer already carries tokens, so the flow goes straight
    // to the gateway without a mailed code.
    settings.registration = testserver::Registration::immediate;
    model().set_auth_settings(settings);
    auto result = connect(RegisterMode{"cem", "Cem", "cem@ornek.com", "parola123"});
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result->username, "Cem");
    EXPECT_EQ(model().user_for_access_token(result->tokens.token), result->user_id);
    EXPECT_EQ(server.gateway().live_connections(result->user_id), 1u);
}

// The saved session is renewed and the new pair written at once: even when the flow fails
// later, the row holds the pair the server now accepts.
TEST_F(ConnectFlowTest, SavedSessionRefreshesAndSavesTheNewPairAtOnce) {
    const std::string first = model().create_server(me, "Birinci");
    const auto old_pair = model().issue_tokens(me);
    // The "eski" ids match no real server or channel. They show which write touched the row: the
    // early one after the refresh must keep them, and the final one must replace them.
    const SavedSession old_row{.sunucu = server.base_url(),
                               .user_id = me,
                               .username = "Ayse",
                               .token = old_pair.access_token,
                               .refresh_token = old_pair.refresh_token,
                               .server_id = "eski",
                               .channel_id = "eski"};
    // The fault fires once. It fails the first connect after its refresh was granted and lets the
    // second connect fetch the same list normally.
    ASSERT_TRUE(base::block_on(store->save_session(old_row)).ok());
    server.faults().script({.method = "GET", .path = "/api/v1/servers/" + first + "/channels"},
                           Fault::error(500, "ic_hata", "bozuldu"), 1);

    auto failed = connect(SavedMode{});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), RestError(server::Sunucu{"ic_hata", "bozuldu"}));
    EXPECT_TRUE(server.gateway().wait_for_connections(0, kWait));
    auto row = saved_row();
    ASSERT_TRUE(row.has_value());
    EXPECT_NE(row->refresh_token, old_pair.refresh_token);
    EXPECT_NE(row->token, old_pair.access_token);
    EXPECT_EQ(row->server_id, "eski");
    const auto refreshes = server.requests().matching("POST", "/api/v1/auth/refresh");
    // Checked before the second connect, which sends a refresh of its own.
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(json::parse(refreshes[0].body()),
              (json::value{{"refresh_token", old_pair.refresh_token}}));

    // The next start renews with the saved (rotated) refresh token and succeeds.
    auto result = connect(SavedMode{});
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(result->user_id, me);
    EXPECT_EQ(model().user_for_access_token(result->tokens.token), me);
    row = saved_row();
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->token, result->tokens.token);
    EXPECT_EQ(row->refresh_token, result->tokens.refresh_token);
    EXPECT_EQ(row->server_id, first);
    // One refresh per connect. The second was granted because it used the token saved by the
    // failed first flow.
    EXPECT_EQ(model().refreshes_granted(), 2u);
}

TEST_F(ConnectFlowTest, FailuresBeforeTheGatewayOpens) {
    struct Case {
        std::string name;
        // Both the row stored before the flow and, unless row_deleted is set, the row expected
        // unchanged after it.
        std::optional<SavedSession> row;
        ConnectMode mode;
        RestError error;
        std::size_t requests;  // REST requests the server saw
        bool row_deleted = false;  // a refused refresh token is not kept to fail again
    };
    const SavedSession without_refresh{.sunucu = server.base_url(),
                                       .user_id = me,
                                       .username = "Ayse",
                                       .token = "erisim",
                                       .refresh_token = ""};
    SavedSession revoked = without_refresh;
    // A token the server never issued, so the refusal comes from the server and costs one request;
    // an empty token is caught locally and costs none.
    revoked.refresh_token = "olu-jeton";
    const std::vector<Case> cases = {
        {"no saved row", std::nullopt, SavedMode{}, server::Yerel{"kayitli oturum yok"}, 0},
        {"saved row without refresh token", without_refresh, SavedMode{},
         server::Yerel{"kayitli oturumda yenileme jetonu yok"}, 0},
        {"refresh refused", revoked, SavedMode{},
         server::Sunucu{"unauthorized", "yenileme jetonu gecersiz veya suresi dolmus"}, 1, true},
        {"wrong password", std::nullopt, LoginMode{"ayse@ornek.com", "yanlis-parola"},
         server::Sunucu{"invalid_credentials", "e-posta veya parola hatali"}, 1},
        {"verify with a wrong password", std::nullopt,
         VerifyMode{"ayse@ornek.com", "yanlis-parola", "000000"},
         server::Sunucu{"invalid_credentials", "e-posta veya parola hatali"}, 1},
    };
    for (const auto& c : cases) {
        // Rows survive from one case to the next, so each case starts by deleting. This must also
        // succeed when there is no row, as in the first case.
        ASSERT_TRUE(base::block_on(store->delete_session(server.base_url())).ok());
        if (c.row) {
            ASSERT_TRUE(base::block_on(store->save_session(*c.row)).ok());
        }
        // Clears the previous case's traffic so that the request count below belongs to this case
        // alone.
        server.requests().clear();
        auto result = connect(c.mode);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name << ": " << describe(result.error());
        EXPECT_EQ(rest_requests(), c.requests) << c.name;
        EXPECT_EQ(server.requests().count("GET", std::string(testserver::gateway_path)), 0u)
            << c.name;
        EXPECT_EQ(saved_row(), c.row_deleted ? std::nullopt : c.row) << c.name;
    }
}

TEST_F(ConnectFlowTest, UnreachableServerIsUlasilamadiWithTheModesLabel) {
    std::uint16_t closed = 0;
    {
        asio::io_context context;
        // Port 0 lets the system choose a free port. Its number is kept while the end of the block
        // closes the acceptor, so a connection to that port finds no listener.
        asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
        closed = acceptor.local_endpoint().port();
    }
    const struct {
        ConnectMode mode;
        std::string label;
    } cases[] = {{LoginMode{"a@b.c", "parola123"}, "giris"},
                 {RegisterMode{"ab", "A", "a@b.c", "parola123"}, "kayit"},
                 {VerifyMode{"a@b.c", "parola123", "123456"}, "dogrulama"}};
    for (const auto& c : cases) {
        // Built by hand because connect() always uses the test server's address. No connection
        // needs recording, since every case is expected to fail.
        ConnectInputs inputs{.mode = c.mode,
                             .base_url = fmt::format("http://127.0.0.1:{}", closed),
                             .store = *store,
                             .executor = runtime.executor(),
                             .reader = ReaderContext{.state = &state, .sink = &sink}};
        auto result = base::block_on(runtime.executor(), connect_flow(std::move(inputs)));
        ASSERT_FALSE(result.ok()) << c.label;
        const auto* unreachable = std::get_if<server::Ulasilamadi>(&result.error());
        ASSERT_NE(unreachable, nullptr) << c.label << ": " << describe(result.error());
        // Only the start of the detail is compared, for example "giris: ", because the rest
        // depends on the system's own error text.
        EXPECT_EQ(unreachable->detail.rfind(c.label + ": ", 0), 0u) << unreachable->detail;
    }
}

// A resumed stream keeps the servers the caller knows, sends no subscribe, leaves the voice
// rooms alone and runs on the default heartbeat; my names come from the saved row.
TEST_F(ConnectFlowTest, ResumedStreamKeepsKnownServersAndSendsNoFrames) {
    const std::string first = model().create_server(me, "Birinci");
    server.gateway().set_heartbeat_interval(40000ms);
    auto fresh = login();
    ASSERT_TRUE(fresh.ok()) << describe(fresh.error());
    base::block_on(runtime.executor(), close_gateway(fresh->connection));
    // The server must have seen the close before the events are emitted, otherwise they could go
    // out on the old connection instead of waiting for the replay.
    ASSERT_TRUE(server.gateway().wait_for_connections(0, kWait));
    server.gateway().emit_to_user(me, "bildirim_deneme", json::object{{"n", 1}});
    server.gateway().emit_to_user(me, "bildirim_deneme", json::object{{"n", 2}});
    put_voice_room();
    // The first login's subscribes are in the log as well; without this the check for no
    // subscribes at the end would fail.
    server.gateway().clear_frames();
    // My names after a resume come from the saved row, not from any frame.
    auto row = saved_row();
    ASSERT_TRUE(row.has_value());
    // Unlike the account's real name "Ayse", so the check on the result can tell the row from the
    // login answer.
    row->username = "Kayitli Ad";
    ASSERT_TRUE(base::block_on(store->save_session(*row)).ok());

    // The name differs from the server's real one, "Birinci", so an equal list proves that the
    // caller's entries were passed through and not fetched again.
    const std::vector<KnownServer> known = {{first, "Bilinen ad"}};
    auto result =
        connect(LoginMode{"ayse@ornek.com", "parola123"}, ResumeParams{fresh->stream_id, 0}, known);
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_TRUE(result->resumed);
    EXPECT_EQ(result->stream_id, fresh->stream_id);
    // The resume asks for everything after 0, and the two events emitted while disconnected are
    // what gets replayed.
    EXPECT_EQ(result->replayed, 2u);
    EXPECT_EQ(result->heartbeat_interval_ms, 25000u);
    EXPECT_EQ(result->servers, known);
    // Empty optional, not an empty map: a resumed stream says nothing about icons, which differs
    // from knowing that there are none.
    EXPECT_FALSE(result->icon_hashes.has_value());
    EXPECT_EQ(result->user_id, me);
    EXPECT_EQ(result->username, "Kayitli Ad");
    ASSERT_EQ(result->channels.size(), 1u);
    EXPECT_EQ(result->channels[0].server_id, first);
    EXPECT_EQ(voice_rooms(), 1u);

    flush(result->connection);
    EXPECT_TRUE(subscribed().empty());
    EXPECT_EQ(saved_row()->server_id, first);
}

// A failure after the gateway opened closes the new connection: the second server's channel
// list failing fails the flow (with nothing fetched after it), and so does a store that cannot
// write the row.
TEST_F(ConnectFlowTest, FailureAfterTheGatewayOpenedClosesTheConnection) {
    const std::string first = model().create_server(me, "Birinci");
    const std::string second = model().create_server(me, "Ikinci");
    const std::string second_channels = "/api/v1/servers/" + second + "/channels";
    // Fires once, so the second login in this test gets past the channel lists and reaches the
    // store's failure.
    server.faults().script({.method = "GET", .path = second_channels},
                           Fault::error(404, "not_found", "sunucu bulunamadi"), 1);

    auto result = login();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), RestError(server::Sunucu{"not_found", "sunucu bulunamadi"}));
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + first + "/channels"), 1u);
    // Members are fetched only after the channel lists of all servers, so the failure on the
    // second server also stops the first server's member request.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + first + "/members"), 0u);
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/channels"), 0u);
    EXPECT_TRUE(server.gateway().wait_for_connections(0, kWait));
    EXPECT_EQ(saved_row(), std::nullopt);

    // The store fails: reading counts as no row, writing fails the flow with the store's text.
    store->poison();
    result = login();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), RestError(server::Yerel{server::store::kStorePoisoned}));
    // This one request comes from the second login, which got as far as the friends list before
    // the write failed; the first login had stopped earlier.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/friends"), 1u);
    EXPECT_TRUE(server.gateway().wait_for_connections(0, kWait));
}

// The saved channel is the first server's smallest text-channel id in byte order.
TEST_F(ConnectFlowTest, SavedChannelIsTheSmallestTextIdInByteOrder) {
    const std::string first = model().create_server(me, "Birinci");
    const std::string second = model().create_server(me, "Ikinci");
    // In byte order the ids run "05", "1", "10", "9". "1" is a voice channel and "05" has the type
    // "Text", which does not match "text" exactly, so "10" wins. Comparing as numbers would have
    // picked "9".
    server.faults().script({.method = "GET", .path = "/api/v1/servers/" + first + "/channels"},
                           Fault::reply(200, R"([{"id":"9","name":"dokuz","type":"text"},)"
                                             R"({"id":"10","name":"on","type":"text"},)"
                                             R"({"id":"1","name":"ses","type":"voice"},)"
                                             R"({"id":"05","name":"buyuk","type":"Text"}])"));
    // "0" is smaller than every id of the first server, so it would be saved if the search were
    // not limited to that server.
    server.faults().script({.method = "GET", .path = "/api/v1/servers/" + second + "/channels"},
                           Fault::reply(200, R"([{"id":"0","name":"sifir","type":"text"}])"));
    auto result = login();
    ASSERT_TRUE(result.ok()) << describe(result.error());
    // Four channels from the first server and one from the second: the type filter affects only
    // the saved channel, not the list returned.
    ASSERT_EQ(result->channels.size(), 5u);
    EXPECT_EQ(saved_row()->channel_id, "10");
    EXPECT_EQ(saved_row()->server_id, first);
}

// Members, DM list and friends are optional: a failure or a reply of the wrong shape gives an
// empty list and the flow goes on.
TEST_F(ConnectFlowTest, OptionalListsFailToEmpty) {
    const std::string first = model().create_server(me, "Birinci");
    model().befriend(me, friend_id);
    model().open_dm(me, friend_id);
    // No repeat count is given for these faults. The three lists fail in three ways: an error
    // status, a 200 reply with an object where a list belongs, and a dropped connection.
    server.faults().script({.method = "GET", .path = "/api/v1/servers/" + first + "/members"},
                           Fault::error(500, "ic_hata", "bozuldu"));
    server.faults().script({.method = "GET", .path = "/api/v1/users/@me/channels"},
                           Fault::reply(200, R"({"id":"1","recipients":[]})"));
    server.faults().script({.method = "GET", .path = "/api/v1/users/@me/friends"}, Fault::drop());
    auto result = login();
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_TRUE(result->members.empty());
    EXPECT_TRUE(result->dm_channels.empty());
    EXPECT_TRUE(result->relationships.empty());
    // The required channel list still arrives, holding the one channel every new server starts
    // with.
    EXPECT_EQ(result->channels.size(), 1u);
    EXPECT_EQ(saved_row()->server_id, first);
}

}  // namespace
}  // namespace pelmaris::gateway
