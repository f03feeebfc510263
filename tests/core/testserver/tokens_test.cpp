// Token pairs: rotation on refresh, the old tokens' fate, the "expired now" switches, and the
// bearer check every protected route makes.
#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

constexpr const char* profile_path = "/api/v1/users/@me/profile";

// The token is pasted between the quotes without JSON escaping, so this holds only for tokens free
// of quotes, backslashes and control characters.
std::string refresh_body(const std::string& token) {
    return R"({"refresh_token":")" + token + R"("})";
}

class Tokens : public ServerTest {
  protected:
    // The base SetUp must run first, because add_user and the model need what it prepares. The
    // pair is issued straight from the model, not through a login call, so the request log holds
    // no auth request when a test begins.
    void SetUp() override {
        ServerTest::SetUp();
        user = add_user("zeynep");
        pair = server.model().issue_tokens(user);
    }

    // Trades a refresh token for a new pair over HTTP. The access token arrives under the plain
    // name "token". A status other than 200 is reported by EXPECT and does not stop the test, so a
    // refused refresh also shows up in the checks that follow.
    TokenPair refresh_ok(const std::string& refresh_token) {
        const auto reply = post("/api/v1/auth/refresh", refresh_body(refresh_token));
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto object = body_object(reply);
        return {text_of(object, "token"), text_of(object, "refresh_token"), user};
    }

    std::string user;
    TokenPair pair;
};

// The pair from SetUp is renewed once, and then both of its halves are tried again. Refresh and
// access token are checked apart, because either could outlive the rotation without the other.
TEST_F(Tokens, RefreshRotatesBothTokensAndTheOldOnesDie) {
    const TokenPair renewed = refresh_ok(pair.refresh_token);
    EXPECT_NE(renewed.access_token, pair.access_token);
    EXPECT_NE(renewed.refresh_token, pair.refresh_token);
    EXPECT_FALSE(renewed.access_token.empty());

    const auto again = post("/api/v1/auth/refresh", refresh_body(pair.refresh_token));
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(error_code_of(again), "unauthorized");

    EXPECT_EQ(error_code_of(get_with_bearer(url(), profile_path, pair.access_token)),
              "unauthorized");
    EXPECT_EQ(get_with_bearer(url(), profile_path, renewed.access_token).status, 200);

    // The new refresh token renews once more.
    refresh_ok(renewed.refresh_token);
    // Three refresh calls were posted and the one with the spent token got 401, so the model
    // counts 2 granted while the request log counts 3.
    EXPECT_EQ(server.model().refreshes_granted(), 2u);
    EXPECT_EQ(server.requests().count("POST", "/api/v1/auth/refresh"), 3u);
}

TEST_F(Tokens, KeepOldRotationLeavesTheOldRefreshTokenUsable) {
    // The settings are read, changed in one field and written back, so the others keep their
    // values. This has to happen before the first refresh, which would otherwise use up the old
    // token.
    auto settings = server.model().auth_settings();
    settings.refresh_rotation = RefreshRotation::keep_old;
    server.model().set_auth_settings(settings);

    const TokenPair first = refresh_ok(pair.refresh_token);
    // The same refresh token goes in a second time. Without keep_old this call is the 401 of the
    // test above.
    const TokenPair second = refresh_ok(pair.refresh_token);
    EXPECT_NE(second.access_token, first.access_token);
    // Only the newest access token of the session works.
    EXPECT_EQ(error_code_of(get_with_bearer(url(), profile_path, first.access_token)),
              "unauthorized");
    EXPECT_EQ(get_with_bearer(url(), profile_path, second.access_token).status, 200);
}

TEST_F(Tokens, ExpiringAccessTokensLeavesRefreshWorking) {
    // A second session of the same user shows that expiry by user reaches every access token of
    // that user, where expiry by token, tested next, reaches one.
    const TokenPair other_session = server.model().issue_tokens(user);
    server.model().expire_access_tokens(user);
    for (const auto& token : {pair.access_token, other_session.access_token}) {
        const auto reply = get_with_bearer(url(), profile_path, token);
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(error_code_of(reply), "unauthorized");
    }
    // The refresh token outlives the access token issued with it, which is how a client recovers
    // from the 401 above.
    const TokenPair renewed = refresh_ok(pair.refresh_token);
    EXPECT_EQ(get_with_bearer(url(), profile_path, renewed.access_token).status, 200);
}

