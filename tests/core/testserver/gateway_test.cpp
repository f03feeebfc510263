// The gateway: upgrade checks, hello and ready, numbering, resume and replay, invalid streams,
// subscriptions, event injection, client frame log and drops.
#include <gtest/gtest.h>

#include <boost/beast/websocket/error.hpp>
#include <boost/json/serialize.hpp>

#include "tests/core/testserver/server_fixture.h"
#include "tests/core/testserver/ws_client.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The token goes into the query as it is, without percent-encoding.
std::string target(const std::string& token) {
    return "/api/v1/gateway?token=" + token;
}

// The seq is the last number the client has seen, and replay begins with the one after it. It is
// passed as text so that tests can also send a malformed or empty value.
std::string resume_target(const std::string& token, const std::string& stream,
                          const std::string& seq) {
    return target(token) + "&stream=" + stream + "&seq=" + seq;
}

// Helpers for the usual start of a test: open a connection, subscribe it, and later prove that it
// was sent nothing more. The order matters, as reads take frames one by one in the order they
// came.
class GatewayTest : public ServerTest {
  protected:
    // Connects and reads hello and ready; gives ready's data.
    json::object open(WsClient& client, const std::string& token) {
        // Uses EXPECT because the ASSERT macros cannot return from a function that gives back a
        // value. When ready does not come, a failure is recorded and an empty object returned.
        EXPECT_EQ(client.connect(url(), target(token)), 101);
        const auto hello = client.read();
        EXPECT_TRUE(hello && hello->op == "hello");
        const auto ready = client.read();
        if (!ready || ready->op != "ready" || !ready->d.is_object()) {
            ADD_FAILURE() << "no ready: " << (ready ? ready->text : "nothing");
            return {};
        }
        return ready->d.as_object();
    }

    // Subscribes and waits until the server has taken the frame.
    void subscribe(WsClient& client, const std::string& server_id) {
        // Counted before sending, so the wait is for one more frame than there was. The log shows
        // that the frame was taken, not that the subscription was accepted; a refused one passes
        // here too.
        const auto before = server.gateway().frames("subscribe").size();
        ASSERT_TRUE(client.send("subscribe", {{"server_id", server_id}}));
        ASSERT_TRUE(server.gateway().wait_for_frames("subscribe", before + 1, 5s));
    }

    // A ping answered proves that nothing was queued before the pong.
    void expect_nothing_pending(WsClient& client) {
        // Frames on one connection arrive in order, so an event queued earlier would be read in
        // place of the pong. The ping is logged like other client frames and counts in tests that
        // count them.
        ASSERT_TRUE(client.send_text(R"({"op":"ping"})"));
        const auto next = client.read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->op, "pong") << next->text;
    }
};

TEST_F(GatewayTest, BadTokensAreRefusedAtTheUpgrade) {
    const auto user = add_user("ali");
    const auto expired = token_of(user);
    server.model().expire_access_token(expired);
    // No token at all, an empty one, one never issued and one that has expired: all four get the
    // same 401 before a connection exists.
    for (const std::string& bad_target :
         {std::string("/api/v1/gateway"), target(""), target("at_nope"), target(expired)}) {
        WsClient client;
        EXPECT_EQ(client.connect(url(), bad_target), 401) << bad_target;
    }
    EXPECT_EQ(server.gateway().live_connections(), 0u);

    // A plain GET with a good token is not an upgrade.
    const auto plain = get_with_bearer(url(), target(token_of(user)), "");
    // 400 and not 401: the token was accepted, and the request fails for lacking the upgrade.
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(error_code_of(plain), "invalid_request");
}

