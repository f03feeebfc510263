// The voice commands through the assembled core against the test chat server: voice_leave,
// voice_set_mute and voice_set_media (one voice_state_update frame each, the flags merged with
// mine), the signalling relay to a peer in my room, and the ICE server list.
#include "core/voice/voice_commands.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

namespace json = boost::json;
using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::VoiceMember;
using voice::VoiceFlags;

constexpr const char* kVoiceFrame = "voice_state_update";
constexpr const char* kSignalFrame = "webrtc_signal_send";

// The tests look at both ends: the frames the test server received and the state the core holds.
// The ids below stay empty until seed_server has run, so a test calls it directly, or through
// log_in or join_room, before using them. Tests that start the app themselves do so to arrange
// something first.
class VoiceCommandsTest : public CoreAppFixture {
  public:
    // A server with a voice channel; ali and veli are members.
    void seed_server() {
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
        // The ids build on each other: the channel needs the server's id, and veli's membership
        // needs both his account and the server.
        server_id = server.model().create_server(ali, "Bahce");
        room = server.model().add_channel(server_id, "Sohbet", "voice");
        server.model().add_member(server_id, veli);
    }

    // Logged in, a member of a server with a voice channel; veli is a member too.
    void log_in() {
        // Seeding comes before the app starts, so the server and its voice channel already exist
        // when ali logs in.
        seed_server();
        start_app();
        ASSERT_EQ(login().type, 17);
        // The login reply does not show that the server has read a subscribe frame. The helpers
        // emit events to a whole server, so this waits until ali's latest stream has a
        // subscription.
        ASSERT_TRUE(eventually([&] {
            return !server.gateway().subscriptions(server.gateway().streams_of(ali).back()).empty();
        }));
    }

    // Logged in and in the voice room (joined through select_channel).
    void join_room() {
        log_in();
        // The join is followed from end to end: the reply, the frame's arrival, the server's
        // record of the room, then the events sent back. Clearing comes last because a join uses
        // the same frame name as a flag change or a leave. A join frame left in the list would
        // make only_voice_frame count two instead of one.
        ASSERT_EQ(envelope_of("select_channel", {{"channelId", room}}).type, 10);
        ASSERT_TRUE(server.gateway().wait_for_frames(kVoiceFrame, 1, 10s));
        ASSERT_TRUE(eventually([&] { return server.model().voice_room_of(ali) == room; }));
        settle();
        server.gateway().clear_frames();
    }

    // Veli joins the room as the server tells it.
    void veli_joins() {
        // The server's record and the event are two separate steps here. The wait below watches
        // for the effect of the event on the core's state.
        ASSERT_TRUE(server.model().update_voice(veli, room, false).ok());
        server.gateway().emit_to_server(server_id, "voice_state",
                                        {{"channel_id", room},
                                         {"user_id", veli},
                                         {"left", false},
                                         {"username", "Veli"},
                                         {"self_mute", false},
                                         {"self_deaf", false},
                                         {"self_video", false},
                                         {"self_stream", false}});
        ASSERT_TRUE(eventually([&] {
            const AppState s = state();
            const auto members = s.voice_rooms.find(room);
            return members != s.voice_rooms.end() && members->second.contains(veli);
        }));
    }

    // Waits until every event the server sent me so far has been applied: events arrive in
    // order, so a marker sent now is applied after them.
    void settle() {
        // Each call needs a new name, isaret1, then isaret2: a repeated one would already be in
        // the state and the wait would end at once. The markers gather in a room of their own, so
        // they never show up among the members of the tested room.
        const std::string marker = "isaret" + std::to_string(++markers);
        server.gateway().emit_to_user(ali, "voice_state",
                                      {{"channel_id", "isaretler"},
                                       {"user_id", marker},
                                       {"left", false},
                                       {"username", marker}});
        ASSERT_TRUE(eventually([&] {
            const AppState s = state();
            const auto members = s.voice_rooms.find("isaretler");
            return members != s.voice_rooms.end() && members->second.contains(marker);
        }));
    }

    // My entry in the room as the core holds it; none when absent.
    std::optional<VoiceMember> my_entry() {
        // One copy of the state serves all the lookups, so the iterators belong to the same map
        // and the entry comes from a single moment.
        const AppState s = state();
        const auto members = s.voice_rooms.find(room);
        if (members == s.voice_rooms.end()) return std::nullopt;
        const auto me = members->second.find(ali);
        if (me == members->second.end()) return std::nullopt;
        return me->second;
    }

