// Messages over the gateway, read acknowledgements, mutes and notices (decision 25 in model.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/core/testserver/server_fixture.h"
#include "tests/core/testserver/ws_client.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

class MessagesTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        ali = add_user("ali");
        veli = add_user("veli");
        outsider = add_user("yabanci");
        server_id = server.model().create_server(ali, "Bahce");
        server.model().add_member(server_id, veli);
        channel = server.model().channels_of(ali, server_id)->front().id;
    }

    // Connected and, for a server member, subscribed to the server.
    void open(WsClient& client, const std::string& user, bool subscribe) {
        ASSERT_EQ(client.connect(url(), "/api/v1/gateway?token=" + token_of(user)), 101);
        ASSERT_TRUE(client.read_op("ready"));
        if (!subscribe) return;
        const auto before = server.gateway().frames("subscribe").size();
        ASSERT_TRUE(client.send("subscribe", {{"server_id", server_id}}));
        ASSERT_TRUE(server.gateway().wait_for_frames("subscribe", before + 1, 5s));
    }

    static json::value message(const std::string& channel_id, const std::string& content) {
        return {{"channel_id", channel_id},
                {"content", content},
                {"is_encrypted", false},
                {"nonce", "core-1"}};
    }

    ProbeReply call(const std::string& method, const std::string& path, const std::string& user,
                    const std::string& body = "") {
        ProbeRequest request{method, path, body, {{"Authorization", "Bearer " + token_of(user)}}};
        if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
        return probe(url(), request);
    }

    std::string ali, veli, outsider, server_id, channel;
};

TEST_F(MessagesTest, AMessageGoesToTheServersSubscribersSenderIncluded) {
    WsClient sender, member;
    open(sender, ali, true);
    open(member, veli, true);

    ASSERT_TRUE(sender.send("message_create_send", message(channel, "merhaba")));

    for (WsClient* client : {&sender, &member}) {
        const auto event = client->read_op("message_create");
        ASSERT_TRUE(event);
        EXPECT_TRUE(event->s.has_value());
        const auto& d = event->d.as_object();
        EXPECT_EQ(d.at("channel_id"), json::value(channel));
        EXPECT_EQ(d.at("content"), json::value("merhaba"));
        EXPECT_EQ(d.at("author").at("id"), json::value(ali));
        EXPECT_EQ(d.at("id"), json::value(server.model().messages_in(channel).at(0).id));
    }
}

TEST_F(MessagesTest, ADirectMessageGoesToBothUsersOnly) {
    const auto dm = server.model().open_dm(ali, veli);
    WsClient sender, peer;
    open(sender, ali, false);
    open(peer, veli, false);

    ASSERT_TRUE(sender.send("message_create_send", message(dm, "selam")));

    for (WsClient* client : {&sender, &peer}) {
        const auto event = client->read_op("message_create");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->d.at("channel_id"), json::value(dm));
    }
    ASSERT_EQ(server.model().messages_in(dm).size(), 1u);
}

TEST_F(MessagesTest, RefusedMessagesGetAnErrorEventAndAreNotKept) {
    struct Case {
        std::string name;
        std::string channel_id;  // "<channel>" for the server's channel
        std::string content;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"empty", "<channel>", "", "invalid_message"},
        {"4001 characters", "<channel>", std::string(4001, 'a'), "invalid_message"},
        {"unknown channel", "999999", "selam", "not_found"},
    };
    WsClient sender;
    open(sender, ali, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string channel_id = c.channel_id == "<channel>" ? channel : c.channel_id;
        ASSERT_TRUE(sender.send("message_create_send", message(channel_id, c.content)));
        const auto event = sender.read();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->op, "error") << event->text;
        EXPECT_EQ(event->d.at("code"), json::value(c.code));
    }
    // 4000 characters (here two-byte ones) are allowed.
    std::string longest;
    for (int i = 0; i < 4000; ++i) longest += "\xC3\xA7";
    ASSERT_TRUE(sender.send("message_create_send", message(channel, longest)));
    EXPECT_TRUE(sender.read_op("message_create"));
    EXPECT_EQ(server.model().messages_in(channel).size(), 1u);
}

TEST_F(MessagesTest, AnOutsiderCannotPostIntoTheServer) {
    WsClient client;
    open(client, outsider, false);
    ASSERT_TRUE(client.send("message_create_send", message(channel, "selam")));
    const auto event = client.read();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->op, "error");
    EXPECT_TRUE(server.model().messages_in(channel).empty());
}

