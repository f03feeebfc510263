// Token refresh and the retry-once rule against the test chat server: one refresh for many
// callers, reuse of a token renewed by someone else, the refresh's error replacing the first
// one, and the new pair saved before the request is repeated.
#include "core/gateway/access_refresh.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/platform/secret_store.h"
#include "core/server/rest_client.h"
#include "core/server/token_refresh.h"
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

// Serves both to script faults and to count requests, so it must equal the path the client really
// posts to. With a wrong path the tests that expect zero refreshes would pass without proving
// anything.
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

std::string describe(const RestError& error) {
    return server::rest_error_debug(error);
}

// Every test starts with three places in agreement: the server's model, the saved row and AppState
// all know the same access token. A test then breaks one of them and checks how the other two
// follow.
class AccessRefreshTest : public ::testing::Test {
  protected:
    // The server has to run first, because its base_url goes into both the saved row and AppState
    // and is the key by which the row is loaded and deleted later.
    void SetUp() override {
        server.start();
        auto opened = Store::open(temp / "core.sqlite3", platform::random_secret_key());
        ASSERT_TRUE(opened.ok()) << opened.error();
        store.emplace(std::move(*opened));
        user_id = server.model().add_account(
            {.email = "ayse@ornek.com", .password = "parola123", .handle = "ayse"});
        const auto pair = server.model().issue_tokens(user_id);
        // Kept as the baseline: no test changes it, so comparing a loaded row with it shows
        // whether a refresh touched the store.
        saved = SavedSession{.sunucu = server.base_url(),
                             .user_id = user_id,
                             .username = "ayse",
                             .token = pair.access_token,
                             .refresh_token = pair.refresh_token,
                             .server_id = "2001",
                             .channel_id = "3001"};
        ASSERT_TRUE(run(store->save_session(saved)).ok());
        (void)state.write([&](shell::AppState& s) {
            s.access_token = pair.access_token;
            s.base_url = server.base_url();
        });
    }
    void TearDown() override { server.stop(); }

    // Blocks the calling thread until the operation ends, so it belongs in test bodies only.
    // Inside a coroutine use co_await instead.
    template <class T>
    T run(asio::awaitable<T> operation) {
        return base::block_on(std::move(operation));
    }

    // Dereferences the result of read unchecked, so call it only while the state lock is not
    // poisoned.
    std::string state_token() {
        return *state.read([](const shell::AppState& s) { return s.access_token; });
    }

    // ASSERT macros cannot be used in a function that returns a value, so a missing row is
    // recorded as a failure and an empty session is returned. The outer dereference is for the
    // result, the inner one for the optional row.
    SavedSession saved_row() {
        auto row = run(store->load_session(server.base_url()));
        if (!row.ok() || !row->has_value()) {
            ADD_FAILURE() << "no saved row";
            return {};
        }
        return **row;
    }

    std::string profile_url() const {
        return fmt::format("{}/api/v1/users/@me/profile", server.base_url());
    }

    // The command under test: my profile, with the retry rule. Records the tokens it used.
    asio::awaitable<base::Result<json::value, RestError>> fetch_profile(
        std::vector<std::string>& used) {
        co_return co_await with_refresh(
            state, gw, *store, server.base_url(),
            [this,
             &used](std::string token) -> asio::awaitable<base::Result<json::value, RestError>> {
                // Recorded before sending, so failed attempts count too: one entry means no
                // repeat, two entries mean the request was repeated after a refresh. The vector is
                // held by reference and must outlive the operation.
                used.push_back(token);
                co_return co_await server::send_api_request(server::Method::Get, profile_url(),
                                                            token, std::nullopt, "profil");
            });
    }

    // SetUp issues its pair directly through the model and not over HTTP, so the count starts at
    // zero in each test.
    std::size_t refresh_requests() { return server.requests().count("POST", kRefreshPath); }

    testserver::TestServer server;
    pelmaris::testing::TempDirectory temp;
    // Optional because a Store only comes out of open in SetUp. Declared after temp, so it is
    // destroyed before the directory that holds its database file.
    std::optional<Store> store;
    shell::SharedAppState state;
    GatewayState gw;
    std::string user_id;
    SavedSession saved;
};