    // The only voice_state_update frame sent since the last clear.
    json::object only_voice_frame() {
        // The checks are EXPECT because gtest's ASSERT works only in functions returning void.
        // Waiting for one frame and then demanding a count of exactly one also catches a duplicate
        // that has already arrived.
        EXPECT_TRUE(server.gateway().wait_for_frames(kVoiceFrame, 1, 10s));
        const auto frames = server.gateway().frames(kVoiceFrame);
        EXPECT_EQ(frames.size(), 1u);
        // An empty object makes the caller's comparison fail with a readable difference, where
        // as_object would throw on another kind of value.
        if (frames.empty() || !frames[0].d.is_object()) return {};
        return frames[0].d.as_object();
    }

    std::string veli;
    std::string server_id;
    std::string room;
    // gtest builds a new fixture object for each test, so the numbering starts again with a fresh
    // core.
    int markers = 0;
};

// The whole payload a voice frame should carry. Tests compare it as one object, so a missing or an
// extra field fails as well as a wrong one; the order of the keys does not matter.
json::object voice_data(const std::string& room, VoiceFlags flags, bool left) {
    return {{"channel_id", room},
            {"self_mute", flags.self_mute},
            {"self_deaf", flags.self_deaf},
            {"self_video", flags.self_video},
            {"self_stream", flags.self_stream},
            {"left", left}};
}

// ---- voice_set_mute and voice_set_media

TEST_F(VoiceCommandsTest, FlagCommandsSetTheirPairAndKeepTheOther) {
    struct Case {
        std::string name;
        std::optional<VoiceFlags> mine;  // none: no own entry in the room
        std::string command;
        json::object arguments;
        VoiceFlags sent;
    };
    // Flags are listed as mute, deafen, camera, screen. In the first case mine are off, off, on,
    // off; voice_set_mute brings on, off for the first pair, and the camera's on is carried over,
    // giving on, off, on, off. Without an own entry the pair the command does not name counts as
    // off.
    const std::vector<Case> cases = {
        {"mute keeps the camera on",
         VoiceFlags{false, false, true, false},
         "voice_set_mute",
         {{"selfMute", true}, {"selfDeaf", false}},
         {true, false, true, false}},
        {"screen keeps mute and deafen",
         VoiceFlags{true, true, false, false},
         "voice_set_media",
         {{"selfVideo", false}, {"selfStream", true}},
         {true, true, false, true}},
        {"no own entry: camera and screen off",
         std::nullopt,
         "voice_set_mute",
         {{"selfMute", true}, {"selfDeaf", true}},
         {true, true, false, false}},
        {"media without an entry: mute and deafen off",
         std::nullopt,
         "voice_set_media",
         {{"selfVideo", true}, {"selfStream", false}},
         {false, false, true, false}},
    };
    join_room();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](AppState& s) {
            auto& members = s.voice_rooms[room];
            // The cases share one room, so the entry left by the case before has to go. The second
            // case ends with the screen on; if that stayed, the third would merge it in and send
            // screen on where off is expected.
            members.erase(ali);
            if (c.mine) {
                members[ali] = VoiceMember{"Ali", c.mine->self_mute, c.mine->self_deaf,
                                           c.mine->self_video, c.mine->self_stream};
            }
        });
        // Both baselines are taken after the edit, so the checks below concern the command alone.
        server.gateway().clear_frames();
        const std::size_t pushed = pushed_packets();

        const Envelope reply = envelope_of(c.command, c.arguments);
        const json::object sent = only_voice_frame();
        settle();  // the server's own voice_state for me has come back too

        EXPECT_EQ(reply.type, 12);
        EXPECT_TRUE(reply.payload.empty());
        EXPECT_EQ(sent, voice_data(room, c.sent, false));
        EXPECT_GT(pushed_packets(), pushed);  // a snapshot went with the answer
        // For the two cases that began without an entry this also shows that one exists
        // afterwards. Reading after settle means the flags must still hold once the server's echo
        // has been applied over the local change.
        const auto entry = my_entry();
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(
            (VoiceFlags{entry->self_mute, entry->self_deaf, entry->self_video, entry->self_stream}),
            c.sent);
        EXPECT_EQ(state().current_voice_room, room);
    }
}