TEST_F(MessagesTest, AnAcknowledgementRaisesTheReadMark) {
    WsClient client;
    open(client, ali, false);
    const std::string path = "/api/v1/channels/" + channel + "/ack";
    EXPECT_EQ(call("PUT", path, ali, R"({"message_id":"40"})").status, 204);
    EXPECT_EQ(call("PUT", path, ali, R"({"message_id":"7"})").status, 204);  // never lowered
    // The user's sessions hear the mark as it stands after each acknowledgement.
    for (int i = 0; i < 2; ++i) {
        const auto event = client.read_op("read_state");
        ASSERT_TRUE(event);
        EXPECT_EQ(event->d, (json::value{{"channel_id", channel}, {"last_read_id", "40"}}));
    }
    const auto states = server.model().read_states_of(ali);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].last_read_id, "40");

    EXPECT_EQ(call("PUT", path, ali, R"({"message_id":40})").status, 400);
    EXPECT_EQ(call("PUT", path, ali, R"({"message_id":"x"})").status, 400);
    EXPECT_EQ(call("PUT", path, outsider, R"({"message_id":"1"})").status, 404);
    EXPECT_EQ(call("PUT", "/api/v1/channels/999999/ack", ali, R"({"message_id":"1"})").status, 404);
}

// Read states list what a user sees: a channel never read holds every message of others since
// the user joined as unread.
TEST_F(MessagesTest, ReadStatesCoverEveryChannelWithMessages) {
    auto& model = server.model();
    const auto post = [&](const std::string& author, const std::string& content) {
        const auto posted = model.post_message(author, channel, content);
        EXPECT_TRUE(posted.ok());
        return posted.ok() ? posted->message.id : std::string();
    };
    const auto first = post(veli, "bir");
    post(ali, "iki");
    const auto last = post(veli, "uc");
    for (const auto& [user, unread] : {std::pair{ali, 2u}, std::pair{veli, 1u}}) {
        const auto states = model.read_states_of(user);
        ASSERT_EQ(states.size(), 1u) << user;
        EXPECT_EQ(states[0].channel_id, channel);
        EXPECT_LT(std::stoull(states[0].last_read_id), std::stoull(first));
        EXPECT_EQ(states[0].last_message_id, last);
        EXPECT_EQ(states[0].unread_count, unread) << user;
    }
    // A channel the user does not see is not listed; once the user joins, what came before is read.
    EXPECT_TRUE(model.read_states_of(outsider).empty());
    model.add_member(server_id, outsider);
    const auto after = post(veli, "bes");
    const auto states = model.read_states_of(outsider);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].last_message_id, after);
    EXPECT_EQ(states[0].unread_count, 1u);
    EXPECT_GE(std::stoull(states[0].last_read_id), std::stoull(last));
    EXPECT_LT(std::stoull(states[0].last_read_id), std::stoull(after));
}

// A user's servers come in the order the user joined them, a rejoined one last.
TEST_F(MessagesTest, ServersAreListedInTheOrderTheUserJoinedThem) {
    auto& model = server.model();
    const auto later = model.create_server(ali, "Sonraki");
    const auto ids = [&] {
        std::vector<std::string> list;
        for (const auto& s : model.servers_of(veli)) list.push_back(s.id);
        return list;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{server_id}));
    model.add_member(later, veli);
    EXPECT_EQ(ids(), (std::vector<std::string>{server_id, later}));
    ASSERT_EQ(call("DELETE", "/api/v1/servers/" + server_id + "/members/" + veli, ali).status, 204);
    model.add_member(server_id, veli);
    EXPECT_EQ(ids(), (std::vector<std::string>{later, server_id}));
}

// A member put out of a server leaves its voice room there, and the room hears it first.
TEST_F(MessagesTest, AKickedMemberLeavesTheVoiceRoom) {
    auto& model = server.model();
    const auto room = model.add_channel(server_id, "oda", "voice");
    ASSERT_TRUE(model.update_voice(veli, room, false, {}).ok());
    WsClient watcher;
    open(watcher, ali, true);
    ASSERT_TRUE(watcher.read_op("voice_state"));  // who sits there, told at the subscribe

    ASSERT_EQ(call("DELETE", "/api/v1/servers/" + server_id + "/members/" + veli, ali).status, 204);
    const auto left = watcher.read_op("voice_state");
    ASSERT_TRUE(left);
    EXPECT_EQ(left->d.at("user_id"), json::value(veli));
    EXPECT_EQ(left->d.at("left"), json::value(true));
    EXPECT_TRUE(watcher.read_op("member_remove"));
    EXPECT_EQ(model.voice_room_of(veli), "");
}

