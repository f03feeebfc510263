// The gateway client against a stub WebSocket server on 127.0.0.1: the URL, the handshake
// (hello, ready or resumed, frames before them dropped, subscribe frames), its failures and
// time-outs with no token in any text, the reader applying events in order and relaying WebRTC
// signals, and the heartbeat.
#include "core/gateway/ws_client.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/base/timeout.h"
#include "core/gateway/handshake.h"
#include "core/gateway/heartbeat_interval.h"
#include "core/server/http_settings.h"
#include "core/server/message_retention.h"
#include "core/server/rest_error.h"
#include "tests/core/gateway/stub_gateway.h"
#include "tests/core/platform/refused_port.h"

namespace pelmaris::gateway {
namespace {

namespace json = base::json;
using namespace std::chrono_literals;
using testing::StubGateway;
using testing::StubOptions;

// Characters that would change the URL's meaning if they went in unescaped.
constexpr const char* kToken = "s3cr3t&stream=x#frag tok";
// The &, = and # become %26, %3D and %23, and the space becomes %20 and not a plus sign. Left as
// they are, the & would start a second parameter and the # would end the query.
constexpr const char* kEncodedToken = "s3cr3t%26stream%3Dx%23frag%20tok";

// 64 lower-case hex digits, the form the client accepts as an icon hash. The ready test sets it
// against one in capitals and one that is a digit short.
const std::string kHash(64, 'a');

// Stands in for the interface's end of the channel and keeps the packets in the order they were
// sent. The reader sends from the runtime's threads while the test looks from its own, hence the
// lock.
class CapturingChannel : public host::Channel {
  public:
    bool send(host::Bytes bytes) override {
        std::lock_guard guard(mutex_);
        packets_.push_back(std::move(bytes));
        return true;
    }
    std::uint64_t id() const override { return 1; }
    // Decodes at the time of the call and returns copies, so the test can go through them without
    // holding the lock.
    std::vector<shell::CorePacket> packets() {
        std::lock_guard guard(mutex_);
        std::vector<shell::CorePacket> decoded;
        for (const auto& bytes : packets_) decoded.push_back(*shell::decode_core_packet(bytes));
        return decoded;
    }

  private:
    std::mutex mutex_;
    std::vector<host::Bytes> packets_;
};

// Shortens the handshake's silence limit for the test and restores the settings after.
class ShortTimeouts {
  public:
    // The HTTP settings are shared by the whole process, so the old ones are saved before the
    // change. Fields other than the two set here keep their values.
    explicit ShortTimeouts(std::chrono::milliseconds idle)
        : saved_(server::http_client_settings()) {
        auto settings = saved_;
        settings.idle_timeout = idle;
        settings.connect_timeout = 2s;
        server::set_http_client_settings(settings);
    }
    // A destructor also runs when an ASSERT leaves the test early, so the short limits can't leak
    // into the tests that follow.
    ~ShortTimeouts() { server::set_http_client_settings(saved_); }

  private:
    server::HttpClientSettings saved_;
};

class GatewayClientTest : public ::testing::Test {
  protected:
    GatewayClientTest() {
        (void)sink.write([&](shell::StateSinkSlot& slot) { slot.ui_channel = channel; });
    }

    // The reader gets bare pointers to the fixture's state and sink, and a callback that uses the
    // fixture itself, so no session may go on running after the fixture is gone.
    GatewaySessionParams params(const std::string& base_url,
                                std::optional<ResumeParams> resume = std::nullopt) {
        GatewaySessionParams p;
        p.base_url = base_url;
        p.token = kToken;
        p.resume = std::move(resume);
        p.executor = runtime.executor();
        p.reader.state = &state;
        p.reader.sink = &sink;
        // Collects the work the reader hands over without doing it. The callback can run on a
        // runtime thread, so the list is touched under its mutex.
        p.reader.start_cache_work = [this](EventEffects work) {
            std::lock_guard guard(cache_mutex);
            cache_work.push_back(std::move(work));
        };
        return p;
    }

    // Runs the asynchronous handshake on the runtime and holds the test thread until it has a
    // session or an error.
    base::Result<GatewaySession, server::RestError> connect(GatewaySessionParams p) {
        return base::block_on(runtime.executor(), gateway_connect_session(std::move(p)));
    }

