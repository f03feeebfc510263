// The control surface (--control): its routes act through the same objects the in-process tests
// use, stand beside the chat server's faults and log, and refuse what they cannot act on.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/core/testserver/server_fixture.h"
#include "tests/core/testserver/ws_client.h"

namespace pelmaris::testserver {
namespace {

using namespace std::chrono_literals;

// Runs a server with the control surface open. Tests set up users through the model, act through
// control requests and check the result on the model, the gateway or the faults, so both ways must
// reach the same objects.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    std::string url() const { return server.base_url(); }

    std::string add_user(const std::string& handle) {
        return server.model().add_account(
            {.email = handle + "@ornek.com", .password = "parola123", .handle = handle});
    }
    // Issued by the model without a login request, so it adds nothing to the server's request log.
    std::string token_of(const std::string& user) {
        return server.model().issue_tokens(user).access_token;
    }

    // A control request; the path is relative to the control surface.
    ProbeReply control(const std::string& action, const std::string& body = "") {
        // The control address is the base address followed by a secret path. Cutting off the base
        // leaves the path, as the probe takes the two apart.
        const std::string prefix = server.control_url().substr(url().size());
        // The body decides the method: an empty one sends GET, any other sends POST.
        if (body.empty()) return probe(url(), {.method = "GET", .target = prefix + "/" + action});
        return post_json(url(), prefix + "/" + action, body);
    }