// Two commands fail with the same expired token while the refresh is held at the server: one
// refresh request in all, and both repeat with the one new token.
TEST_F(AccessRefreshTest, ConcurrentUnauthorizedCommandsShareOneRefresh) {
    // Only the access token stops working. The client still holds it in AppState and in the row,
    // so its next request is refused, while the refresh token stays good.
    server.model().expire_access_tokens(user_id);
    // Without the hold, the first refresh could finish before the second command reads its token.
    // That command would then start with the new token and never meet the case under test.
    const auto hold =
        server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold());
    std::vector<std::string> used_a, used_b;
    // Declared after the vectors, so it is destroyed before them if an ASSERT leaves the test
    // early while commands still refer to them.
    base::Runtime runtime(2);
    auto spawn = [&](std::vector<std::string>& used) {
        // co_spawn must produce a value even when the coroutine throws, which needs a default
        // constructible type. The optional supplies that without asking it of Result.
        return asio::co_spawn(
            runtime.executor(),
            [this,
             &used]() -> asio::awaitable<std::optional<base::Result<json::value, RestError>>> {
                co_return co_await fetch_profile(used);
            },
            asio::use_future);
    };
    auto a = spawn(used_a);
    auto b = spawn(used_b);
    // Both requests must have arrived before the release. No new token can exist until then, so
    // each was sent with the expired one.
    ASSERT_TRUE(server.requests().wait_for("GET", "/api/v1/users/@me/profile", 2, 30s));
    ASSERT_TRUE(server.faults().wait_held(1, 30s));
    server.faults().release(hold);
    // Waiting with a limit first turns a deadlock into a failed test; get alone would block
    // forever.
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
    const auto result_a = *a.get();
    const auto result_b = *b.get();
    ASSERT_TRUE(result_a.ok()) << describe(result_a.error());
    ASSERT_TRUE(result_b.ok()) << describe(result_b.error());

    // Checks requests received and refreshes granted separately, so a second request that was
    // refused would show up as well.
    EXPECT_EQ(refresh_requests(), 1u);
    EXPECT_EQ(server.model().refreshes_granted(), 1u);
    ASSERT_EQ(used_a.size(), 2u);
    ASSERT_EQ(used_b.size(), 2u);
    EXPECT_EQ(used_a[0], saved.token);
    EXPECT_EQ(used_b[0], saved.token);
    EXPECT_EQ(used_a[1], used_b[1]);
    EXPECT_NE(used_a[1], saved.token);
    EXPECT_EQ(state_token(), used_a[1]);
}

// The pair is in the store before the request is repeated, and every other column is kept.
TEST_F(AccessRefreshTest, NewPairIsSavedBeforeTheRepeat) {
    server.model().expire_access_tokens(user_id);
    std::vector<std::string> used;
    std::optional<SavedSession> row_at_repeat;
    auto result = run(with_refresh(
        state, gw, *store, server.base_url(),
        [&](std::string token) -> asio::awaitable<base::Result<json::value, RestError>> {
            used.push_back(token);
            // The token was pushed just above, so size 2 means this is the repeat, not yet sent.
            // Reading the row here, and not after the call, is what proves the order of saving and
            // repeating.
            if (used.size() == 2) {
                auto row = co_await store->load_session(server.base_url());
                if (row.ok() && row->has_value()) row_at_repeat = **row;
            }
            co_return co_await server::send_api_request(server::Method::Get, profile_url(), token,
                                                        std::nullopt, "profil");
        }));
    ASSERT_TRUE(result.ok()) << describe(result.error());
    // Fails if there was no repeat or if no row could be read at that moment.
    ASSERT_TRUE(row_at_repeat.has_value());
    EXPECT_EQ(row_at_repeat->token, used[1]);
    EXPECT_NE(row_at_repeat->refresh_token, saved.refresh_token);

    // Only the two token columns are taken from the new row. The comparison therefore fails if the
    // refresh altered the user, name, server or channel.
    auto expected = saved;
    expected.token = row_at_repeat->token;
    expected.refresh_token = row_at_repeat->refresh_token;
    EXPECT_EQ(saved_row(), expected);
    // The saved refresh token is the live one: it renews again.
    auto again = run(server::request_token_refresh(server.base_url(), expected.refresh_token));
    EXPECT_TRUE(again.ok()) << describe(again.error());
}

// A token that another task (or a new session) already put into AppState is taken as it is.
TEST_F(AccessRefreshTest, TokenRenewedElsewhereIsReused) {
    (void)state.write([](shell::AppState& s) { s.access_token = "baskasinin-yeniledigi"; });
    // The first argument is the token that failed. AppState holds a different one, so that one is
    // returned with no request, and the row keeps the old pair.
    auto token = run(refresh_access_token(saved.token, state, *store, gw, server.base_url()));
    ASSERT_TRUE(token.ok()) << describe(token.error());
    EXPECT_EQ(*token, "baskasinin-yeniledigi");
    EXPECT_EQ(refresh_requests(), 0u);
    EXPECT_EQ(saved_row(), saved);
}