    void close(const GatewaySession& session) {
        base::block_on(runtime.executor(), close_gateway(session.conn));
    }

    // Takes a copy of the whole state, so the checks see one moment and need no further access to
    // the shared one.
    shell::AppState read_state() {
        return *state.read([](const shell::AppState& s) { return s; });
    }

    shell::SharedAppState state;
    shell::StateSink sink;
    std::shared_ptr<CapturingChannel> channel = std::make_shared<CapturingChannel>();
    std::mutex cache_mutex;
    std::vector<EventEffects> cache_work;
    // Declared last and so destroyed first: the threads that may still use the state, the sink or
    // the list of work go before those do.
    base::Runtime runtime{2};
};

// The error's own text, without the prefix the interface adds.
std::string raw_text(const server::RestError& error) {
    // Two kinds of error carry a text of their own; for the others the debug form is used, so a
    // failed check still has something to print.
    if (const auto* local = std::get_if<server::Yerel>(&error)) return local->text;
    if (const auto* unreachable = std::get_if<server::Ulasilamadi>(&error)) {
        return unreachable->detail;
    }
    return server::rest_error_debug(error);
}

// Joins both texts that can be made from an error, so one search for the token covers the two of
// them.
std::string error_text(const server::RestError& error) {
    return server::rest_error_detail(error) + " | " + server::rest_error_message(error);
}

// Counts exact matches, and asks for a minimum because the heartbeat goes on and more pings may
// have arrived by the time of the check.
bool count_at_least(const std::vector<std::string>& texts, const std::string& text, size_t n) {
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text)) >= n;
}

const std::string kPing = R"({"op":"ping"})";

TEST(GatewayUrl, SchemesQueryAndEscaping) {
    struct Case {
        std::string base;
        std::optional<ResumeParams> resume;
        std::string expected;
    };
    // The scheme follows the base address, https to wss and http to ws, and the port stays. In the
    // resume case the stream id st/1&x becomes st%2F1%26x, slash included, and the sequence number
    // goes in as plain digits.
    const std::vector<Case> cases = {
        {"https://chat.ornek.com:8443", std::nullopt,
         std::string("wss://chat.ornek.com:8443/api/v1/gateway?token=") + kEncodedToken},
        {"http://127.0.0.1:9000", std::nullopt,
         std::string("ws://127.0.0.1:9000/api/v1/gateway?token=") + kEncodedToken},
        {"http://127.0.0.1:9000", ResumeParams{"st/1&x", 41},
         std::string("ws://127.0.0.1:9000/api/v1/gateway?token=") + kEncodedToken +
             "&stream=st%2F1%26x&seq=41"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gateway_url(c.base, kToken, c.resume), c.expected) << c.base;
    }
}

TEST(GatewayReadyFrame, ServersAndCounts) {
    // Six entries give four servers. The numeric id 2 and the bare "x" are skipped. A name that is
    // missing or isn't text becomes "sunucu", while an empty name is kept as it is.
    const auto servers = json::parse(R"([{"id":"1","name":"Bir"},{"id":2,"name":"sayi"},
        {"id":"7"},{"id":"8","name":""},"x",{"id":"9","name":5}])");
    const std::vector<ReadyServer> expected = {
        {"1", "Bir"}, {"7", "sunucu"}, {"8", ""}, {"9", "sunucu"}};
    EXPECT_EQ(read_ready_servers(servers), expected);
    EXPECT_TRUE(read_ready_servers(json::parse(R"({"id":"1"})")).empty());

    struct Case {
        const char* data;
        std::uint64_t expected;
    };
    // Zero is a valid count and comes back as 0, not as the fallback. A negative, a fraction, a
    // text, a missing key and data that isn't an object all give 25000. Turning 0 into the default
    // interval happens later, when the bounds are applied.
    for (const auto& c : std::vector<Case>{{R"({"heartbeat_interval_ms":15000})", 15000},
                                           {R"({"heartbeat_interval_ms":0})", 0},
                                           {R"({"heartbeat_interval_ms":-5})", 25000},
                                           {R"({"heartbeat_interval_ms":1.5})", 25000},
                                           {R"({"heartbeat_interval_ms":"9"})", 25000},
                                           {R"({})", 25000},
                                           {R"(7)", 25000}}) {
        const auto data = json::parse(c.data);
        EXPECT_EQ(read_count(&data, "heartbeat_interval_ms", 25000), c.expected) << c.data;
    }
    EXPECT_EQ(read_count(nullptr, "replayed", 0), 0u);
}