    TestServer server{Options{.control = true}};
};

TEST(ControlSurface, IsClosedUnlessAsked) {
    // Not started: the address is empty simply because the option is off.
    TestServer plain;
    EXPECT_EQ(plain.control_url(), "");
    TestServer controlled(Options{.control = true});
    controlled.start();
    const std::string url = controlled.control_url();
    ASSERT_TRUE(url.starts_with(controlled.base_url() + "/control/")) << url;
    // The last part of the address is a token of 48 characters, different from the short guess
    // tried below.
    EXPECT_EQ(url.size(), controlled.base_url().size() + std::string("/control/").size() + 48);
    // A guess at the token is the chat server's 404, not the control surface.
    EXPECT_EQ(probe(controlled.base_url(), {.target = "/control/00/state"}).status, 404);
    controlled.stop();
}

TEST_F(ControlTest, NoFaultActsOnItAndTheLogDoesNotShowIt) {
    // Matches every path, so a control request that went through the faults would get the 500
    // instead of its state.
    server.faults().script({.path = "*"}, Fault::reply(500, "{}"));
    const auto state = control("state");
    ASSERT_EQ(state.status, 200) << state.body;
    EXPECT_EQ(state.body, R"({"held":0,"live":0,"voice":""})");
    EXPECT_TRUE(server.requests().all().empty());
}

TEST_F(ControlTest, HoldsOneRequestUntilReleased) {
    const std::string user = add_user("ali");
    const std::string token = token_of(user);
    // Without a times field the hold catches a single request.
    const auto hold = control("hold", R"({"path":"/api/v1/users/@me/friends"})");
    ASSERT_EQ(hold.status, 200) << hold.body;
    const auto id = body_object(hold).at("id").to_number<std::uint64_t>();

    // Runs on its own thread because the call does not return until the request is released.
    auto held = std::async(std::launch::async, [&] {
        return get_with_bearer(url(), "/api/v1/users/@me/friends", token);
    });
    // Waits until the request has really arrived; otherwise the checks below could run before it
    // and prove nothing.
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    EXPECT_EQ(body_object(control("state")).at("held").to_number<std::uint64_t>(), 1u);
    EXPECT_EQ(held.wait_for(100ms), std::future_status::timeout);

    ASSERT_EQ(control("release", "{\"id\":" + std::to_string(id) + "}").status, 200);
    EXPECT_EQ(held.get().status, 200);
    // One request only: the next passes at once.
    EXPECT_EQ(get_with_bearer(url(), "/api/v1/users/@me/friends", token).status, 200);
}

TEST_F(ControlTest, HoldsEveryMatchingRequestUntilReleasedWithTimesZero) {
    const std::string owner = add_user("ali");
    const std::string token = token_of(owner);
    const std::string first = server.model().create_server(owner, "Bir");
    const std::string second = server.model().create_server(owner, "Iki");
    // The star stands for the server's id, so one rule covers the member lists of both servers but
    // not their roles. Zero for times means without a limit.
    const auto hold =
        control("hold", R"({"method":"GET","path":"/api/v1/servers/*/members","times":0})");
    ASSERT_EQ(hold.status, 200) << hold.body;
    const auto id = body_object(hold).at("id").to_number<std::uint64_t>();

    std::vector<std::future<ProbeReply>> held;
    for (const auto& sid : {first, second, first}) {
        // The id is captured by value, because the thread may still use it after the loop has
        // moved on; the token outlives all the threads and can be a reference.
        held.push_back(std::async(std::launch::async, [&, sid] {
            return get_with_bearer(url(), "/api/v1/servers/" + sid + "/members", token);
        }));
    }
    ASSERT_TRUE(server.faults().wait_held(3, 10s));
    // Other lists of the same servers pass.
    EXPECT_EQ(get_with_bearer(url(), "/api/v1/servers/" + first + "/roles", token).status, 200);

    const auto released = control("release", "{\"id\":" + std::to_string(id) + "}");
    ASSERT_EQ(released.status, 200);
    // Counts requests and not servers: the first server was asked twice and the second once.
    EXPECT_EQ(released.body, R"({"hits":3})");
    for (auto& reply : held) EXPECT_EQ(reply.get().status, 200);
    // Releasing also ends the rule, so later requests are no longer held.
    EXPECT_EQ(get_with_bearer(url(), "/api/v1/servers/" + first + "/members", token).status, 200);
}

TEST_F(ControlTest, ForgetsTheUsersStreamsSoTheNextResumeStartsAfresh) {
    const std::string user = add_user("ali");
    const std::string token = token_of(user);
    std::string stream;
    {
        WsClient client;
        ASSERT_EQ(client.connect(url(), "/api/v1/gateway?token=" + token), 101);
        const auto ready = client.read_op("ready");
        ASSERT_TRUE(ready);
        stream = text_of(ready->d.as_object(), "stream_id");
        // Cuts the connection but keeps the stream, which is what a client would normally resume.
        // The wait for zero connections makes sure that it is idle before it is forgotten.
        server.gateway().drop_user(user, DropStyle::reset);
        ASSERT_TRUE(server.gateway().wait_for_connections(0, 5s));
    }
    const auto forgotten = control("forget", R"({"user_id":")" + user + R"("})");
    ASSERT_EQ(forgotten.status, 200) << forgotten.body;
    EXPECT_EQ(forgotten.body, R"({"forgotten":1})");
    EXPECT_TRUE(server.gateway().streams_of(user).empty());

    WsClient back;
    // The upgrade still succeeds with 101 although the stream is unknown; the refusal comes as a
    // frame, followed by a fresh ready on the same connection.
    ASSERT_EQ(
        back.connect(url(), "/api/v1/gateway?token=" + token + "&stream=" + stream + "&seq=0"),
        101);
    EXPECT_TRUE(back.read_op("invalid_stream"));
    const auto ready = back.read();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->op, "ready");
    EXPECT_NE(text_of(ready->d.as_object(), "stream_id"), stream);
}

TEST_F(ControlTest, SendsAFrameAsTheUserAndEmitsWithoutTheModel) {
    const std::string owner = add_user("ali");
    const std::string server_id = server.model().create_server(owner, "Golet");
    const std::string room_id = server.model().add_channel(server_id, "oda", "voice");

    // Acts as the token's user without a socket, yet goes through the model: the room is set there
    // and the state route reports it.
    const auto sent = control("send", R"({"token":")" + token_of(owner) +
                                          R"(","op":"voice_state_update","d":{"channel_id":")" +
                                          room_id + R"("}})");
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(server.model().voice_room_of(owner), room_id);
    EXPECT_EQ(body_object(control("state?user_id=" + owner)).at("voice").as_string(), room_id);

    // An event nobody hears (no stream subscribes) changes nothing on the server.
    const auto emitted = control(
        "emit", R"({"server_id":")" + server_id + R"(","op":"voice_state","d":{"left":true}})");
    ASSERT_EQ(emitted.status, 200) << emitted.body;
    EXPECT_EQ(emitted.body, R"({"reached":0})");
    // The event said that the user left, but an emit goes only to listeners, so the model still
    // has the user in the room.
    EXPECT_EQ(server.model().voice_room_of(owner), room_id);
    // The user never opened a gateway connection. Dropping none is a success with a count of 0,
    // unlike an unknown user, which is refused.
    EXPECT_EQ(control("drop", R"({"user_id":")" + owner + R"("})").body, R"({"dropped":0})");
}

TEST_F(ControlTest, RefusesWhatItCannotActOn) {
    const std::string user = add_user("ali");
    struct Case {
        const char* action;
        std::string body;
        int status;
    };
    // Rows that use the real user are wrong in one other point, such as the style or the missing
    // token. The last row gets 405 because its body turns the request into a POST, while an action
    // that does not exist is a 404.
    const Case cases[] = {
        {"drop", R"({"user_id":"yok"})", 400},
        {"drop", R"({"user_id":")" + user + R"(","style":"yavas"})", 400},
        {"send", R"({"token":"yanlis","op":"voice_state_update"})", 400},
        {"send", R"({"user_id":")" + user + R"("})", 400},
        {"emit", R"({"op":"x"})", 400},
        {"hold", R"({"path":""})", 400},
        {"hold", R"({"path":"/x","times":-1})", 400},
        {"hold", R"({"path":"/x","times":"hep"})", 400},
        {"forget", R"({"user_id":"yok"})", 400},
        {"release", R"({"id":"bir"})", 400},
        {"release", "[1]", 400},
        {"bilinmeyen", "{}", 404},
        {"state", "{}", 405},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(control(c.action, c.body).status, c.status) << c.action << " " << c.body;
    }
}

}  // namespace
}  // namespace pelmaris::testserver
