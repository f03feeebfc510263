// send_message through the assembled core against the test chat server: the one frame on the live
// gateway connection, the type-4 acknowledgement, the message shown only when the server's echo
// comes back, the length rule counted in characters, and each local failure as a code-1 packet.
#include "core/commands/messages.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/gateway/sent_messages.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;

// Recorded frames are picked out by this type, so whatever else the connection carries does not
// upset the counts.
constexpr const char* kFrame = "message_create_send";

// Logging in is left to the tests, not done in a SetUp, because one of them needs a started core
// that has no session.
class SendMessageTest : public CoreAppFixture {
  public:
    // Logged in, with the server's "genel" channel on display.
    void log_in_with_a_channel() {
        // The server has to exist before the login, since it is the login that makes its channel
        // the active one, and a send without an active channel is refused.
        server_id = server.model().create_server(ali, "Bahce");
        start_app();
        ASSERT_EQ(login().type, 17);
        channel_id = state().active_channel_id;
        ASSERT_FALSE(channel_id.empty());
        // The login's answer does not prove that the channel is subscribed yet, so nothing is sent
        // until the server holds a subscription. back() takes the last stream listed, since the
        // failure test logs in several times against one server.
        ASSERT_TRUE(eventually([&] {
            return !server.gateway().subscriptions(server.gateway().streams_of(ali).back()).empty();
        }));
    }

    Envelope send(const std::string& content) {
        return envelope_of("send_message", {{"content", content}});
    }

    bool cached(const std::string& content) {
        // One snapshot serves both the lookup and the walk, so the iterator stays valid while the
        // core goes on changing the live state.
        const AppState s = state();
        const auto list = s.message_cache.find(channel_id);
        if (list == s.message_cache.end()) return false;
        for (const auto& message : list->second) {
            if (message.content == content) return true;
        }
        return false;
    }

    std::string server_id;
    std::string channel_id;
};

TEST_F(SendMessageTest, OneFrameGoesOutAndTheEchoShowsTheMessage) {
    log_in_with_a_channel();
    // Taken before the send, so that this and the clock reading after it enclose the time held in
    // the nonce.
    const auto before = static_cast<std::uint64_t>(base::now_ms());

    const Envelope reply = send("merhaba  dunya ");

    EXPECT_EQ(reply.type, 4);
    EXPECT_TRUE(reply.payload.empty());
    ASSERT_TRUE(server.gateway().wait_for_frames(kFrame, 1, 10s));
    const auto frames = server.gateway().frames(kFrame);
    ASSERT_EQ(frames.size(), 1u);
    const auto& d = frames[0].d.as_object();
    // Together with the four lookups below, a size of 4 proves that there is no fifth member.
    EXPECT_EQ(d.size(), 4u);
    EXPECT_EQ(d.at("channel_id"), boost::json::value(channel_id));
    EXPECT_EQ(d.at("content"), boost::json::value("merhaba  dunya "));  // sent as typed
    EXPECT_EQ(d.at("is_encrypted"), boost::json::value(false));
    const std::string nonce(d.at("nonce").as_string());
    // rfind at position 0 is a prefix test. "core-" is five characters long, so "core-1234" would
    // leave "1234" for stoull.
    ASSERT_EQ(nonce.rfind("core-", 0), 0u) << nonce;
    const auto stamp = std::stoull(nonce.substr(5));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, static_cast<std::uint64_t>(base::now_ms()));
    // The answer waits for the server's message_create, so the message is shown by then.
    EXPECT_TRUE(cached("merhaba  dunya "));
    // Once the echo has answered the send, no entry may be left waiting for one.
    EXPECT_EQ(app->gateway().sent_messages->waiting(), 0u);
    ASSERT_EQ(server.model().messages_in(channel_id).size(), 1u);
}

TEST_F(SendMessageTest, TheLimitCountsCharactersNotBytes) {
    struct Case {
        std::string name;
        std::string content;
        bool sent;
    };
    std::string emoji_2000;
    // A turn adds one character but four bytes: 2000 characters take 8000 bytes, which a limit
    // counted in bytes would refuse.
    for (int i = 0; i < 2000; ++i) emoji_2000 += "\xF0\x9F\x98\x80";  // U+1F600, four bytes
    // Two texts sit at the limit and two just above it. In the last one the accented letter is one
    // character of two bytes, giving 2001 characters in 2002 bytes.
    const std::vector<Case> cases = {
        {"exactly 2000 characters", std::string(2000, 'a'), true},
        {"2000 four-byte characters", emoji_2000, true},
        {"2001 characters", std::string(2001, 'a'), false},
        {"2001 with one accented letter", std::string(2000, 'a') + "\xC3\xA7", false},
    };
    log_in_with_a_channel();
    // Running total of accepted sends. The recorded frames are not cleared between cases, so the
    // second case waits for a second frame and reads it with back().
    std::size_t frames = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Envelope reply = send(c.content);
        if (c.sent) {
            EXPECT_EQ(reply.type, 4);
            ++frames;
            ASSERT_TRUE(server.gateway().wait_for_frames(kFrame, frames, 10s));
            EXPECT_EQ(server.gateway().frames(kFrame).back().d.at("content"),
                      boost::json::value(c.content));
        } else {
            const auto error = error_of(reply);
            EXPECT_EQ(error.code(), 1u);
            EXPECT_EQ(error.message(),
                      "mesaj gonderme cozulemedi: mesaj en fazla 2000 karakter olabilir");
            EXPECT_EQ(error.sourcetype(), 4u);
            EXPECT_EQ(error.servercode(), "");
        }
    }
    // Two cases were sent and two refused, so the total must still be 2: a refused text leaves no
    // frame.
    EXPECT_EQ(server.gateway().frames(kFrame).size(), frames);
}