TEST_F(GatewayClientTest, ReadyAfterDroppedFramesSubscribesAndStartsHeartbeat) {
    (void)state.write([](shell::AppState& s) { s.last_seq = 99; });
    // The message comes before ready and with a sequence number, 100, that would move the counter
    // from 99 if it were applied. The unknown invalid_stream and the pong must not end the
    // handshake either.
    StubGateway stub(
        {.greeting = {
             R"({"op":"message_create","s":100,"d":{"id":"5","channel_id":"c1"}})",
             R"({"op":"hello","d":{"heartbeat_interval_ms":15000}})",
             R"({"op":"invalid_stream"})",
             R"({"op":"pong"})",
             R"({"op":"ready","d":{"user":{"id":"u1","username":"ali"},)"
             R"("stream_id":"st9","servers":[{"id":"1","name":"Bir","icon_hash":")" +
                 kHash + R"("},{"id":2},{"id":"7","icon_hash":")" + std::string(64, 'A') +
                 R"("},{"id":"8","icon_hash":")" + std::string(63, 'a') + R"("}]}})",
         }});
    auto session = connect(params(stub.base_url()));
    ASSERT_TRUE(session.ok()) << error_text(session.error());

    const auto* ready = std::get_if<ReadyOutcome>(&session->outcome);
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->my_user_id, "u1");
    EXPECT_EQ(ready->my_username, "ali");
    EXPECT_EQ(ready->stream_id, "st9");
    // The interval comes from hello, several frames earlier, and is reported together with what
    // ready brought.
    EXPECT_EQ(ready->heartbeat_interval_ms, 15000u);
    EXPECT_EQ(ready->servers,
              (std::vector<ReadyServer>{{"1", "Bir"}, {"7", "sunucu"}, {"8", "sunucu"}}));
    // Of three hashes just the first is kept: 64 capital letters and 63 lower-case ones are both
    // refused. Servers 7 and 8 stay in the list without an icon.
    EXPECT_EQ(ready->icon_hashes, (std::map<std::string, std::string>{{"1", kHash}}));

    // Subscribes in order, then the first ping comes at once.
    ASSERT_TRUE(stub.wait_for([](const auto& r) { return r.size() >= 4; }));
    const auto received = stub.received();
    // Compared as exact text, so the order of the keys, d before op, is part of what is checked.
    EXPECT_EQ(received[0], R"({"d":{"server_id":"1"},"op":"subscribe"})");
    EXPECT_EQ(received[1], R"({"d":{"server_id":"7"},"op":"subscribe"})");
    EXPECT_EQ(received[2], R"({"d":{"server_id":"8"},"op":"subscribe"})");
    EXPECT_EQ(received[3], kPing);

    // The event before ready was dropped, and the new stream starts counting from 0.
    const auto after = read_state();
    // Neither the 99 from before nor the 100 of the dropped message: a new stream numbers its
    // events afresh, so keeping the old count would make a later resume ask for the wrong place.
    EXPECT_EQ(after.last_seq, 0u);
    EXPECT_TRUE(after.message_cache.empty());

    // One upgrade and no more, so the dropped frames didn't make the client connect a second time.
    ASSERT_EQ(stub.targets().size(), 1u);
    EXPECT_EQ(stub.targets()[0], std::string("/api/v1/gateway?token=") + kEncodedToken);
    close(*session);
}

TEST_F(GatewayClientTest, ResumeAsksForStreamAndKeepsSequence) {
    (void)state.write([](shell::AppState& s) { s.last_seq = 41; });
    StubGateway stub({.greeting = {R"({"op":"hello"})", R"({"op":"resumed","d":{"replayed":3}})"}});
    auto session = connect(params(stub.base_url(), ResumeParams{"st9", 41}));
    ASSERT_TRUE(session.ok()) << error_text(session.error());
    // The resumed frame doesn't name the stream. The st9 comes from what the client asked for, and
    // the 3 from the frame.
    EXPECT_EQ(std::get<ResumedOutcome>(session->outcome), (ResumedOutcome{"st9", 3}));
    EXPECT_EQ(stub.targets().at(0),
              std::string("/api/v1/gateway?token=") + kEncodedToken + "&stream=st9&seq=41");
    // A resumed stream goes on counting where it stopped, in contrast to ready, which sets the
    // number to 0.
    EXPECT_EQ(read_state().last_seq, 41u);
    close(*session);

    // A resumed frame with no data is accepted too: the replayed count falls back to 0, and the
    // stream is empty because this connection asked for none.
    StubGateway bare({.greeting = {R"({"op":"resumed"})"}});
    auto without_data = connect(params(bare.base_url()));
    ASSERT_TRUE(without_data.ok()) << error_text(without_data.error());
    EXPECT_EQ(std::get<ResumedOutcome>(without_data->outcome), (ResumedOutcome{"", 0}));
    close(*without_data);
}