// ---- voice_leave

TEST_F(VoiceCommandsTest, LeaveAnnouncesLeftAndClearsMyRoom) {
    join_room();
    // With veli in the room, the checks can tell removing my entry from emptying the room.
    veli_joins();
    // All four flags are switched on so that the frame can prove a leave does not merge them: it
    // must carry four times false.
    edit([&](AppState& s) {
        s.voice_rooms[room][ali] = VoiceMember{"Ali", true, true, true, true};
    });

    const Envelope reply = envelope_of("voice_leave", {});

    EXPECT_EQ(reply.type, 11);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(only_voice_frame(), voice_data(room, VoiceFlags{}, true));
    const AppState s = state();
    EXPECT_FALSE(s.current_voice_room.has_value());
    ASSERT_TRUE(s.voice_rooms.contains(room));  // the room's map stays
    EXPECT_FALSE(s.voice_rooms.at(room).contains(ali));
    EXPECT_TRUE(s.voice_rooms.at(room).contains(veli));
    // The server handles the frame in its own time, after the core has answered, so its record is
    // waited for.
    EXPECT_TRUE(eventually([&] { return server.model().voice_room_of(ali).empty(); }));
}

// ---- a room joined before the login

// The packet type a command of another core answered with; -1 when it gave none.
int answer_type(app::CoreApp& core, const std::string& name, json::object arguments) {
    // The call moves into the core while the future stays here to receive the answer.
    auto pending = host::make_call(name, host::NamedArguments{std::move(arguments)});
    // A call the core does not accept returns at once, because the wait on the right is then
    // skipped.
    if (!core.dispatch_command(std::move(pending.call)) ||
        pending.answer.wait_for(20s) != std::future_status::ready) {
        return -1;
    }
    const host::Answer answer = pending.answer.get();
    const auto* raw = std::get_if<host::RawReply>(&answer);
    if (!raw) return -1;
    auto packet = shell::decode_core_packet(raw->bytes);
    return packet ? packet->type : -1;
}

TEST_F(VoiceCommandsTest, ALaterLoginSeesWhoIsAlreadyInTheRoom) {
    seed_server();
    // Veli joins the room and mutes in a core of his own before Ali logs in.
    host::MemoryHost veli_host;
    // Declared after its host, so it is destroyed before it when the test ends, also when an
    // ASSERT returns early.
    std::optional<app::CoreApp> veli_app;
    veli_app.emplace(veli_host, options());
    ASSERT_TRUE(veli_app->setup().ok());
    ASSERT_EQ(answer_type(*veli_app, "gateway_connect",
                          {{"baseUrl", server.base_url()},
                           {"mode", "login"},
                           {"email", "veli@ornek.com"},
                           {"password", kPassword}}),
              17);
    ASSERT_EQ(answer_type(*veli_app, "select_channel", {{"channelId", room}}), 10);
    ASSERT_EQ(answer_type(*veli_app, "voice_set_mute", {{"selfMute", true}, {"selfDeaf", false}}),
              12);
    // Two frames, the join and the mute, must have reached the server before ali's core starts.
    // Ali therefore cannot have heard either as a live event.
    ASSERT_TRUE(server.gateway().wait_for_frames(kVoiceFrame, 2, 10s));

    start_app();
    ASSERT_EQ(login().type, 17);

    // Ali's core learns of Veli from the server alone, with the flags Veli announced.
    ASSERT_TRUE(eventually([&] {
        const AppState s = state();
        const auto members = s.voice_rooms.find(room);
        return members != s.voice_rooms.end() && members->second.contains(veli);
    }));
    // Veli may appear before the last of the events has been applied, so the flags are compared
    // after a marker has come through.
    settle();
    EXPECT_EQ(state().voice_rooms.at(room).at(veli), (VoiceMember{"Veli", true, false, false, false}));

    // Joining, Ali finds himself beside Veli, each of them once.
    ASSERT_EQ(envelope_of("select_channel", {{"channelId", room}}).type, 10);
    // Type 8 packets carry the state snapshot. ParseFromString clears the message first, so after
    // the loop it holds the newest one. The packets are read once without waiting, which relies on
    // the snapshot being there by the time the join is answered.
    pelmaris::StateMirror last;
    for (const auto& bytes : channel->packets()) {
        auto packet = shell::decode_core_packet(bytes);
        if (packet && packet->type == 8) ASSERT_TRUE(last.ParseFromString(packet->payload));
    }
    EXPECT_EQ(last.active_voice_room_id(), room);
    // A multiset keeps repeats: ali listed twice would give three entries and fail, where a plain
    // set would hide it.
    std::multiset<std::string> participants;
    for (const auto& participant : last.voice_participants())
        participants.insert(participant.user_id());
    EXPECT_EQ(participants, (std::multiset<std::string>{ali, veli}));
    veli_app->shutdown();
}