TEST_F(GatewayTest, HelloThenReadyWithTheUsersServers) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto other = add_user("veli");
    const auto first = model.create_server(ali, "Birinci");
    const auto second = model.create_server(other, "Ikinci");
    // Ali now has two servers, one owned and one joined. The third, made next, has only Veli in it
    // and must not show up in ready.
    model.add_member(second, ali);
    model.create_server(other, "Baskasinin");
    const std::string icon(64, 'a');
    model.set_server_icon(second, icon);
    // Set before connecting, because the value is told to the client in hello.
    server.gateway().set_heartbeat_interval(15000ms);

    WsClient client;
    ASSERT_EQ(client.connect(url(), target(token_of(ali))), 101);
    const auto hello = client.read();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->op, "hello");
    // Hello and ready carry no number; numbering is for events, so a client must not count these
    // two frames.
    EXPECT_FALSE(hello->s);
    EXPECT_EQ(hello->d.at("heartbeat_interval_ms").to_number<int>(), 15000);
    const auto ready = client.read();
    ASSERT_TRUE(ready);
    ASSERT_EQ(ready->op, "ready");
    EXPECT_FALSE(ready->s);
    const auto& d = ready->d.as_object();
    EXPECT_EQ(text_of(d.at("user").as_object(), "id"), ali);
    EXPECT_EQ(text_of(d.at("user").as_object(), "username"), "ali");
    const auto stream = text_of(d, "stream_id");
    EXPECT_FALSE(stream.empty());
    // The id in ready is the one the gateway knows the stream by, which lets a test go from a
    // client to its stream.
    EXPECT_EQ(server.gateway().streams_of(ali), std::vector<std::string>{stream});
    const auto& servers = d.at("servers").as_array();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(text_of(servers[0].as_object(), "id"), first);
    EXPECT_EQ(text_of(servers[0].as_object(), "name"), "Birinci");
    // A server without an icon leaves the key out instead of sending an empty value.
    EXPECT_FALSE(servers[0].as_object().contains("icon_hash"));
    EXPECT_EQ(text_of(servers[1].as_object(), "icon_hash"), icon);
    EXPECT_TRUE(server.gateway().wait_for_connections(1, 5s));
    EXPECT_EQ(server.gateway().live_connections(ali), 1u);
}

TEST_F(GatewayTest, EventsAreNumberedPerStream) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto sid = model.create_server(ali, "Kulup");
    model.add_member(sid, veli);
    WsClient a, b;
    open(a, token_of(ali));
    open(b, token_of(veli));
    subscribe(a, sid);
    subscribe(a, sid);  // twice, as the client does after ready
    subscribe(b, sid);

    auto& gateway = server.gateway();
    // The result is the number of connections the event went to: one for the user event, two for
    // each server event.
    EXPECT_EQ(gateway.emit_to_user(ali, "presence_update", {{"user_id", veli}}), 1u);
    EXPECT_EQ(gateway.emit_to_server(sid, "channel_update", {{"id", "1"}, {"name", "x"}}), 2u);
    EXPECT_EQ(gateway.emit_to_server(sid, "channel_update", {{"id", "1"}, {"name", "y"}}), 2u);

    // Ali's stream numbers the presence event 1 and the server events 2 and 3. Veli's never had
    // the presence event, so the same two server events are 1 and 2 there.
    for (const auto& [client, expected] : {std::pair{&a, std::vector<std::uint64_t>{1, 2, 3}},
                                           std::pair{&b, std::vector<std::uint64_t>{1, 2}}}) {
        for (const auto seq : expected) {
            const auto event = client->read();
            ASSERT_TRUE(event);
            EXPECT_EQ(event->s, seq) << event->text;
        }
        expect_nothing_pending(*client);  // a double subscribe gives no second copy
    }
    EXPECT_EQ(gateway.last_seq(gateway.streams_of(ali).front()), 3u);
}