TEST_F(GatewayClientTest, HandshakeFailuresNeverShowTheToken) {
    // The silent server accepts the upgrade and then sends nothing, so that case ends only when
    // this limit runs out. The guard lasts for the whole test.
    ShortTimeouts limits(300ms);
    struct Case {
        const char* name;
        StubOptions options;
        // Only the position of the alternative is used, to say which kind of error is expected;
        // the value inside is ignored.
        std::variant<server::Yerel, server::Ulasilamadi> kind;
        std::string starts_with;
    };
    // The expected texts are just beginnings, since some messages end with a detail that can vary.
    // The first three cases and the refusal are local errors, while silence counts as unreachable.
    const std::vector<Case> cases = {
        {"closed after hello",
         {.greeting = {R"({"op":"hello"})"}, .close_after_greeting = true},
         server::Yerel{},
         "gateway acilista baglantiyi kapatti"},
        {"ready without data",
         {.greeting = {R"({"op":"ready"})"}},
         server::Yerel{},
         "ready cercevesi bos geldi"},
        {"unreadable frame",
         {.greeting = {R"({"s":1})"}},
         server::Yerel{},
         "cerceve JSON olarak cozulemedi: "},
        {"silent server", {}, server::Ulasilamadi{}, "gateway: "},
        {"upgrade refused",
         {.refuse_upgrade = true},
         server::Yerel{},
         "gateway baglantisi kurulamadi: "},
    };
    for (const auto& c : cases) {
        StubGateway stub(c.options);
        auto session = connect(params(stub.base_url()));
        ASSERT_FALSE(session.ok()) << c.name;
        // Expects the two kinds to hold positions 0 and 1 in the error type as well, so reordering
        // its alternatives breaks this check.
        EXPECT_EQ(session.error().index(), c.kind.index() == 0 ? 0u : 1u) << c.name;
        const std::string text = error_text(session.error());
        // rfind with start position 0 can match only at the very beginning, which makes it a
        // starts-with test.
        EXPECT_EQ(raw_text(session.error()).rfind(c.starts_with, 0), 0u) << c.name << ": " << text;
        // The search uses only the token's first part. It has no character that gets escaped, so
        // it finds the token in its plain and in its encoded form.
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << c.name << ": " << text;
    }

    // Nobody listens: unreachable, and still no token.
    auto refused = connect(params(pelmaris::testing::refused_base_url()));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(std::holds_alternative<server::Ulasilamadi>(refused.error()))
        << error_text(refused.error());
    EXPECT_EQ(error_text(refused.error()).find("s3cr3t"), std::string::npos);
}

