// The request log: what tests read to check what the client sent.
#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

using namespace std::chrono_literals;
using RequestLogTest = ServerTest;

TEST_F(RequestLogTest, KeepsMethodRawPathQueryHeadersAndBodyInOrder) {
    const auto token = server.model().issue_tokens(add_user("ipek")).access_token;
    probe(url(), {.method = "DELETE",
                  .target = "/api/v1/users/%40me?sebep=a%20b&bos",
                  .body = R"({"password":"x"})",
                  .headers = {{"Authorization", "Bearer " + token},
                              {"Content-Type", "application/json"}}});
    post("/api/v1/auth/refresh", R"({"refresh_token":"yok"})");

    const auto entries = server.requests().all();
    ASSERT_EQ(entries.size(), 2u);
    const auto& first = entries[0];
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.method(), "DELETE");
    EXPECT_EQ(first.path(), "/api/v1/users/%40me");
    EXPECT_EQ(first.request.query, "sebep=a%20b&bos");
    EXPECT_EQ(first.request.query_param("sebep"), "a b");
    EXPECT_EQ(first.request.query_param("bos"), "");
    EXPECT_EQ(first.request.query_param("yok"), std::nullopt);
    EXPECT_EQ(first.body(), R"({"password":"x"})");
    EXPECT_TRUE(first.has_authorization());
    EXPECT_EQ(first.bearer_token(), token);
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_FALSE(first.fault.has_value());

    const auto& second = entries[1];
    EXPECT_EQ(second.index, 1u);
    EXPECT_FALSE(second.has_authorization());
    EXPECT_EQ(second.bearer_token(), std::nullopt);
    EXPECT_EQ(server.requests().count("POST", "/api/v1/auth/refresh"), 1u);
    EXPECT_EQ(server.requests().count("", "/api/v1/auth/refresh"), 1u);
    EXPECT_EQ(server.requests().count("GET", "/api/v1/auth/refresh"), 0u);
}

TEST_F(RequestLogTest, MarksFaultedRequestsAndClears) {
    const FaultId id = server.faults().script({.path = "/x"}, Fault::reply(500, "{}"), 1);
    probe(url(), {.method = "GET", .target = "/x"});
    probe(url(), {.method = "GET", .target = "/x"});
    auto entries = server.requests().matching("GET", "/x");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].fault, id);
    EXPECT_FALSE(entries[1].fault.has_value());

    server.requests().clear();
    EXPECT_EQ(server.requests().size(), 0u);
    probe(url(), {.method = "GET", .target = "/y"});
    // Indices keep counting after a clear, so an old index never names a new request.
    EXPECT_EQ(server.requests().all().at(0).index, 2u);
}

TEST_F(RequestLogTest, WaitForGivesUpWhenNothingComes) {
    EXPECT_FALSE(server.requests().wait_for("GET", "/never", 1, 50ms));
    probe(url(), {.method = "GET", .target = "/once"});
    EXPECT_TRUE(server.requests().wait_for("GET", "/once", 1, 50ms));
    EXPECT_TRUE(server.requests().wait_for(
        1, 50ms, [](const LoggedRequest& entry) { return entry.method() == "GET"; }));
}

}  // namespace
}  // namespace pelmaris::testserver