TEST_F(MessagesTest, MutesChangeTheListAndAreAnnounced) {
    WsClient client;
    open(client, ali, false);
    const std::string path = "/api/v1/users/@me/mutes/" + server_id;

    EXPECT_EQ(call("PUT", path, ali).status, 204);
    auto event = client.read_op("mute_update");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->d, (json::value{{"target_id", server_id}, {"muted", true}}));
    EXPECT_EQ(server.model().mutes_of(ali), std::vector<std::string>{server_id});

    EXPECT_EQ(call("DELETE", path, ali).status, 204);
    event = client.read_op("mute_update");
    ASSERT_TRUE(event);
    EXPECT_EQ(event->d.at("muted"), json::value(false));
    EXPECT_TRUE(server.model().mutes_of(ali).empty());

    const auto unknown = call("PUT", "/api/v1/users/@me/mutes/999999", ali);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(error_code_of(unknown), "not_found");
    EXPECT_EQ(call("PUT", path, outsider).status, 404);
}

TEST_F(MessagesTest, NoticesAreMarkedRead) {
    server.model().add_notice(ali, "warning", "bir");
    server.model().add_notice(ali, "warning", "iki", true);
    server.model().add_notice(veli, "warning", "baskasinin");

    EXPECT_EQ(call("POST", "/api/v1/users/@me/notices/read", ali).status, 204);

    for (const auto& notice : server.model().notices_of(ali)) EXPECT_FALSE(notice.read_at.empty());
    EXPECT_TRUE(server.model().notices_of(veli).at(0).read_at.empty());
}

// A direct message across a block, whichever side blocked, is refused with an "error" event
// {"code":"blocked"} to the sender and reaches nobody; once the block is lifted it goes through.
TEST_F(MessagesTest, ADirectMessageAcrossABlockIsRefused) {
    const auto dm = server.model().open_dm(ali, veli);
    for (const bool ali_blocks : {true, false}) {
        SCOPED_TRACE(ali_blocks ? "the sender blocked" : "the receiver blocked");
        const std::string& by = ali_blocks ? ali : veli;
        const std::string& whom = ali_blocks ? veli : ali;
        ASSERT_TRUE(server.model().set_blocked(by, whom, true).ok());
        const auto held = server.model().messages_in(dm).size();
        WsClient sender, peer;
        open(sender, ali, false);
        open(peer, veli, false);

        ASSERT_TRUE(sender.send("message_create_send", message(dm, "engelli")));
        const auto refused = sender.read_op("error");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->d.at("code"), json::value("blocked"));
        EXPECT_EQ(server.model().messages_in(dm).size(), held);

        ASSERT_TRUE(server.model().set_blocked(by, whom, false).ok());
        ASSERT_TRUE(sender.send("message_create_send", message(dm, "serbest")));
        const auto delivered = peer.read_op("message_create");
        ASSERT_TRUE(delivered);
        // The refused message never arrives before the allowed one.
        EXPECT_EQ(delivered->d.at("content"), json::value("serbest"));
        EXPECT_EQ(server.model().messages_in(dm).size(), held + 1);
    }
}

// A banned user cannot come back by invite (403 "bu sunucudan yasaklandin"); a kicked one can,
// and so can a banned one once the ban is lifted.
TEST_F(MessagesTest, ABannedUserCannotRejoinByInvite) {
    server.model().add_invite(server_id, "GIR");
    const std::string kick = "/api/v1/servers/" + server_id + "/members/" + veli;
    const std::string bans = "/api/v1/servers/" + server_id + "/bans";
    const std::string join = "/api/v1/invites/GIR";

    ASSERT_EQ(call("DELETE", kick, ali).status, 204);
    EXPECT_EQ(call("POST", join, veli).status, 200);
    ASSERT_TRUE(server.model().is_member(server_id, veli));

    ASSERT_EQ(call("POST", bans, ali, R"({"user_id":")" + veli + R"(","reason":"kural"})").status,
              204);
    const auto refused = call("POST", join, veli);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(error_code_of(refused), "forbidden");
    EXPECT_EQ(text_of(body_object(refused), "message"), "bu sunucudan yasaklandin");
    EXPECT_FALSE(server.model().is_member(server_id, veli));

    ASSERT_EQ(call("DELETE", bans + "/" + veli, ali).status, 204);
    EXPECT_EQ(call("POST", join, veli).status, 200);
    EXPECT_TRUE(server.model().is_member(server_id, veli));
}