// ---- failures

TEST_F(VoiceCommandsTest, OutsideAVoiceRoomEveryCommandFailsAndSendsNothing) {
    struct Case {
        std::string command;
        json::object arguments;
        std::string message;
        std::uint32_t source;
    };
    // A message is the command's label, the word cozulemedi and the reason. The source number
    // equals the type the command answers with on success, 11 for leaving and 12 for both flag
    // commands.
    const std::vector<Case> cases = {
        {"voice_leave", {}, "ses kanalindan ayrilma cozulemedi: ses kanalinda degilsin", 11},
        {"voice_set_mute",
         {{"selfMute", true}, {"selfDeaf", false}},
         "ses durumu bildirme cozulemedi: ses kanalinda degilsin",
         12},
        {"voice_set_media",
         {{"selfVideo", true}, {"selfStream", false}},
         "goruntu durumu bildirme cozulemedi: ses kanalinda degilsin",
         12},
    };
    // Logged in but not joined: the connection is live and the channel exists, so being outside a
    // room is what makes the commands fail.
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t pushed = pushed_packets();

        const auto error = error_of(envelope_of(c.command, c.arguments));

        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), c.source);
        EXPECT_EQ(pushed_packets(), pushed);  // no snapshot on failure
    }
    // The frames were not cleared in this test, so this covers everything since the start, the
    // login included.
    EXPECT_TRUE(server.gateway().frames(kVoiceFrame).empty());
}

// The three commands run one after another on the same planted state. Had the leave cleared the
// room locally before failing, the next command would report being outside a room instead of the
// missing connection.
TEST_F(VoiceCommandsTest, WithoutAConnectionNothingChangesLocally) {
    struct Case {
        std::string command;
        json::object arguments;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"voice_leave", {}, "ses kanalindan ayrilma"},
        {"voice_set_mute", {{"selfMute", true}, {"selfDeaf", true}}, "ses durumu bildirme"},
        {"voice_set_media", {{"selfVideo", true}, {"selfStream", true}}, "goruntu durumu bildirme"},
    };
    start_app();
    // There is no login here, so my id, my room and my entry are planted by hand. With those in
    // place the missing connection is the reason that remains.
    edit([](AppState& s) {
        s.my_user_id = "1";
        s.current_voice_room = "70";
        s.voice_rooms["70"]["1"] = VoiceMember{"Ali", false, false, false, false};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);

        const auto error = error_of(envelope_of(c.command, c.arguments));

        EXPECT_EQ(error.message(), c.label + " cozulemedi: gateway baglantisi yok");
        const AppState s = state();
        EXPECT_EQ(s.current_voice_room, std::optional<std::string>("70"));
        // Both flag commands ask for values that differ from the planted ones, and the mute case
        // asks for true, so a local change made too early would show here.
        EXPECT_EQ(s.voice_rooms.at("70").at("1").self_mute, false);
    }
}

TEST_F(VoiceCommandsTest, APoisonedStateFailsBeforeAnythingIsSent) {
    // The join comes first so that a room and a connection exist and the poisoned state is what
    // stops the command. It also leaves the frame list empty for the last check.
    join_room();
    app->state().poison();

    const auto error =
        error_of(envelope_of("voice_set_mute", {{"selfMute", true}, {"selfDeaf", false}}));

    EXPECT_EQ(error.sourcetype(), 12u);
    EXPECT_TRUE(server.gateway().frames(kVoiceFrame).empty());
}

// ---- voice_signal_send