TEST_F(GatewayTest, ResumeSendsResumedThenExactlyTheMissedEvents) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto sid = model.create_server(ali, "Kulup");
    const auto token = token_of(ali);
    auto& gateway = server.gateway();
    std::string stream;
    {
        WsClient first;
        stream = text_of(open(first, token), "stream_id");
        subscribe(first, sid);
        // Here n is chosen to equal the number the event will get in the stream, and the later
        // emits keep this up, so replayed events can be checked by both.
        for (int i = 1; i <= 2; ++i) gateway.emit_to_server(sid, "e", {{"n", i}});
        ASSERT_TRUE(first.read());
        ASSERT_TRUE(first.read());
        EXPECT_EQ(gateway.drop_user(ali, DropStyle::reset), 1u);
        // The drop is not complete at once. Without this wait an event below could still count a
        // connection that is on its way out, and the expected 0 would not hold.
        ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
    }
    // Missed while away; the server-scoped ones arrive because the subscription was kept.
    EXPECT_EQ(gateway.emit_to_server(sid, "e", {{"n", 3}}), 0u);
    // Nobody receives it, hence 0, but it still takes number 4 and is kept for replay.
    EXPECT_EQ(gateway.emit_to_user(ali, "e", {{"n", 4}}), 0u);
    EXPECT_EQ(gateway.emit_to_server(sid, "e", {{"n", 5}}), 0u);

    WsClient second;
    // The client has seen 1 and 2, so 3, 4 and 5 are owed.
    ASSERT_EQ(second.connect(url(), resume_target(token, stream, "2")), 101);
    EXPECT_EQ(second.read()->op, "hello");
    const auto resumed = second.read();
    ASSERT_TRUE(resumed);
    ASSERT_EQ(resumed->op, "resumed") << resumed->text;
    // Comes ahead of the replayed events and tells how many will follow.
    EXPECT_EQ(resumed->d.at("replayed").to_number<int>(), 3);
    for (std::uint64_t seq = 3; seq <= 5; ++seq) {
        const auto event = second.read();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->s, seq);
        EXPECT_EQ(event->d.at("n").to_number<std::uint64_t>(), seq);
    }
    expect_nothing_pending(second);

    // Subscriptions were kept: new server events arrive without a new subscribe.
    EXPECT_EQ(gateway.subscriptions(stream), std::set<std::string>{sid});
    // Numbering goes on from the replayed events: after 5 comes 6, with no restart for the new
    // connection.
    EXPECT_EQ(gateway.emit_to_server(sid, "e", {{"n", 6}}), 1u);
    const auto live = second.read();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->s, 6u);

    // A resume from 0 replays everything still kept.
    gateway.drop_user(ali, DropStyle::close);
    EXPECT_FALSE(second.read());  // answers the close frame
    ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
    WsClient third;
    ASSERT_EQ(third.connect(url(), resume_target(token, stream, "0")), 101);
    // Passes over other frames, here hello, until one with this op arrives.
    const auto again = third.read_op("resumed");
    ASSERT_TRUE(again);
    // Events 3 to 5 were replayed once already and are still there: replay does not use the buffer
    // up.
    EXPECT_EQ(again->d.at("replayed").to_number<int>(), 6);
    EXPECT_EQ(third.read()->s, 1u);
}