// What a moderator does to a member reaches that member as an unread notice of its kind, with
// the server's name and the reason; acting on one's own message or lifting a time-out does not.
TEST_F(MessagesTest, ModerationLeavesANoticeForItsTarget) {
    struct Case {
        const char* name;
        std::function<int()> act;  // the answer's status
        std::string kind;          // "" = no notice
        std::string body;
    };
    const std::string members = "/api/v1/servers/" + server_id + "/members/" + veli;
    auto posted_by = [&](const std::string& author) {
        return server.model().post_message(author, channel, "yazi")->message.id;
    };
    const std::vector<Case> cases = {
        {"time-out",
         [&] {
             return call("PUT", members + "/timeout", ali, R"({"seconds":60,"reason":"sakin ol"})")
                 .status;
         },
         "member_timed_out", "Bahce: sakin ol"},
        {"time-out lifted", [&] { return call("DELETE", members + "/timeout", ali).status; }, "",
         ""},
        {"message deleted by a moderator",
         [&] {
             const auto id = posted_by(veli);
             return call("DELETE", "/api/v1/channels/" + channel + "/messages/" + id, ali,
                         R"({"reason":"spam"})")
                 .status;
         },
         "content_removed", "Bahce: spam"},
        {"own message deleted",
         [&] {
             const auto id = posted_by(veli);
             return call("DELETE", "/api/v1/channels/" + channel + "/messages/" + id, veli).status;
         },
         "", ""},
        {"report closed",
         [&] {
             const auto id = posted_by(ali);
             if (call("POST", "/api/v1/channels/" + channel + "/messages/" + id + "/reports", veli,
                      R"({"category":"spam","note":""})")
                     .status != 204)
                 return 0;
             const auto open = server.model().open_reports_of(ali, server_id);
             return call("POST", "/api/v1/servers/" + server_id + "/reports/" + open->back().id,
                         ali, R"({"actioned":false,"resolution":"kurala uygun"})")
                 .status;
         },
         "report_resolved", "Bahce: kurala uygun"},
        {"kick", [&] { return call("DELETE", members, ali, R"({"reason":"yeter"})").status; },
         "member_kicked", "Bahce: yeter"},
        {"ban without a reason",
         [&] {
             server.model().add_member(server_id, veli);
             return call("POST", "/api/v1/servers/" + server_id + "/bans", ali,
                         R"({"user_id":")" + veli + R"(","reason":""})")
                 .status;
         },
         "member_banned", "Bahce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = server.model().notices_of(veli).size();
        const int status = c.act();
        EXPECT_GE(status, 200);
        EXPECT_LT(status, 300);
        const auto reply = call("GET", "/api/v1/users/@me/notices", veli);
        ASSERT_EQ(reply.status, 200);
        const auto listed = json::parse(reply.body).as_array();
        if (c.kind.empty()) {
            EXPECT_EQ(listed.size(), before);
            continue;
        }
        ASSERT_EQ(listed.size(), before + 1);
        const auto& newest = listed.at(0).as_object();  // newest first
        EXPECT_EQ(text_of(newest, "kind"), c.kind);
        EXPECT_EQ(text_of(newest, "body"), c.body);
        EXPECT_TRUE(newest.at("read_at").is_null());
    }
    EXPECT_TRUE(server.model().notices_of(ali).empty()) << "the moderator got a notice";
}

// A read mark belongs to the account: after a new login the read states still name it, with the
// channel's newest message and the number of others' messages after the mark.
TEST_F(MessagesTest, ReadPositionsSurviveANewLogin) {
    auto post = [&](const std::string& author) {
        return server.model().post_message(author, channel, "yazi")->message.id;
    };
    const auto first = post(ali);
    ASSERT_EQ(call("PUT", "/api/v1/channels/" + channel + "/ack", veli,
                   R"({"message_id":")" + first + R"("})")
                  .status,
              204);
    post(ali);
    post(veli);  // one's own messages are never unread
    const auto newest = post(ali);

    // A login of its own: new tokens, new connection.
    const auto login = post_json(url(), "/api/v1/auth/login",
                                 R"({"email":"veli@ornek.com","password":"parola123"})");
    ASSERT_EQ(login.status, 200);
    const auto token = text_of(body_object(login), "token");
    const auto reply = get_with_bearer(url(), "/api/v1/users/@me/read-states", token);
    ASSERT_EQ(reply.status, 200);
    const auto states = json::parse(reply.body).as_array();
    ASSERT_EQ(states.size(), 1u);
    const auto& state = states.at(0).as_object();
    EXPECT_EQ(text_of(state, "channel_id"), channel);
    EXPECT_EQ(text_of(state, "last_read_id"), first);
    EXPECT_EQ(text_of(state, "last_message_id"), newest);
    EXPECT_EQ(state.at("unread_count").to_number<std::int64_t>(), 2);
}

}  // namespace
}  // namespace pelmaris::testserver