TEST_F(VoiceCommandsTest, ASignalCarriesItsPayloadAsJson) {
    struct Case {
        std::string kind;
        std::string data;
        json::value sent;
    };
    // The payload arrives as text and leaves as a JSON value, not as a quoted string. In the
    // offer, the raw literal holds the escapes \r\n, which become a real line break once parsed.
    // In the ice case the outer spaces disappear and the index stays a number.
    const std::vector<Case> cases = {
        {"restart", "{}", json::object{}},
        {"offer", R"({"type":"offer","sdp":"v=0\r\n"})",
         json::object{{"type", "offer"}, {"sdp", "v=0\r\n"}}},
        {"ice", R"( {"candidate":"c","sdpMid":"0","sdpMLineIndex":0} )",
         json::object{{"candidate", "c"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}},
        {"video", R"({"op":"izle","tur":"kamera"})",
         json::object{{"op", "izle"}, {"tur", "kamera"}}},
    };
    join_room();
    // The peer has to be in my room, otherwise the signal would be refused.
    veli_joins();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Cleared for each case, so that the wait for one frame and the count of one both refer to
        // the current signal.
        server.gateway().clear_frames();
        const std::size_t pushed = pushed_packets();

        const Envelope reply = envelope_of(
            "voice_signal_send", {{"peerUserId", veli}, {"kind", c.kind}, {"data", c.data}});

        EXPECT_EQ(reply.type, 18);
        EXPECT_TRUE(reply.payload.empty());
        EXPECT_EQ(pushed_packets(), pushed);  // no snapshot for a signal
        ASSERT_TRUE(server.gateway().wait_for_frames(kSignalFrame, 1, 10s));
        const auto frames = server.gateway().frames(kSignalFrame);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].d,
                  (json::value{{"target_user_id", veli}, {"kind", c.kind}, {"data", c.sent}}));
    }
}

TEST_F(VoiceCommandsTest, ARefusedSignalIsAnErrorPacketAndNothingIsSent) {
    struct Case {
        std::string name;
        bool in_room;
        // The ids exist only once the server is seeded, so the table uses placeholders that the
        // loop replaces.
        std::string peer;  // "<veli>": veli, in my room
        std::string data;
        std::string detail;  // the message after the label; a prefix for parser errors
    };
    // The empty text and the two values in a row are refused as not being JSON, just like the
    // broken one. So is 1e400, which is well formed but lies beyond the largest double, about
    // 1.8e308. The last case names ali, who is in the room himself, and still gets the message for
    // a peer who is not.
    const std::vector<Case> cases = {
        {"payload not JSON", true, "<veli>", "{teklif", "sinyal yuku JSON degil: "},
        {"empty payload", true, "<veli>", "", "sinyal yuku JSON degil: "},
        {"two values", true, "<veli>", "{} {}", "sinyal yuku JSON degil: "},
        {"number past the double range", true, "<veli>", R"({"x":1e400})",
         "sinyal yuku JSON degil: "},
        {"not in a voice room", false, "<veli>", "{}", "ses kanalinda degilsin"},
        {"peer outside my room", true, "9999", "{}", "kullanici ses odasinda degil: 9999"},
        {"peer is me", true, "<ali>", "{}", "kullanici ses odasinda degil: "},
    };
    join_room();
    veli_joins();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in both directions each time: the fifth case leaves no current room, and the sixth
        // needs it back to reach the check of the peer.
        edit([&](AppState& s) {
            if (c.in_room) {
                s.current_voice_room = room;
            } else {
                // The entries in the room's map stay, so the refusal depends on my current room
                // and not on who is listed there.
                s.current_voice_room.reset();
            }
        });
        const std::string peer = c.peer == "<veli>" ? veli : c.peer == "<ali>" ? ali : c.peer;

        ::testing::internal::CaptureStderr();
        const auto error = error_of(envelope_of(
            "voice_signal_send", {{"peerUserId", peer}, {"kind", "restart"}, {"data", c.data}}));
        // Reading the text also ends the capture, which gtest requires before the next case can
        // start another.
        const std::string log = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.sourcetype(), 18u);
        // Compared as a prefix because the parser's own wording follows the detail, and in the
        // last case my id does.
        const std::string prefix = "sinyal gonderme cozulemedi: " + c.detail;
        EXPECT_EQ(error.message().substr(0, prefix.size()), prefix) << error.message();
        // The log must hold the full message, not just the prefix, with the line ending straight
        // after it.
        EXPECT_NE(log.find("[core] " + error.message() + "\n"), std::string::npos) << log;
    }
    // Nothing is cleared inside the loop, so one check at the end covers all the cases.
    EXPECT_TRUE(server.gateway().frames(kSignalFrame).empty());
}