TEST_F(GatewayClientTest, ReaderAppliesEventsInOrderAndRelaysSignals) {
    (void)state.write([](shell::AppState& s) {
        // The channel has to exist beforehand, because a message for an unknown channel is refused
        // and would leave nothing to check.
        s.channel_map.edit()["c1"] = shell::ChannelRecord{.name = "genel", .kind = "text"};
    });
    StubGateway stub({.greeting = {R"({"op":"ready","d":{"servers":[]}})"}});
    auto session = connect(params(stub.base_url()));
    ASSERT_TRUE(session.ok()) << error_text(session.error());
    // The counter isn't reset between tests, so the test measures how far it moves.
    const auto events_before = events_received();

    stub.push(R"({"op":"message_create","s":1,"d":{"id":"10","channel_id":"c1",)"
              R"("author":{"id":"u2"},"content":"ilk"}})");
    stub.push(R"({"op":"pong"})");
    // After the handshake an unreadable text is skipped and the reader goes on. During the
    // handshake an unreadable frame ends the attempt with an error.
    stub.push("not json");
    stub.push(R"({"op":"webrtc_signal","s":2,"d":{"from_user_id":"u2","kind":"offer",)"
              R"("data":{"sdp":"v=0"}}})");
    // This message has no content at all; it is still accepted and is stored with an empty text.
    stub.push(R"({"op":"message_create","s":3,"d":{"id":"11","channel_id":"c1",)"
              R"("author":{"id":"u2"}}})");
    // The id is a number and so names no message. The event still counts and moves the sequence to
    // 4, but gives no cache work.
    stub.push(R"({"op":"message_delete","s":4,"d":{"id":7}})");
    // The close follows the pushed frames on the same connection, so once the reader reports the
    // end it has been through all of them and the checks need no further waiting.
    stub.close_connection();

    // The wait is limited to 10 seconds, so a reader that misses the close fails the test and
    // doesn't hang it.
    auto closed = base::block_on(runtime.executor(),
                                 base::with_timeout(session->conn.closed_signal->wait(), 10s));
    ASSERT_TRUE(closed) << "the reader did not notice the closed socket";

    const auto after = read_state();
    EXPECT_EQ(after.last_seq, 4u);
    const auto& messages = after.message_cache.at("c1");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, "10");
    EXPECT_EQ(messages[0].content, "ilk");
    EXPECT_EQ(messages[1].id, "11");
    // pong and the unreadable text are not events.
    EXPECT_EQ(events_received() - events_before, 4u);

    {
        std::lock_guard guard(cache_mutex);
        ASSERT_EQ(cache_work.size(), 2u);  // the numeric delete id starts nothing
        EXPECT_EQ(cache_work[0].message_to_store,
                  (server::store::StoredMessage{"10", "c1", "u2", "ilk"}));
        EXPECT_EQ(cache_work[1].message_to_store,
                  (server::store::StoredMessage{"11", "c1", "u2", ""}));
    }

    // One type-18 packet, between snapshots: before the signal's own snapshot.
    const auto packets = channel->packets();
    std::vector<std::int32_t> types;
    for (const auto& p : packets) types.push_back(p.type);
    const auto signal = std::find(types.begin(), types.end(), 18);
    ASSERT_NE(signal, types.end());
    EXPECT_EQ(std::count(types.begin(), types.end(), 18), 1);
    EXPECT_EQ(std::count(types.begin(), types.end(), 8), 4);  // one snapshot per event
    // Checked with ASSERT because the next step reads the packet after the signal, which has to
    // exist.
    ASSERT_NE(signal + 1, types.end());
    EXPECT_EQ(*(signal + 1), 8);
    // One snapshot, the first message's, comes before the signal. With four in all, the signal's
    // own and those of the last two events follow it.
    EXPECT_EQ(std::count(types.begin(), signal, 8), 1);
    const auto& payload = packets[signal - types.begin()].payload;
    EXPECT_EQ(payload, encode_webrtc_signal(json::parse(
                           R"({"from_user_id":"u2","kind":"offer","data":{"sdp":"v=0"}})")));
    // The inner data travels as JSON text and unchanged, so the receiver gets it in the form the
    // other side sent.
    EXPECT_NE(payload.find(R"({"sdp":"v=0"})"), std::string::npos);
    // The socket is already gone here, and closing the session must still finish.
    close(*session);
}