TEST_F(GatewayTest, UnusableStreamsGetInvalidStreamThenAFreshReady) {
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto token = token_of(ali);
    auto& gateway = server.gateway();
    std::string stream, veli_stream;
    {
        // Both clients exist only in this block, so their connections end with it while the
        // streams remain.
        WsClient first, other;
        stream = text_of(open(first, token), "stream_id");
        veli_stream = text_of(open(other, token_of(veli)), "stream_id");
    }
    ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
    // Emitted with nobody connected, just to move the counter. It makes 2 a number the stream has
    // not reached, while 0 and 1 would be valid.
    gateway.emit_to_user(ali, "e", {});  // the stream's counter is 1

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"st_unknown", "0"},  // unknown stream
        {stream, "2"},        // a seq the stream never reached
        {stream, "x1"},       // a malformed seq
        {stream, ""},         // no seq
        {veli_stream, "0"},   // another user's stream
    };
    for (const auto& [id, seq] : cases) {
        WsClient client;
        // The token is good, so the upgrade succeeds in every case. A stream that cannot be
        // resumed is reported on the open connection, not by a refusal.
        ASSERT_EQ(client.connect(url(), resume_target(token, id, seq)), 101);
        EXPECT_EQ(client.read()->op, "hello");
        const auto invalid = client.read();
        ASSERT_TRUE(invalid);
        EXPECT_EQ(invalid->op, "invalid_stream") << id << " " << seq;
        const auto ready = client.read();
        ASSERT_TRUE(ready);
        ASSERT_EQ(ready->op, "ready");
        const auto fresh = text_of(ready->d.as_object(), "stream_id");
        // The client gets a new stream, neither the one it asked for nor its own old one. In the
        // case of Veli's stream this also shows that Ali is not let into it.
        EXPECT_NE(fresh, id);
        EXPECT_NE(fresh, stream);
    }

    // Too old: more events than the buffer keeps were missed.
    for (std::size_t i = 0; i < Gateway::replay_capacity; ++i) gateway.emit_to_user(ali, "e", {});
    // The counter now stands at capacity + 1 and the buffer holds 2 up to that number. Seq 0 would
    // need event 1, which has been pushed out; seq 1 needs 2 onward, which is all still there. The
    // two cases sit on either side of the limit.
    for (const auto& [seq, outcome] : {std::pair{std::string("0"), std::string("invalid_stream")},
                                       std::pair{std::string("1"), std::string("resumed")}}) {
        // The client of the round before must be gone first, so that each resume meets a stream
        // without a connection.
        ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
        WsClient client;
        ASSERT_EQ(client.connect(url(), resume_target(token, stream, seq)), 101);
        EXPECT_EQ(client.read()->op, "hello");
        const auto answer = client.read();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->op, outcome) << "seq " << seq;
    }

    // A forgotten stream is unknown.
    gateway.forget_stream(stream);
    gateway.drop_all(DropStyle::close);
    ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
    WsClient client;
    ASSERT_EQ(client.connect(url(), resume_target(token, stream, "1001")), 101);
    // Hello is skipped on the way. A fresh ready follows, as in the other cases.
    EXPECT_TRUE(client.read_op("invalid_stream"));
    EXPECT_TRUE(client.read_op("ready"));
}

TEST_F(GatewayTest, ServerEventsReachSubscribedConnectionsOnly) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto stranger = add_user("yabanci");
    const auto sid = model.create_server(ali, "Kulup");
    model.add_member(sid, veli);
    // One subscribed member, one member who never subscribes, and one user who subscribes without
    // being a member. Only the first may get the server's events.
    WsClient subscribed, quiet, outsider;
    open(subscribed, token_of(ali));
    const auto quiet_stream = text_of(open(quiet, token_of(veli)), "stream_id");
    const auto outsider_stream = text_of(open(outsider, token_of(stranger)), "stream_id");
    subscribe(subscribed, sid);
    subscribe(outsider, sid);  // not a member: ignored
    subscribe(outsider, "404");
    // An id given as a number, not text. Sent without the helper, so nothing waits for it here;
    // the ping sent later on the same connection comes after it and shows that it brought no
    // answer.
    ASSERT_TRUE(outsider.send("subscribe", {{"server_id", 5}}));

    auto& gateway = server.gateway();
    EXPECT_TRUE(gateway.subscriptions(outsider_stream).empty());
    EXPECT_EQ(gateway.emit_to_server(sid, "channel_delete", {{"id", "7"}}), 1u);
    const auto event = subscribed.read();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->op, "channel_delete");
    // Compares the whole data, so an added field would fail too. The extra parentheses protect the
    // comma inside the braces from the macro.
    EXPECT_EQ(event->d, (json::value{{"id", "7"}}));
    expect_nothing_pending(quiet);
    expect_nothing_pending(outsider);
    // An event that a stream is not meant to get takes no number in it, so its client sees no gap
    // and has no reason to think it missed something.
    EXPECT_EQ(gateway.last_seq(quiet_stream), 0u);

    // User events go to that user only.
    EXPECT_EQ(gateway.emit_to_user(veli, "friend_remove", {{"user_id", ali}}), 1u);
    EXPECT_EQ(quiet.read()->op, "friend_remove");
    expect_nothing_pending(subscribed);
}