TEST_F(VoiceCommandsTest, AnIncomingSignalReachesTheInterfaceAsCompactJson) {
    // Veli is not placed in the room here: the signal is passed on although its sender is not
    // listed there.
    join_room();
    server.gateway().emit_to_user(ali, "webrtc_signal",
                                  {{"from_user_id", veli},
                                   {"kind", "answer"},
                                   {"data", {{"type", "answer"}, {"sdp", "v=0"}}}});

    pelmaris::WebRtcSignal signal;
    ASSERT_TRUE(eventually([&] {
        for (const auto& bytes : channel->packets()) {
            auto packet = shell::decode_core_packet(bytes);
            // A sent signal is answered with type 18 too. This test sends none, so a packet of
            // that type has to be the incoming signal.
            if (packet && packet->type == 18) return signal.ParseFromString(packet->payload);
        }
        return false;
    }));
    EXPECT_EQ(signal.peeruserid(), veli);
    EXPECT_EQ(signal.kind(), "answer");
    // Compared as text, so the absence of spaces and the order of the keys, type before sdp,
    // matter as well.
    EXPECT_EQ(signal.data(), R"({"type":"answer","sdp":"v=0"})");
}

// ---- voice_ice_servers

TEST_F(VoiceCommandsTest, IceServersArriveAsTheWholeReplyText) {
    log_in();

    const auto answer = value_of("voice_ice_servers", {{"baseUrl", server.base_url()}});

    // The answer holds a value on success and the error text otherwise. The message after the
    // assertion is evaluated only when it fails, so taking the string there does not throw on
    // success.
    ASSERT_TRUE(std::holds_alternative<json::value>(answer)) << std::get<std::string>(answer);
    const auto& text = std::get<json::value>(answer);
    ASSERT_TRUE(text.is_string());
    // The value is a string that itself contains JSON, so it is parsed a second time to look
    // inside.
    const json::value reply = json::parse(text.as_string());
    const auto& servers = reply.at("ice_servers").as_array();
    ASSERT_EQ(servers.size(), 2u);
    // The user name contains ali's id, which shows that the reply was made for the logged-in user.
    EXPECT_EQ(servers[1].at("username"), json::value("turn-" + ali));
    EXPECT_EQ(json::serialize(reply), std::string(text.as_string()));  // compact
}

TEST_F(VoiceCommandsTest, AnExpiredTokenIsRenewedOnceForIceServers) {
    log_in();
    // Expired after the login, so the core still holds a token that it believes it can use.
    server.model().expire_access_tokens(ali);

    const auto answer = value_of("voice_ice_servers", {{"baseUrl", server.base_url()}});

    ASSERT_TRUE(std::holds_alternative<json::value>(answer)) << std::get<std::string>(answer);
    EXPECT_EQ(server.model().refreshes_granted(), 1u);
    // Two requests for one command: the first with the expired token, the second after the single
    // renewal.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/voice/ice"), 2u);
}

TEST_F(VoiceCommandsTest, IceServersRefusedByTheGuards) {
    start_app();
    // The address is the right one here, so the missing login is what refuses the command. The
    // second half reverses this: logged in, but with another address.
    auto answer = value_of("voice_ice_servers", {{"baseUrl", server.base_url()}});
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    EXPECT_EQ(std::get<std::string>(answer), "once giris yapilmali");

    ASSERT_EQ(login().type, 17);
    answer = value_of("voice_ice_servers", {{"baseUrl", "http://127.0.0.1:1"}});
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the text after it is left open.
    EXPECT_EQ(std::get<std::string>(answer).rfind("oturumun sunucusu disinda bir adres", 0), 0u)
        << std::get<std::string>(answer);
    // Counted after both refusals: each must happen before a request goes out.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/voice/ice"), 0u);
}

}  // namespace
}  // namespace pelmaris::commands