// What the reducer refuses reaches neither the state nor the store; the reader still counts and
// applies the frame (its sequence number moves).
TEST_F(GatewayClientTest, RefusedMessagesStartNoCacheWork) {
    (void)state.write([](shell::AppState& s) {
        s.channel_map.edit()["c1"] = shell::ChannelRecord{.name = "genel", .kind = "text"};
    });
    StubGateway stub({.greeting = {R"({"op":"ready","d":{"servers":[]}})"}});
    auto session = connect(params(stub.base_url()));
    ASSERT_TRUE(session.ok()) << error_text(session.error());

    // One character over the limit, the smallest text that has to be refused.
    const std::string too_long(server::kServerMessageLengthLimit + 1, 'x');
    // Four refusals come first, each for a different reason: unknown channel, text too long, no
    // channel id, empty channel id. The sound message comes last, to show that the reader still
    // works after them.
    stub.push(R"({"op":"message_create","s":1,"d":{"id":"10","channel_id":"zz",)"
              R"("author":{"id":"u2","username":"Yabanci"},"content":"selam"}})");
    stub.push(R"({"op":"message_create","s":2,"d":{"id":"11","channel_id":"c1",)"
              R"("author":{"id":"u2"},"content":")" +
              too_long + R"("}})");
    stub.push(R"({"op":"message_create","s":3,"d":{"id":"12","author":{"id":"u2"}}})");
    stub.push(R"({"op":"message_create","s":4,"d":{"id":"13","channel_id":"",)"
              R"("author":{"id":"u2"}}})");
    stub.push(R"({"op":"message_create","s":5,"d":{"id":"14","channel_id":"c1",)"
              R"("author":{"id":"u2"},"content":"kabul"}})");
    stub.close_connection();
    auto closed = base::block_on(runtime.executor(),
                                 base::with_timeout(session->conn.closed_signal->wait(), 10s));
    ASSERT_TRUE(closed) << "the reader did not notice the closed socket";

    const auto after = read_state();
    // The refused frames move the number as well. Otherwise a resume would ask for them again.
    EXPECT_EQ(after.last_seq, 5u);
    // A single key, c1: the refused messages created no list under zz or under an empty channel
    // id.
    EXPECT_EQ(after.message_cache.size(), 1u);
    ASSERT_EQ(after.message_cache.at("c1").size(), 1u);
    EXPECT_EQ(after.message_cache.at("c1")[0].id, "14");
    // The accepted message gives no user name, so a name here could only come from the refused one
    // by "Yabanci".
    EXPECT_TRUE(after.author_names.empty());
    EXPECT_FALSE(after.read_states.contains("zz"));
    std::lock_guard guard(cache_mutex);
    ASSERT_EQ(cache_work.size(), 1u);
    EXPECT_EQ(cache_work[0].message_to_store,
              (server::store::StoredMessage{"14", "c1", "u2", "kabul"}));
    close(*session);
}

// In the protobuf wire format a text field starts with its number times 8 plus 2, giving 0a, 12
// and 1a for fields 1 to 3, and then its length. The first case is 4 + 7 + 5 = 16 bytes; the
// quotes around x count, as field 3 is JSON text.
TEST(GatewaySignal, PayloadFields) {
    // Field 1 "u2", field 2 "offer", field 3 the compact JSON; empty fields left out.
    EXPECT_EQ(
        encode_webrtc_signal(json::parse(R"({"from_user_id":"u2","kind":"offer","data":"x"})")),
        std::string("\x0a\x02u2\x12\x05offer\x1a\x03\"x\"", 16));
    // A sender that isn't text is left out like a missing one, so only field 3 remains: two bytes
    // of header and the three of [1].
    EXPECT_EQ(encode_webrtc_signal(json::parse(R"({"from_user_id":5,"data":[1]})")),
              std::string("\x1a\x03[1]", 5));
    EXPECT_EQ(encode_webrtc_signal(json::parse(R"({})")), "");
}

TEST_F(GatewayClientTest, HeartbeatPingsAtTheInterval) {
    // 1000 ms is the shortest interval the client accepts. The first ping comes at once, so three
    // of them take about two seconds.
    StubGateway stub({.greeting = {R"({"op":"hello","d":{"heartbeat_interval_ms":1000}})",
                                   R"({"op":"ready","d":{}})"}});
    auto session = connect(params(stub.base_url()));
    ASSERT_TRUE(session.ok()) << error_text(session.error());
    EXPECT_TRUE(stub.wait_for([](const auto& r) { return count_at_least(r, kPing, 3); }));
    // The ready frame lists no servers, so no subscribe frames are mixed in with the pings.
    for (const auto& text : stub.received()) EXPECT_EQ(text, kPing);
    close(*session);
}

