// A command made while a reconnection's session start is under way. The start renews the token
// pair first, which retires the token the session's commands send; a command must not wait for
// the rest of the start (a gateway handshake that stalls, for one) to be answered.
#include <gtest/gtest.h>

#include <string>

#include "core/shell/server_lists.h"
#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using testserver::DropStyle;
using testserver::Fault;

constexpr const char* kGatewayPath = "/api/v1/gateway";

class CommandsWhileReconnectingTest : public ReconnectFixture {
  public:
    void SetUp() override {
        ReconnectFixture::SetUp();
        veli = add_person("veli", "Veli");
        (void)server.model().create_server(veli, "Bahce");
        orman = server.model().create_server(veli, "Orman");
        server.model().add_invite(orman, "ORMAN");
    }

    std::string veli;
    std::string orman;
};

TEST_F(CommandsWhileReconnectingTest, AJoinWhileTheHandshakeStallsIsAnsweredWithTheRenewedToken) {
    login_and_wait();
    const auto refreshes = server.model().refreshes_granted();
    const auto handshake =
        server.faults().script({.method = "GET", .path = kGatewayPath}, Fault::hold(), 1);
    server.gateway().drop_user(ali, DropStyle::reset);
    ASSERT_TRUE(eventually([&] { return server.faults().hits(handshake) == 1; }));
    // The start has renewed its pair, so the token the core held before is no longer valid.
    ASSERT_GT(server.model().refreshes_granted(), refreshes);

    EXPECT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ORMAN"}}).type,
              6);
    // Answered while the handshake was still held: the start had not ended.
    EXPECT_EQ(server.faults().held_now(), 1u);
    EXPECT_FALSE(state().gateway_connected);
    EXPECT_TRUE(shell::is_my_server(state(), orman));

    server.faults().release(handshake);
    ASSERT_TRUE(eventually([&] { return state().gateway_connected; }));
    EXPECT_TRUE(shell::is_my_server(state(), orman));
}

}  // namespace
}  // namespace pelmaris::commands