TEST_F(GatewayTest, ClientFramesAreLoggedAndPingsAnswered) {
    const auto ali = add_user("ali");
    WsClient client;
    const auto stream = text_of(open(client, token_of(ali)), "stream_id");
    // The pairs in braces build a JSON object. It is kept in a variable to be compared with the
    // logged frame further down.
    const json::value message{
        {"channel_id", "12"}, {"content", "merhaba"}, {"is_encrypted", false}, {"nonce", "core-1"}};
    ASSERT_TRUE(client.send("message_create_send", message));
    ASSERT_TRUE(client.send("voice_state_update", {{"channel_id", "13"}, {"left", true}}));
    ASSERT_TRUE(client.send_text("not json"));
    // The message names no channel the sender can see: it is refused with an error event.
    const auto refused = client.read();
    // The first answer belongs to the message. The voice update and the broken text get none, or
    // the ping check below would find it ahead of the pong.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->op, "error") << refused->text;
    EXPECT_EQ(refused->d.at("code"), json::value("not_found"));
    expect_nothing_pending(client);

    auto& gateway = server.gateway();
    // Frames of one connection are taken in order, so once the ping is in the log the three before
    // it are there as well.
    ASSERT_TRUE(gateway.wait_for_frames("ping", 1, 5s));
    const auto sent = gateway.frames("message_create_send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].d, message);
    EXPECT_EQ(sent[0].user_id, ali);
    EXPECT_EQ(sent[0].stream_id, stream);
    const auto voice = gateway.frames("voice_state_update");
    ASSERT_EQ(voice.size(), 1u);
    EXPECT_TRUE(voice[0].d.at("left").as_bool());
    const auto all = gateway.frames();
    // The message, the voice update, the broken text and the ping from the helper make four. Text
    // that is not JSON is logged with an empty op and does not end the connection, as the answered
    // ping shows.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].op, "");
    EXPECT_EQ(all[2].text, "not json");
    EXPECT_LT(all[0].index, all[3].index);
    gateway.clear_frames();
    EXPECT_TRUE(gateway.frames().empty());
}

TEST_F(GatewayTest, DropsEndConnectionsCleanlyOrAbruptly) {
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    auto& model = server.model();
    // The friendship is what lets each see whether the other is online and brings them the
    // presence events read below.
    model.befriend(ali, veli);
    auto& gateway = server.gateway();
    WsClient clean, abrupt;
    open(clean, token_of(ali));
    open(abrupt, token_of(veli));
    // Online follows from a live connection, so the model is asked only when both are up.
    ASSERT_TRUE(gateway.wait_for_connections(2, 5s));
    EXPECT_TRUE(model.relationships_of(veli).front().online);
    // Read here so that the next read on this client meets the end of the connection and not this
    // event.
    ASSERT_TRUE(clean.read_op("presence_update"));  // veli came after ali

    EXPECT_EQ(gateway.drop_user(ali, DropStyle::close), 1u);
    EXPECT_FALSE(clean.read());
    // A read gives nothing both at a timeout and when the connection has ended; this tells the two
    // apart.
    EXPECT_FALSE(clean.timed_out());
    EXPECT_EQ(clean.error(), boost::beast::websocket::error::closed);
    EXPECT_EQ(clean.close_code(), 1000);
    ASSERT_TRUE(gateway.wait_for_connections(1, 5s));
    EXPECT_FALSE(model.relationships_of(veli).front().online);
    // Taken out of the way before the reset for the same reason: the read after it must find the
    // broken connection.
    ASSERT_TRUE(abrupt.read_op("presence_update"));  // ali went away

    EXPECT_EQ(gateway.drop_all(DropStyle::reset), 1u);
    EXPECT_FALSE(abrupt.read());
    EXPECT_FALSE(abrupt.timed_out());
    // A reset sends no close frame, so the error is not the orderly one and the close code stays
    // 0.
    EXPECT_NE(abrupt.error(), boost::beast::websocket::error::closed);
    EXPECT_EQ(abrupt.close_code(), 0);
    ASSERT_TRUE(gateway.wait_for_connections(0, 5s));
}

TEST_F(GatewayTest, PeopleWithARelationshipAreToldWhenAUserComesAndGoes) {
    auto& model = server.model();
    auto& gateway = server.gateway();
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto ayse = add_user("ayse");
    const auto zeki = add_user("zeki");
    model.befriend(ali, veli);
    // Ayse's request is unanswered, and that is enough for her to be told. Zeki has no tie to Ali
    // and must hear nothing.
    ASSERT_TRUE(model.send_friend_request(ayse, "ali").ok());  // still pending
    WsClient friend_side, asker, stranger;
    // The three watchers connect before Ali, so that his arrival is news to them.
    open(friend_side, token_of(veli));
    open(asker, token_of(ayse));
    open(stranger, token_of(zeki));
    // The ASSERT returns from the lambda only, so after a failure the test goes on; the status in
    // the message tells which call it was.
    const auto expect_told = [&](WsClient& client, const char* status) {
        const auto frame = client.read_op("presence_update");
        ASSERT_TRUE(frame) << status;
        EXPECT_EQ(frame->d, (json::value{{"user_id", ali}, {"status", status}}));
    };
    {
        WsClient first, second;
        open(first, token_of(ali));
        expect_told(friend_side, "online");
        expect_told(asker, "online");
        expect_nothing_pending(stranger);
        // A second connection of someone already online is no news.
        open(second, token_of(ali));
        expect_nothing_pending(friend_side);
    }
    // Gone only when the last connection ends, and said once.
    ASSERT_TRUE(gateway.wait_for_connections(3, 5s));
    expect_told(friend_side, "offline");
    expect_told(asker, "offline");
    // Two connections ended, yet a single offline was sent; a second one would be read here before
    // the pong.
    expect_nothing_pending(friend_side);
    expect_nothing_pending(stranger);
}

TEST_F(GatewayTest, AResumeTakesOverAStillConnectedStream) {
    const auto ali = add_user("ali");
    const auto token = token_of(ali);
    WsClient first, second;
    const auto stream = text_of(open(first, token), "stream_id");
    // The first connection is still open. No event has been sent yet, so 0 is a valid place to
    // resume from and there is nothing to replay.
    ASSERT_EQ(second.connect(url(), resume_target(token, stream, "0")), 101);
    EXPECT_TRUE(second.read_op("resumed"));
    EXPECT_FALSE(first.read());
    // 1000 is the normal close code: the older connection is closed in an orderly way, not cut.
    EXPECT_EQ(first.close_code(), 1000);
    auto& gateway = server.gateway();
    ASSERT_TRUE(gateway.wait_for_connections(1, 5s));
    // One and not two: the stream has a single connection at a time, and the event reaches only
    // the newer one.
    EXPECT_EQ(gateway.emit_to_user(ali, "e", {}), 1u);
    EXPECT_EQ(second.read()->s, 1u);
}

TEST_F(GatewayTest, StreamsEndWithTheServer) {
    const auto ali = add_user("ali");
    const auto token = token_of(ali);
    std::string stream;
    {
        WsClient client;
        stream = text_of(open(client, token), "stream_id");
        // Stopped while the client is still connected, so the read that follows sees the
        // connection end.
        server.stop();
        EXPECT_FALSE(client.read());
    }
    server.start();
    EXPECT_EQ(server.gateway().live_connections(), 0u);
    WsClient client;
    // The old token still passes the upgrade, so the model has kept it over the restart. Only the
    // streams are lost, and the client has to start from a new ready.
    ASSERT_EQ(client.connect(url(), resume_target(token, stream, "0")), 101);
    EXPECT_TRUE(client.read_op("invalid_stream"));
}

TEST_F(GatewayTest, AChannelOrderReachesTheSubscribersWithTheWholeNewOrder) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto sid = model.create_server(ali, "Kulup");
    // A new server already has a channel. Its id is taken before others are added, while it is
    // sure to be the first.
    const auto general = model.channels_of(ali, sid)->front().id;
    const auto room = model.add_channel(sid, "oda", "voice");
    const auto third = model.add_channel(sid, "ucuncu", "text");
    WsClient client;
    open(client, token_of(ali));
    subscribe(client, sid);

    // Bodies are written out as raw text, so that a wrongly typed one can be sent as easily as a
    // good one.
    const auto put = [&](const std::string& body) {
        return probe(url(), {.method = "PUT",
                             .target = "/api/v1/servers/" + sid + "/channel-order",
                             .body = body,
                             .headers = {{"Authorization", "Bearer " + token_of(ali)},
                                         {"Content-Type", "application/json"}}});
    };
    // Listed first in the order given; the rest keep their order after them.
    ASSERT_EQ(put(R"({"channel_ids":[")" + third + R"(",")" + general + R"("]})").status, 200);
    // The request named only third and general. The event carries all three ids, with room added
    // at the end, so a client can replace its list without working out the rest.
    const auto event = client.read_op("channel_order");
    ASSERT_TRUE(event);
    EXPECT_EQ(text_of(event->d.as_object(), "server_id"), sid);
    // Serialized text is compared, which makes the order of the ids count.
    EXPECT_EQ(json::serialize(event->d.at("channel_ids")),
              json::serialize(json::array{third.c_str(), general.c_str(), room.c_str()}));
    std::vector<std::string> listed;
    const auto channels = model.channels_of(ali, sid);
    ASSERT_TRUE(channels);
    for (const auto& channel : *channels) listed.push_back(channel.id);
    EXPECT_EQ(listed, (std::vector<std::string>{third, general, room}));

    // A channel of no such server changes nothing and tells nobody.
    EXPECT_EQ(put(R"({"channel_ids":["999999"]})").status, 404);
    // Text in place of a list is a malformed request, hence 400, while an unknown id in a proper
    // list gives 404. The ping check then covers both at once.
    EXPECT_EQ(put(R"({"channel_ids":"hepsi"})").status, 400);
    expect_nothing_pending(client);
}