// A refresh waits for a session start that holds session_lock, then finds its new token.
TEST_F(AccessRefreshTest, RefreshWaitsForASessionStartAndTakesItsToken) {
    // Driven by hand on this thread, because the test must act while the refresh is suspended; run
    // would block with the lock still held.
    asio::io_context context;
    auto held = gw.session_lock.try_lock();
    ASSERT_TRUE(held.owns());
    auto pending = asio::co_spawn(
        context,
        [&]() -> asio::awaitable<std::optional<base::Result<std::string, RestError>>> {
            co_return co_await refresh_access_token(saved.token, state, *store, gw,
                                                    server.base_url());
        },
        asio::use_future);
    // Runs what is ready without blocking, which takes the coroutine as far as its wait for the
    // lock.
    context.poll();
    EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
    (void)state.write([](shell::AppState& s) { s.access_token = "yeni-oturum"; });
    // Released only after the new token is written. A refresh that had compared tokens before
    // waiting would still see the old one and send a request, making the count below 1.
    held.release();
    context.run();
    auto token = *pending.get();
    ASSERT_TRUE(token.ok()) << describe(token.error());
    EXPECT_EQ(*token, "yeni-oturum");
    EXPECT_EQ(refresh_requests(), 0u);
}

// The command fails with the refresh's error, not its own "unauthorized"; nothing changes.
TEST_F(AccessRefreshTest, FailedRefreshReplacesTheFirstError) {
    server.model().expire_access_tokens(user_id);
    server.faults().script({.method = "POST", .path = kRefreshPath},
                           Fault::error(503, "bakimda", "sunucu bakimda"));
    std::vector<std::string> used;
    auto result = run(fetch_profile(used));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), RestError(server::Sunucu{"bakimda", "sunucu bakimda"}));
    EXPECT_EQ(used.size(), 1u);
    EXPECT_EQ(saved_row(), saved);
    EXPECT_EQ(state_token(), saved.token);
    // SetUp does not touch auto_login, so this is its untouched value; an ended session would show
    // "expired".
    EXPECT_EQ(state.read([](const shell::AppState& s) { return s.auto_login; }).value_or(""),
              "connecting");
}

// A refresh token the server no longer takes: its "unauthorized" is final, with no second try,
// and it ends the session there, since every later renewal would be refused too: logged out,
// the login screen told the session expired, the saved row gone. A server error at the refresh
// (FailedRefreshReplacesTheFirstError) keeps the session.
TEST_F(AccessRefreshTest, RejectedRefreshTokenEndsTheSession) {
    (void)state.write([](shell::AppState& s) {
        // Set to true first so that the checks for false below prove a reset and not just a
        // default.
        s.authenticated = true;
        s.has_saved_session = true;
    });
    server.model().expire_access_tokens(user_id);
    // Both steps are needed: the expired access token forces a refresh, and the revoked refresh
    // token makes that refresh fail.
    server.model().revoke_refresh_tokens(user_id);
    std::vector<std::string> used;
    auto result = run(fetch_profile(used));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(shell::is_unauthorized(result.error())) << describe(result.error());
    EXPECT_EQ(refresh_requests(), 1u);
    EXPECT_EQ(used.size(), 1u);
    auto row = run(store->load_session(server.base_url()));
    ASSERT_TRUE(row.ok());
    EXPECT_FALSE(row->has_value()) << "the refused session is still saved";
    // Copies the whole state in one read, so the checks below all look at the same moment.
    const auto s = *state.read([](const shell::AppState& app) { return app; });
    EXPECT_FALSE(s.authenticated);
    EXPECT_FALSE(s.has_saved_session);
    EXPECT_EQ(s.auto_login, "expired");
    EXPECT_EQ(s.access_token, "");
}

// The access token is still valid here; the script refuses the profile request twice. The sequence
// is refusal, a granted refresh, refusal with the new token. A third attempt would be past the two
// scripted answers and succeed, so it would fail the test.
TEST_F(AccessRefreshTest, SecondUnauthorizedIsFinal) {
    server.faults().script({.method = "GET", .path = "/api/v1/users/@me/profile"},
                           Fault::unauthorized(), 2);
    std::vector<std::string> used;
    auto result = run(fetch_profile(used));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(shell::is_unauthorized(result.error())) << describe(result.error());
    EXPECT_EQ(used.size(), 2u);
    EXPECT_EQ(refresh_requests(), 1u);
}