TEST_F(Tokens, ExpiringOneAccessTokenSparesTheOthers) {
    const TokenPair other_session = server.model().issue_tokens(user);
    // This switch takes a token, not a user. The other session belongs to the same user and serves
    // as the control.
    server.model().expire_access_token(pair.access_token);
    EXPECT_EQ(get_with_bearer(url(), profile_path, pair.access_token).status, 401);
    EXPECT_EQ(get_with_bearer(url(), profile_path, other_session.access_token).status, 200);
}

TEST_F(Tokens, RevokedRefreshTokensAreUnauthorized) {
    server.model().revoke_refresh_tokens(user);
    const auto reply = post("/api/v1/auth/refresh", refresh_body(pair.refresh_token));
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(error_code_of(reply), "unauthorized");
    EXPECT_FALSE(text_of(body_object(reply), "message").empty());
    // A refused refresh must not raise the counter, so it stays at zero although a request was
    // made.
    EXPECT_EQ(server.model().refreshes_granted(), 0u);
    // The access token is a separate matter.
    EXPECT_EQ(get_with_bearer(url(), profile_path, pair.access_token).status, 200);
}

TEST_F(Tokens, BearerCheckRefusesEveryMissingOrBadToken) {
    struct Case {
        const char* name;
        Headers headers;
    };
    server.model().expire_access_token(server.model().issue_tokens(user).access_token);
    // Several cases carry the live access token of the fixture and spoil just the form around it:
    // another scheme, no blank, two blanks. They would pass if the check merely searched the
    // header for a known token. The refresh token case shows that the two kinds are not
    // interchangeable.
    const Case cases[] = {
        {"no header", {}},
        {"empty token", {{"Authorization", "Bearer "}}},
        {"scheme only", {{"Authorization", "Bearer"}}},
        {"another scheme", {{"Authorization", "Basic " + pair.access_token}}},
        {"unknown token", {{"Authorization", "Bearer at_bilinmeyen"}}},
        {"refresh token as access token", {{"Authorization", "Bearer " + pair.refresh_token}}},
        {"scheme glued to the token", {{"Authorization", "Bearer" + pair.access_token}}},
        {"two blanks before the token", {{"Authorization", "Bearer  " + pair.access_token}}},
    };
    for (const auto& c : cases) {
        // get_with_bearer takes just a token, so headers that are missing or malformed have to be
        // spelled out through probe.
        const auto reply =
            probe(url(), {.method = "GET", .target = profile_path, .headers = c.headers});
        EXPECT_EQ(reply.status, 401) << c.name;
        const auto object = body_object(reply);
        EXPECT_EQ(text_of(object, "code"), "unauthorized") << c.name;
        EXPECT_FALSE(text_of(object, "message").empty()) << c.name;
    }
    // Header name and scheme match without regard to case. The 200 also proves that the token used
    // in the refused cases was live, so their 401 came from the form of the header.
    const auto lower_scheme =
        probe(url(), {.method = "GET",
                      .target = profile_path,
                      .headers = {{"authorization", "bearer " + pair.access_token}}});
    EXPECT_EQ(lower_scheme.status, 200) << lower_scheme.body;
}

// The login has to succeed with the account made in SetUp, although the header carries a token
// that was never issued. A bearer check placed in front of the auth routes would turn this into a
// 401.
TEST_F(Tokens, AuthEndpointsNeedNoBearer) {
    // A stale Authorization header on an auth call changes nothing.
    const auto reply =
        probe(url(), {.method = "POST",
                      .target = "/api/v1/auth/login",
                      .body = R"({"email":"zeynep@ornek.com","password":"parola123"})",
                      .headers = {{"Authorization", "Bearer eski"}}});
    EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
}  // namespace pelmaris::testserver
