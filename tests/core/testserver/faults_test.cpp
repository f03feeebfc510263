// Scripted faults: each kind does what tests of the client will take it to do, and rules
// match, count and expire as documented.
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <functional>
#include <future>

#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// Rules compare the raw path, so requests and rules share these constants to be spelled alike.
constexpr const char* friends_path = "/api/v1/users/@me/friends";
constexpr const char* login_path = "/api/v1/auth/login";
// Has to match the account made in SetUp, or the model would refuse the logins that are expected
// to give 200.
constexpr const char* good_login = R"({"email":"fatma@ornek.com","password":"parola123"})";

class Faulted : public ServerTest {
  protected:
    void SetUp() override {
        // An override replaces the base version, so without this call the fixture's own
        // preparation would be skipped.
        ServerTest::SetUp();
        add_user("fatma");
    }
    // Sends no token, so a request that gets past the rules to a route needing a login ends in
    // 401.
    ProbeReply get(const std::string& path, std::chrono::milliseconds limit = 10s) {
        return probe(url(), {.method = "GET", .target = path}, limit);
    }
};

TEST_F(Faulted, ReplyRulesAnswerAsScriptedThenExpire) {
    // The last argument is how many requests the rule acts on before it expires. The body is
    // deliberately not valid UTF-8, to show that a reply's bytes go out unchanged.
    const FaultId id =
        server.faults().script({.method = "POST", .path = login_path},
                               Fault::reply(503, "\xff\xfe not utf-8", "text/plain"), 1);
    const auto scripted = post(login_path, good_login);
    EXPECT_EQ(scripted.status, 503);
    EXPECT_EQ(scripted.body, "\xff\xfe not utf-8");
    EXPECT_EQ(scripted.header("Content-Type"), "text/plain");
    EXPECT_EQ(server.faults().hits(id), 1u);

    // Used up: the model answers again.
    EXPECT_EQ(post(login_path, good_login).status, 200);
    // Still 1: a request the model answered is not counted against the expired rule.
    EXPECT_EQ(server.faults().hits(id), 1u);
}

TEST_F(Faulted, RulesActInTheOrderTheyWereScripted) {
    // All three rules match the same request, and the oldest one with uses left takes it. Five
    // posts therefore get 401, 401, 500, 204 and then 200 from the model.
    server.faults().script({.path = login_path}, Fault::unauthorized(), 2);
    server.faults().script({.path = login_path}, Fault::error(500, "ic_hata", "bozuldu"), 1);
    server.faults().script({.path = login_path}, Fault::reply(204, ""), 1);

    EXPECT_EQ(error_code_of(post(login_path, good_login)), "unauthorized");
    EXPECT_EQ(post(login_path, good_login).status, 401);
    const auto third = post(login_path, good_login);
    EXPECT_EQ(third.status, 500);
    // Compared as text, so the order of the two keys counts as well as their values.
    EXPECT_EQ(third.body, R"({"code":"ic_hata","message":"bozuldu"})");
    const auto fourth = post(login_path, good_login);
    EXPECT_EQ(fourth.status, 204);
    EXPECT_EQ(fourth.body, "");
    EXPECT_EQ(post(login_path, good_login).status, 200);
}

TEST_F(Faulted, RoutesMatchByMethodRawPathAndStar) {
    // No count is given, so the rule does not expire after one use; it stands until it is removed
    // or cleared.
    server.faults().script({.method = "GET", .path = login_path}, Fault::reply(418, "{}"));
    EXPECT_EQ(post(login_path, good_login).status, 200);  // another method
    EXPECT_EQ(get(login_path).status, 418);

    // Raw paths are compared: "@me" and "%40me" reach the same route but not the same rule.
    server.faults().script({.path = "/api/v1/users/%40me/profile"}, Fault::reply(299, "[]"));
    // The model answers here, and 401 is its reply to a request without a token. Had the rule
    // matched, the status would be 299.
    EXPECT_EQ(get("/api/v1/users/@me/profile").status, 401);
    EXPECT_EQ(get("/api/v1/users/%40me/profile").status, 299);

    // Scripted last, it catches only what the earlier rules leave. The query in the next request
    // does not keep it from matching.
    const FaultId everything = server.faults().script({.path = "*"}, Fault::reply(502, "{}"));
    EXPECT_EQ(get("/whatever?x=1").status, 502);
    server.faults().remove(everything);
    EXPECT_EQ(get("/whatever").status, 404);

    server.faults().clear();
    // The 418 rule is gone too, so the server itself answers: the path exists, but not for GET.
    EXPECT_EQ(get(login_path).status, 405);
}

