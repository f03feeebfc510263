// A gateway connection that falls silent without a close or a reset (a lost route, a firewall
// that forgot the connection): the core notices it within a few heartbeat intervals and resumes,
// and a message sent into it ends on the server exactly once, or back with its sender, never both
// gone and unannounced.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/commands/messages.h"
#include "core/gateway/sent_messages.h"
#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using testserver::Silence;

constexpr auto kHeartbeat = std::chrono::milliseconds(1000);
// Well past the two intervals of silence the core allows, and a reconnection.
constexpr auto kNoticed = std::chrono::seconds(15);

class SilentConnectionTest : public ReconnectFixture {
  public:
    void log_in_with_a_channel() {
        // A message the server took while the stream was lost comes back with the history.
        load_history = true;
        server.gateway().set_heartbeat_interval(kHeartbeat);
        server_id = server.model().create_server(ali, "Bahce");
        login_and_wait();
        channel_id = state().active_channel_id;
        ASSERT_FALSE(channel_id.empty());
        stream = server.gateway().streams_of(ali).back();
        ASSERT_TRUE(eventually([&] { return server.gateway().live_connections(ali) == 1; }));
        ASSERT_TRUE(eventually([&] { return !server.gateway().subscriptions(stream).empty(); }));
    }

    std::size_t rows_with(const std::string& content) {
        const auto s = state();
        const auto list = s.message_cache.find(channel_id);
        if (list == s.message_cache.end()) return 0;
        std::size_t rows = 0;
        for (const auto& message : list->second) rows += message.content == content ? 1 : 0;
        return rows;
    }

    std::size_t on_server(const std::string& content) {
        std::size_t copies = 0;
        for (const auto& message : server.model().messages_in(channel_id))
            copies += message.content == content ? 1 : 0;
        return copies;
    }

    std::string server_id;
    std::string channel_id;
    std::string stream;
};

TEST_F(SilentConnectionTest, ASilentConnectionIsTakenAsLostAndItsStreamResumed) {
    log_in_with_a_channel();
    ASSERT_EQ(server.gateway().silence_user(ali, Silence::both_ways), 1u);

    // Nothing closes the socket: the core must give it up by itself.
    ASSERT_TRUE(eventually([&] { return !state().gateway_connected; }, kNoticed));
    ASSERT_TRUE(eventually([&] { return state().gateway_connected; }, kNoticed));
    EXPECT_EQ(state().resume_stream_id, stream);

    // An event sent on the new connection arrives: it is alive, not a leftover.
    server.gateway().emit_to_server(server_id, "channel_update",
                                    {{"id", channel_id}, {"name", "yeni-ad"}});
    EXPECT_TRUE(eventually([&] {
        const auto s = state();
        const auto found = s.channel_map.find(channel_id);
        return found != s.channel_map.end() && found->second.name == "yeni-ad";
    }));
}

struct SilentSendCase {
    std::string name;
    Silence silence;
    StreamOnReturn stream_on_return;
    // Whether the server took the message: it hears the client unless the path is silent both
    // ways.
    bool server_has_it;
};

TEST_F(SilentConnectionTest,
       AMessageSentIntoASilentConnectionIsOnTheServerOnceOrBackWithItsSender) {
    const std::vector<SilentSendCase> cases = {
        {"silent both ways, stream resumed", Silence::both_ways, StreamOnReturn::resumed, false},
        {"replies lost, stream resumed: the replay brings the echo", Silence::outgoing,
         StreamOnReturn::resumed, true},
        {"silent both ways, stream expired: the history lacks it", Silence::both_ways,
         StreamOnReturn::expired, false},
        {"replies lost, stream expired: the history holds it", Silence::outgoing,
         StreamOnReturn::expired, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in_with_a_channel();
        const std::string content = "yolda: " + c.name;
        ASSERT_EQ(server.gateway().silence_user(ali, c.silence), 1u);

        auto answer = start_call("send_message", {{"content", content}});
        if (c.server_has_it) {
            ASSERT_TRUE(eventually([&] { return on_server(content) == 1; }));
        }
        // No answer while nothing can be known.
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        if (c.stream_on_return == StreamOnReturn::expired) server.gateway().forget_stream(stream);

        ASSERT_EQ(answer.wait_for(kNoticed * 2), std::future_status::ready);
        const host::Answer reply = answer.get();
        const auto* raw = std::get_if<host::RawReply>(&reply);
        ASSERT_NE(raw, nullptr);
        const auto packet = shell::decode_core_packet(raw->bytes);
        ASSERT_TRUE(packet.ok());
        ASSERT_TRUE(eventually([&] { return state().gateway_connected; }, kNoticed));
        if (c.server_has_it) {
            EXPECT_EQ(packet->type, 4);
            EXPECT_TRUE(eventually([&] { return rows_with(content) == 1; }));
        } else {
            ASSERT_EQ(packet->type, 9);
            pelmaris::ErrorPacket error;
            ASSERT_TRUE(error.ParseFromString(packet->payload));
            EXPECT_EQ(error.message(), "mesaj gonderme cozulemedi: " + std::string(kMessageLost));
        }
        EXPECT_EQ(on_server(content), c.server_has_it ? 1u : 0u);
        EXPECT_EQ(rows_with(content), c.server_has_it ? 1u : 0u);
        EXPECT_EQ(app->gateway().sent_messages->waiting(), 0u);
        app->shutdown();
        app.reset();
    }
}

}  // namespace
}  // namespace pelmaris::commands
