// Routing: which handler a path reaches, its decoded parameters, and the answers for paths and
// methods nobody serves.
#include "tests/testserver/router.h"

#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

HttpRequest request_for(std::string method, std::string path) {
    HttpRequest request;
    request.method = std::move(method);
    request.path = path;
    request.target = std::move(path);
    return request;
}

class RouterTable : public ::testing::Test {
  protected:
    void SetUp() override {
        auto echo = [](const char* name) {
            return [name](RouteContext& context) {
                std::string text = name;
                for (const auto& [key, value] : context.params) text += " " + key + "=" + value;
                return json_response(200, text);
            };
        };
        router.add("GET", "/api/v1/users/{uid}/profile", Access::open, echo("profile"));
        router.add("GET", "/api/v1/users/@me/channels", Access::open, echo("my channels"));
        router.add("GET", "/api/v1/users/{uid}/channels", Access::open, echo("channels"));
        router.add("PUT", "/api/v1/servers/{sid}/members/{uid}/roles/{rid}", Access::open,
                   echo("give role"));
        router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}/roles/{rid}", Access::open,
                   echo("take role"));
    }

    Model model;
    Router router;
};

TEST_F(RouterTable, PathsReachTheirHandlerWithDecodedParameters) {
    struct Case {
        const char* method;
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/users/42/profile", 200, "profile uid=42"},
        {"GET", "/api/v1/users/%34%32/profile", 200, "profile uid=42"},
        {"GET", "/api/v1/users/a%2Fb%3Fc/profile", 200, "profile uid=a/b?c"},
        {"GET", "/api/v1/users/@me/channels", 200, "my channels"},
        {"GET", "/api/v1/users/%40me/channels", 200, "my channels"},
        {"GET", "/api/v1/users/7/channels", 200, "channels uid=7"},
        {"PUT", "/api/v1/servers/1/members/2/roles/3", 200, "give role rid=3 sid=1 uid=2"},
        {"DELETE", "/api/v1/servers/1/members/2/roles/3", 200, "take role rid=3 sid=1 uid=2"},
        {"POST", "/api/v1/servers/1/members/2/roles/3", 405, ""},
        {"GET", "/api/v1/users/42/profile/", 404, ""},
        {"GET", "//api/v1/users/42/profile", 404, ""},
        {"GET", "/api/v1/users/%4/profile", 404, ""},
        {"GET", "/api/v1/users/42", 404, ""},
    };
    for (const auto& c : cases) {
        const auto response = router.dispatch(request_for(c.method, c.path), model);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (!c.body.empty()) {
            EXPECT_EQ(response.body, c.body) << c.path;
        }
    }
}

TEST_F(RouterTable, UnknownPathsAndMethodsAnswerInTheErrorShape) {
    const auto missing = router.dispatch(request_for("GET", "/nowhere"), model);
    EXPECT_EQ(missing.body, R"({"code":"not_found","message":"bulunamadi"})");
    const auto wrong_method =
        router.dispatch(request_for("PATCH", "/api/v1/users/1/profile"), model);
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_NE(wrong_method.body.find(R"("code":"method_not_allowed")"), std::string::npos);
}

TEST_F(RouterTable, BearerRoutesSeeTheCallerAndAtMeMeansThem) {
    const auto user = model.add_account({.email = "a@ornek.com", .password = "p", .handle = "aa"});
    const auto pair = model.issue_tokens(user);
    router.add("GET", "/api/v1/whoami/{uid}", Access::bearer, [](RouteContext& context) {
        return json_response(200, context.user_id + " " + context.user_param("uid"));
    });
    auto request = request_for("GET", "/api/v1/whoami/@me");
    request.headers = {{"Authorization", "Bearer " + pair.access_token}};
    EXPECT_EQ(router.dispatch(request, model).body, user + " " + user);
    request = request_for("GET", "/api/v1/whoami/9");
    request.headers = {{"Authorization", "Bearer " + pair.access_token}};
    EXPECT_EQ(router.dispatch(request, model).body, user + " 9");
    request.headers.clear();
    EXPECT_EQ(router.dispatch(request, model).status, 401);
}

using Profiles = ServerTest;

TEST_F(Profiles, AnyUsersProfileByIdAndUnknownIdsAreNotFound) {
    const auto me = add_user("mert");
    const auto other = server.model().add_account(
        {.email = "su@ornek.com", .password = "parola123", .handle = "su", .username = "Su"});
    const auto token = server.model().issue_tokens(me).access_token;

    const auto reply = get_with_bearer(url(), "/api/v1/users/" + other + "/profile", token);
    ASSERT_EQ(reply.status, 200);
    const auto object = body_object(reply);
    EXPECT_EQ(text_of(object, "id"), other);
    EXPECT_EQ(text_of(object, "username"), "Su");
    EXPECT_EQ(text_of(object, "handle"), "su");
    EXPECT_EQ(text_of(object, "created_at").size(), 20u);  // YYYY-MM-DDTHH:MM:SSZ
    EXPECT_FALSE(object.contains("avatar_hash"));

    const auto unknown = get_with_bearer(url(), "/api/v1/users/1/profile", token);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_code_of(unknown), "not_found");
}

}  // namespace
}  // namespace pelmaris::testserver