// The core does not refuse an empty text; the server does, naming the message's nonce: the
// sender is told, and the error event shows as the warning too.
TEST_F(SendMessageTest, AnEmptyTextIsSentAndTheServersRefusalIsTheAnswer) {
    log_in_with_a_channel();

    // The message has three parts: the command's prefix, the note that the server refused, and the
    // server's own error code.
    const auto error = error_of(send(""));
    EXPECT_EQ(error.message(),
              "mesaj gonderme cozulemedi: sunucu mesaji kabul etmedi: invalid_message");

    ASSERT_TRUE(server.gateway().wait_for_frames(kFrame, 1, 10s));
    EXPECT_EQ(server.gateway().frames(kFrame)[0].d.at("content"), boost::json::value(""));
    // Polled, because the command's answer does not promise that the warning is in the state
    // already.
    ASSERT_TRUE(eventually([&] { return state().last_warning.has_value(); }));
    EXPECT_EQ(state().last_warning->code, "invalid_message");
    EXPECT_TRUE(server.model().messages_in(channel_id).empty());
}

struct FailureCase {
    std::string name;
    std::function<void(SendMessageTest&)> arrange;
    std::string content;
    std::string text;
};

TEST_F(SendMessageTest, EachLocalFailureIsACodeOnePacketAndChangesNothing) {
    // The first case breaks two rules at once and so fixes their order: the missing channel is
    // reported, not the 2001 characters.
    const std::vector<FailureCase> cases = {
        {"no active channel, and too long: the channel is named",
         [](SendMessageTest& t) { t.edit([](AppState& s) { s.active_channel_id.clear(); }); },
         std::string(2001, 'x'), "aktif kanal yok \u2014 once sunucuya baglan"},
        {"gateway lock poisoned", [](SendMessageTest& t) { t.app->gateway().live_conn.poison(); },
         "selam", "gateway kilidi zehirlendi"},
        {"state lock poisoned", [](SendMessageTest& t) { t.app->state().poison(); }, "selam",
         "state kilidi zehirlendi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in_with_a_channel();
        server.gateway().clear_frames();
        c.arrange(*this);
        // With the state lock poisoned this read fails too; the comparison further down is then
        // skipped, having nothing to compare with.
        const auto cache_before =
            app->state().read([](const AppState& s) { return s.message_cache; });

        const auto error = error_of(send(c.content));

        EXPECT_EQ(error.code(), 1u);
        EXPECT_EQ(error.message(), "mesaj gonderme cozulemedi: " + c.text);
        EXPECT_EQ(error.sourcetype(), 4u);
        EXPECT_EQ(error.servercode(), "");
        EXPECT_TRUE(server.gateway().frames(kFrame).empty());
        if (cache_before.ok()) {
            EXPECT_EQ(state().message_cache, *cache_before);
        }
        // Nothing here undoes a poisoning, so the core is stopped and dropped and the next case
        // logs in with a new one. The chat server is kept.
        app->shutdown();
        app.reset();
    }
}

TEST_F(SendMessageTest, WithoutLoginThereIsNoConnection) {
    start_app();
    // Set by hand so that a missing channel is not what gets reported.
    edit([](AppState& s) { s.active_channel_id = "42"; });

    const auto error = error_of(send("selam"));

    EXPECT_EQ(error.message(), "mesaj gonderme cozulemedi: gateway baglantisi yok");
    EXPECT_TRUE(server.gateway().frames().empty());
}

// A socket that refuses every write.
class BrokenWriter final : public gateway::FrameWriter {
  public:
    boost::asio::awaitable<base::Result<void, std::string>> write_text(std::string) override {
        co_return base::err(std::string("Broken pipe"));
    }
    boost::asio::awaitable<void> close() override { co_return; }
};

// No server or fixture is used: the command runs directly on a bare state and on a connection that
// owns the failing writer.
TEST(SendMessageFrame, AFrameThatCannotBeWrittenFailsWithTheSocketsError) {
    shell::SharedAppState state;
    ASSERT_TRUE(state.write([](AppState& s) { s.active_channel_id = "7"; }).ok());
    gateway::GatewayState gw;
    ASSERT_TRUE(
        gateway::store_live_conn(gw, gateway::make_gateway_conn(std::make_unique<BrokenWriter>()))
            .ok());

    const auto sent = base::block_on(send_message(state, gw, "selam"));

    ASSERT_FALSE(sent.ok());
    const auto error = shell::decode_core_packet(send_message_answer(sent));
    ASSERT_TRUE(error.ok());
    pelmaris::ErrorPacket packet;
    ASSERT_TRUE(packet.ParseFromString(error->payload));
    // 9 marks the packet as an error; the 4 checked below is the type a successful send answers
    // with.
    EXPECT_EQ(error->type, 9);
    EXPECT_EQ(packet.code(), 1u);
    EXPECT_EQ(packet.message(), "mesaj gonderme cozulemedi: cerceve gonderilemedi: Broken pipe");
    EXPECT_EQ(packet.sourcetype(), 4u);
    // The connection is left for the reader and the reconnect loop to deal with.
    EXPECT_TRUE(gw.live_conn.read([](const auto& conn) { return conn.has_value(); }).value());
}

TEST(MessageFrameData, HoldsExactlyTheFourMembers) {
    // Comparing text instead of values fixes the order of the members too, and the quote in the
    // content shows that it is escaped on serializing.
    const auto data = message_frame_data("7", "a\"b", "core-1234");
    EXPECT_EQ(boost::json::serialize(data),
              R"({"channel_id":"7","content":"a\"b","is_encrypted":false,"nonce":"core-1234"})");
}

}  // namespace
}  // namespace pelmaris::commands