// Only "unauthorized" leads to a refresh. The fault covers a single answer, so a mistaken repeat
// would succeed and be noticed.
TEST_F(AccessRefreshTest, OtherErrorsAreFinalWithoutRefresh) {
    server.faults().script({.method = "GET", .path = "/api/v1/users/@me/profile"},
                           Fault::error(403, "forbidden", "yetkin yok"), 1);
    std::vector<std::string> used;
    auto result = run(fetch_profile(used));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), RestError(server::Sunucu{"forbidden", "yetkin yok"}));
    EXPECT_EQ(used.size(), 1u);
    EXPECT_EQ(refresh_requests(), 0u);
}

TEST_F(AccessRefreshTest, SuccessNeedsNoRefresh) {
    std::vector<std::string> used;
    auto result = run(fetch_profile(used));
    ASSERT_TRUE(result.ok()) << describe(result.error());
    EXPECT_EQ(used, std::vector<std::string>{saved.token});
    EXPECT_EQ(refresh_requests(), 0u);
}

// Local failures before any refresh request, each with its own text.
TEST_F(AccessRefreshTest, LocalFailuresMakeNoRequest) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    // The order matters, since damage adds up: the deleted row is not restored and the store stays
    // poisoned. The third case thus shows that the store's lock error comes before the missing
    // row, and the fourth that the state is read before the store. In the first case an empty
    // token differs from the failed one, yet it must not be taken as renewed.
    const std::vector<Case> cases = {
        {"logged out",
         [&] { (void)state.write([](shell::AppState& s) { s.access_token.clear(); }); },
         "once giris yapilmali"},
        {"no saved row", [&] { ASSERT_TRUE(run(store->delete_session(server.base_url())).ok()); },
         "kayitli oturum yok; yeniden giris yap"},
        {"store poisoned", [&] { store->poison(); }, "depo kilidi zehirlendi"},
        {"state poisoned", [&] { state.poison(); }, "state kilidi zehirlendi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)state.write([&](shell::AppState& s) { s.access_token = saved.token; });
        c.arrange();
        auto token = run(refresh_access_token(saved.token, state, *store, gw, server.base_url()));
        ASSERT_FALSE(token.ok());
        EXPECT_EQ(token.error(), RestError(server::Yerel{c.text})) << describe(token.error());
        EXPECT_EQ(refresh_requests(), 0u);
        // Each error path must give the lock back, or the next round would wait for it forever.
        EXPECT_FALSE(gw.session_lock.is_locked());
    }
}

// Replies of the refresh endpoint that cannot be used.
TEST_F(AccessRefreshTest, UnreadableRefreshRepliesAreLocalErrors) {
    // Only the start of the text is compared, because the rest may carry details of the parse
    // error.
    struct Case {
        const char* name;
        Fault fault;
        std::string prefix;
    };
    // The last case differs from a 503 with a code in its body, which becomes a server error: with
    // no code to read, the status and raw body go into a local error.
    const std::vector<Case> cases = {
        {"token only", Fault::reply(200, R"({"token":"x"})"), "yenileme yaniti cozulemedi: "},
        {"empty body", Fault::reply(200, ""), "yenileme yaniti cozulemedi: "},
        {"token twice", Fault::reply(200, R"({"token":"x","token":"y","refresh_token":"z"})"),
         "yenileme yaniti cozulemedi: "},
        {"no server code", Fault::reply(500, "oops", "text/plain"),
         "yenileme basarisiz (500 Internal Server Error): oops"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id =
            server.faults().script({.method = "POST", .path = kRefreshPath}, c.fault, 1);
        auto tokens = run(server::request_token_refresh(server.base_url(), saved.refresh_token));
        // Removed by id so that an unused script cannot answer the next case.
        server.faults().remove(id);
        ASSERT_FALSE(tokens.ok());
        const auto* local = std::get_if<server::Yerel>(&tokens.error());
        ASSERT_NE(local, nullptr) << describe(tokens.error());
        EXPECT_EQ(local->text.rfind(c.prefix, 0), 0u) << local->text;
    }
    // The refresh request carries no bearer token, only the refresh token as JSON.
    const auto sent = server.requests().matching("POST", kRefreshPath);
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(sent.back().has_authorization());
    EXPECT_EQ(sent.back().header("Content-Type"), std::optional<std::string>("application/json"));
    // Compared as parsed JSON, so spacing does not matter but an extra key would fail. The doubled
    // braces are fmt's escape for single ones.
    EXPECT_EQ(json::parse(sent.back().body()),
              json::parse(fmt::format(R"({{"refresh_token":"{}"}})", saved.refresh_token)));
}

}  // namespace
}  // namespace pelmaris::gateway