TEST(RouteMatching, AStarSegmentStandsForAnyOneSegment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"/api/v1/servers/*/members", "/api/v1/servers/42/members", true},
        {"/api/v1/servers/*/members", "/api/v1/servers/%34%32/members", true},
        {"/api/v1/servers/*/members", "/api/v1/servers//members", false},
        {"/api/v1/servers/*/members", "/api/v1/servers/42/roles", false},
        {"/api/v1/servers/*/members", "/api/v1/servers/42/members/7", false},
        {"/api/v1/servers/*/members", "/api/v1/servers/42", false},
        {"/api/v1/servers/*", "/api/v1/servers/42", true},
        {"/api/v1/channels/*/messages", "/api/v1/channels/9/messages", true},
        {"/api/v1/users/@me/friends", "/api/v1/users/@me/friends", true},
        {"/api/v1/users/@me/friends", "/api/v1/users/@me/friends/3", false},
        {"/api/v1/users/*/friends", "/api/v1/users/@me/friends", true},
        {"*", "/anything/at/all", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((Route{.path = c.pattern}.matches("GET", c.path)), c.matches)
            << c.pattern << " against " << c.path;
    }
    // The path fits, so only the method can make this false. The extra parentheses keep the macro
    // from splitting its argument at the comma inside the braces.
    EXPECT_FALSE((Route{.method = "PUT", .path = "/a/*"}.matches("GET", "/a/b")));
}

TEST_F(Faulted, RedirectCarriesLocation) {
    server.faults().script(
        {.path = friends_path},
        Fault::redirect(307, server.base_url(UrlHost::localhost) + "/elsewhere"));
    // The probe reports the redirect instead of following it, which is why the status and the
    // header can be checked here.
    const auto reply = get(friends_path);
    EXPECT_EQ(reply.status, 307);
    EXPECT_EQ(reply.header("Location"), server.base_url(UrlHost::localhost) + "/elsewhere");
}

TEST_F(Faulted, DropClosesWithoutAnAnswer) {
    // Limited to one use so that the second rule gets the second request; an unlimited first rule
    // would close that one as well.
    server.faults().script({.path = friends_path}, Fault::drop(), 1);
    const auto closed = get(friends_path);
    EXPECT_FALSE(closed.answered());
    // The connection ended in an orderly way before any part of a reply was read. A reset shows up
    // as a different error below.
    EXPECT_EQ(closed.error, http::error::end_of_stream) << closed.error.message();

    server.faults().script({.path = friends_path}, Fault::drop(DropStyle::reset), 1);
    const auto reset = get(friends_path);
    EXPECT_FALSE(reset.answered());
    EXPECT_EQ(reset.error, boost::asio::error::connection_reset) << reset.error.message();

    // Requests are logged even when they are dropped without an answer.
    EXPECT_EQ(server.requests().count("GET", friends_path), 2u);
}

TEST_F(Faulted, CutBodyStopsMidReply) {
    server.faults().script({.path = friends_path},
                           Fault::cut_body(200, R"([{"id":"1"},{"id":"2"}])"));
    const auto reply = get(friends_path);
    EXPECT_FALSE(reply.answered());
    // The head arrived with the full length; the body did not.
    EXPECT_TRUE(reply.error == http::error::partial_message ||
                reply.error == boost::asio::error::connection_reset)
        << reply.error.message();
}

TEST_F(Faulted, HangNeverAnswersAndStopEndsIt) {
    server.faults().script({.path = friends_path}, Fault::hang());
    // The 20 s limit is longer than the waits below, so that normally stop(), and not the client's
    // own timeout, ends this request. The future's destructor waits for the thread, so a failed
    // assertion above the end can delay the test by that limit.
    auto pending = std::async(std::launch::async, [&] { return get(friends_path, 20s); });
    // The request must have reached the server before stop(), or the test would only show a
    // refused connection.
    ASSERT_TRUE(server.requests().wait_for("GET", friends_path, 1, 10s));
    // Nothing comes back while the server lives; a client limit is the only way out.
    EXPECT_EQ(get(friends_path, 200ms).error, boost::beast::error::timeout);
    server.stop();
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pending.get().answered());
}

