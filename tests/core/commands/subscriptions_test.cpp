// The subscribe frames of one gateway connection, counted per server: a new stream subscribes
// each of my servers twice (during the handshake and right after it), a resumed stream keeps its
// subscriptions and sends none, and a server joined while no connection was live is subscribed
// once more on the connection that follows.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers

class SubscriptionsTest : public ReconnectFixture {
  public:
    void SetUp() override {
        ReconnectFixture::SetUp();
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
        for (const char* name : {"Bahce", "Orman"}) {
            const auto id = server.model().create_server(veli, name);
            server.model().add_invite(id, name);
            ASSERT_TRUE(server.model().join_invite(ali, name).ok());
            mine.push_back(id);
        }
        room = server.model().add_channel(mine[0], "ses", "voice");
        kent = server.model().create_server(veli, "Kent");
        server.model().add_invite(kent, "KENT");
    }

    // Subscribe frames per server on ali's connections newer than `after`, once the server has
    // read every frame the live connection has sent so far: a voice join written after them
    // on the same connection has arrived.
    std::map<std::string, int> subscribes_since(std::uint64_t after) {
        const auto joins = server.gateway().frames("voice_state_update").size();
        EXPECT_EQ(envelope_of("select_channel", {{"channelId", room}}).type, 10);
        EXPECT_TRUE(eventually(
            [&] { return server.gateway().frames("voice_state_update").size() > joins; }));
        std::map<std::string, int> counts;
        for (const auto& frame : server.gateway().frames("subscribe")) {
            if (frame.user_id != ali || frame.connection <= after) continue;
            const auto* fields = frame.d.if_object();
            const auto* id = fields ? fields->if_contains("server_id") : nullptr;
            counts[id && id->is_string() ? std::string(id->get_string()) : "?"] += 1;
        }
        return counts;
    }

    std::map<std::string, int> each_of_mine(int count) {
        std::map<std::string, int> counts;
        if (count == 0) return counts;
        for (const auto& id : mine) counts[id] = count;
        return counts;
    }

    std::string veli;
    std::vector<std::string> mine;
    std::string kent;
    std::string room;
};

TEST_F(SubscriptionsTest, ALoginSubscribesEachServerTwice) {
    login_and_wait();
    EXPECT_EQ(subscribes_since(0), each_of_mine(2));
}

TEST_F(SubscriptionsTest, AReconnectionSubscribesAsItsStreamAsks) {
    const struct {
        StreamOnReturn stream;
        int each;
    } cases[] = {{StreamOnReturn::resumed, 0}, {StreamOnReturn::expired, 2}};
    login_and_wait();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream == StreamOnReturn::resumed ? "resumed" : "expired");
        const auto before = newest_connection();
        reconnect(c.stream);
        EXPECT_EQ(subscribes_since(before), each_of_mine(c.each));
    }
}

TEST_F(SubscriptionsTest, AServerJoinedWhileNoConnectionWasLiveIsSubscribedOnceMore) {
    login_and_wait();
    const auto before = newest_connection();
    // Joined after the session start has taken the lost connection out, before it has a new one.
    reconnect(StreamOnReturn::resumed, [&] {
        EXPECT_EQ(
            envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "KENT"}}).type, 6);
    });
    EXPECT_TRUE(eventually([&] { return subscribed(kent); }));
    std::map<std::string, int> expected{{kent, 1}};
    EXPECT_EQ(subscribes_since(before), expected);
}

}  // namespace
}  // namespace pelmaris::commands