// A connection on which nothing at all arrives (no close, no reset) is dead: with no answer to
// its pings the client gives it up after two intervals, and its reader says the socket is gone.
// One whose server answers lives on.
TEST_F(GatewayClientTest, AConnectionOnWhichNothingArrivesIsGivenUpAfterTwoIntervals) {
    // Both runs use the same frames and differ only in whether pings are answered, so the answers
    // alone decide the outcome.
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "the server answers" : "nothing arrives");
        StubGateway stub({.greeting = {R"({"op":"hello","d":{"heartbeat_interval_ms":1000}})",
                                       R"({"op":"ready","d":{}})"},
                          .answer_pings = answers});
        auto session = connect(params(stub.base_url()));
        ASSERT_TRUE(session.ok()) << error_text(session.error());

        // Past two intervals, with the third ping's answer in: only the silent one is over.
        auto closed = base::block_on(
            runtime.executor(),
            base::with_timeout(session->conn.closed_signal->wait(), answers ? 3500ms : 10s));
        // The silent connection should end after about 2 seconds, well within its 10. The answered
        // one is watched for 3.5 seconds, past that point, and there the wait has to run out.
        EXPECT_EQ(closed, !answers);
        // The pings at 0 and at 1 second go out before the client gives up, so even the silent
        // server has seen two.
        EXPECT_TRUE(count_at_least(stub.received(), kPing, 2));
        close(*session);
    }
}

// The interval hello proposes is held to 1 s .. 1 h (0 is the default), so neither a tiny one
// nor one past the clock's end makes the client ping flat out: after the first ping, which
// comes at once, the next is at least a second away.
TEST_F(GatewayClientTest, HelloIntervalIsHeldToItsRange) {
    // The proposed value is kept as text and pasted into the frame, so numbers too large for a
    // signed 64-bit integer get there unchanged. 999 and 3600001 sit one step outside the range,
    // 1000 and 3600000 exactly on its ends.
    const struct {
        const char* proposed;
        std::uint64_t in_force;
    } cases[] = {
        {"0", 25'000},
        {"1", 1'000},
        {"999", 1'000},
        {"1000", 1'000},
        {"15000", 15'000},
        {"3600000", 3'600'000},
        {"3600001", 3'600'000},
        {"18446744073709", 3'600'000},
        {"9223372036854775809", 3'600'000},  // 2^63 + 1
        {"18446744073709551615", 3'600'000},
    };
    for (const auto& c : cases) {
        StubGateway stub(
            {.greeting = {
                 std::string(R"({"op":"hello","d":{"heartbeat_interval_ms":)") + c.proposed + "}}",
                 R"({"op":"ready","d":{}})"}});
        auto session = connect(params(stub.base_url()));
        ASSERT_TRUE(session.ok()) << c.proposed << ": " << error_text(session.error());
        EXPECT_EQ(std::get<ReadyOutcome>(session->outcome).heartbeat_interval_ms, c.in_force)
            << c.proposed;
        EXPECT_TRUE(stub.wait_for([](const auto& r) { return count_at_least(r, kPing, 1); }))
            << c.proposed;
        // Success here means that the wait runs out, so each case costs the full 300 ms. That is
        // well below the shortest interval of one second, which leaves room for a slow machine.
        EXPECT_FALSE(
            stub.wait_for([](const auto& r) { return count_at_least(r, kPing, 2); }, 300ms))
            << c.proposed << ": a second ping within 300 ms";
        close(*session);
    }
}

TEST(HeartbeatInterval, BoundsAndSaturatingTicks) {
    // Zero means that nothing was proposed and gives the default, while 1, the next value up, is
    // raised to the minimum.
    EXPECT_EQ(bounded_heartbeat_interval_ms(0), kDefaultHeartbeatIntervalMs);
    EXPECT_EQ(bounded_heartbeat_interval_ms(1), kMinHeartbeatIntervalMs);
    EXPECT_EQ(bounded_heartbeat_interval_ms(UINT64_MAX), kMaxHeartbeatIntervalMs);

    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    EXPECT_EQ(next_heartbeat_tick(now, 1500ms), now + 1500ms);
    // One second before the clock's end, adding an hour would overflow the signed tick count. The
    // result stops at the last time point instead, so the next tick can't land in the past and
    // fire at once.
    EXPECT_EQ(next_heartbeat_tick(Clock::time_point::max() - 1s, 1h), Clock::time_point::max());
    EXPECT_EQ(next_heartbeat_tick(Clock::time_point::max(), 1h), Clock::time_point::max());
    // A period longer than the clock's whole range still lands on its end, not before now.
    EXPECT_EQ(next_heartbeat_tick(now, std::chrono::milliseconds::max()), Clock::time_point::max());
}

}  // namespace
}  // namespace pelmaris::gateway