TEST_F(Faulted, HoldWaitsForReleaseThenAnswersFromTheModel) {
    const FaultId hold =
        server.faults().script({.method = "POST", .path = login_path}, Fault::hold());
    // Each post runs on its own thread because it blocks until it is answered, and no answer comes
    // before the release.
    auto first = std::async(std::launch::async, [&] { return post(login_path, good_login); });
    auto second = std::async(std::launch::async, [&] { return post(login_path, good_login); });
    // From here on both requests are known to be waiting in the rule; without this the release
    // could come before they arrive.
    ASSERT_TRUE(server.faults().wait_held(2, 10s));
    EXPECT_EQ(first.wait_for(0ms), std::future_status::timeout);

    // What the model says at release time is what the held requests get.
    server.faults().script({.path = "/unused"}, Fault::hang());
    // A rule for another path was added while the two were waiting, and that must not disturb
    // them. One release frees every request the rule holds.
    server.faults().release(hold);
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(second.get().status, 200);
    EXPECT_EQ(server.faults().held_now(), 0u);
    // A released rule lets later requests through.
    EXPECT_EQ(post(login_path, good_login).status, 200);
    // The third login is not counted: a released rule no longer acts.
    EXPECT_EQ(server.faults().hits(hold), 2u);
}

TEST_F(Faulted, ReleaseBeforeArrivalLetsTheRequestThrough) {
    const FaultId hold = server.faults().script({.path = login_path}, Fault::hold());
    // No request is waiting yet. The release is remembered, so the rule does not hold the one that
    // comes next.
    server.faults().release(hold);
    EXPECT_EQ(post(login_path, good_login).status, 200);
}

TEST_F(Faulted, ReleaseAllAndClearFreeHeldRequests) {
    // Both ways must free a waiting request. The second round also shows that a rule released in
    // the first does not get in the way of a new one for the same path.
    const std::function<void()> ways_to_free[] = {[&] { server.faults().release_all(); },
                                                  [&] { server.faults().clear(); }};
    for (const auto& free_them : ways_to_free) {
        server.faults().script({.path = login_path}, Fault::hold());
        auto held = std::async(std::launch::async, [&] { return post(login_path, good_login); });
        ASSERT_TRUE(server.faults().wait_held(1, 10s));
        free_them();
        ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(held.get().status, 200);
    }
}

// Eight requests are held at once by a server with four threads, which works only if a held
// request does not occupy a thread. Uses a server of its own, since the thread count is set at
// construction.
TEST(FaultsOnSeveralThreads, ConcurrentHeldRequestsAllComeBack) {
    TestServer server({.threads = 4});
    server.start();
    server.model().add_account(
        {.email = "fatma@ornek.com", .password = "parola123", .handle = "fatma"});
    const FaultId hold = server.faults().script({.path = login_path}, Fault::hold());
    // Declared after the server, so on an early return the futures are destroyed, and their
    // threads waited for, while the server still exists.
    std::vector<std::future<ProbeReply>> replies;
    for (int i = 0; i < 8; ++i) {
        replies.push_back(std::async(std::launch::async, [&] {
            return post_json(server.base_url(), login_path, good_login);
        }));
    }
    ASSERT_TRUE(server.faults().wait_held(8, 10s));
    // Removing a rule frees the requests it holds, just as a release does.
    server.faults().remove(hold);
    for (auto& reply : replies) {
        ASSERT_EQ(reply.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(reply.get().status, 200);
    }
    EXPECT_EQ(server.requests().count("POST", login_path), 8u);
}

TEST_F(Faulted, SlowReplyWaitsThenAnswersFromTheModel) {
    const auto delay = 150ms;
    server.faults().script({.path = login_path}, Fault::slow(delay), 1);
    const auto started = std::chrono::steady_clock::now();
    const auto reply = post(login_path, good_login);
    // Only the lower bound is checked; a busy machine may take longer than the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, delay);
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(text_of(body_object(reply), "token").empty());

    // Any action can wait first.
    server.faults().script({.path = login_path}, Fault::unauthorized().after(delay), 1);
    // The clock starts after the rule is scripted, so only the request itself is timed.
    const auto later = std::chrono::steady_clock::now();
    EXPECT_EQ(error_code_of(post(login_path, good_login)), "unauthorized");
    EXPECT_GE(std::chrono::steady_clock::now() - later, delay);
}

TEST_F(Faulted, StoppedServerRefusesAndRestartKeepsPortAndModel) {
    // Read before stop(), to compare with the port after the restart. Clients that kept the
    // address must be able to reach the server again.
    const auto port = server.port();
    server.stop();
    const auto refused = post(login_path, good_login);
    // Refused, not timed out: nothing listens on the port while the server is stopped.
    EXPECT_EQ(refused.error, boost::asio::error::connection_refused) << refused.error.message();
    server.start();
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(post(login_path, good_login).status, 200);  // the account survived
}

}  // namespace
}  // namespace pelmaris::testserver