TEST_F(GatewayTest, AProfileChangeRenamesTheUserInFriendsAndDirectMessagesToo) {
    auto& model = server.model();
    const auto ali = add_user("ali");
    const auto friend_id = add_user("veli");
    model.befriend(ali, friend_id);
    // Opened before the rename, so the change has to reach a conversation that already exists.
    const auto dm = model.open_dm(ali, friend_id);
    WsClient veli;
    // Veli subscribes to nothing: the events below are addressed to the user, not to a server's
    // subscribers.
    open(veli, token_of(friend_id));

    const auto renamed = probe(url(), {.method = "PATCH",
                                       .target = "/api/v1/users/@me/profile",
                                       .body = R"({"display_name":"Ali Yeni"})",
                                       .headers = {{"Authorization", "Bearer " + token_of(ali)},
                                                   {"Content-Type", "application/json"}}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // Because read_op passes over other frames, reading in this order also requires friend_update
    // to be sent before dm_create.
    const auto relationship = veli.read_op("friend_update");
    ASSERT_TRUE(relationship);
    const auto& user = relationship->d.at("user").as_object();
    EXPECT_EQ(text_of(user, "id"), ali);
    EXPECT_EQ(text_of(user, "username"), "Ali Yeni");
    EXPECT_EQ(text_of(relationship->d.as_object(), "status"), "accepted");
    const auto channel = veli.read_op("dm_create");
    ASSERT_TRUE(channel);
    // The same id as the open conversation: dm_create is sent again for an existing channel to
    // carry the new name, so it does not always mean a new one.
    EXPECT_EQ(text_of(channel->d.at("channel").as_object(), "id"), dm);
    const auto& first = channel->d.at("members").as_array().at(0).as_object();
    EXPECT_EQ(text_of(first, "id"), ali);
    EXPECT_EQ(text_of(first, "username"), "Ali Yeni");
}

}  // namespace
}  // namespace pelmaris::testserver
