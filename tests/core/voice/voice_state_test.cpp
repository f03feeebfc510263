// My voice state: the flags read from AppState, and the announcement that sends the frame first
// and records the change only after it went out.
#include "core/voice/voice_state.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/json.h"
#include "core/gateway/event_reducer.h"
#include "tests/core/gateway/fake_frame_writer.h"

namespace pelmaris::voice {
namespace {

using gateway::testing::FakeConnection;
using shell::AppState;
using shell::VoiceMember;

// Checks how the user's own voice flags are looked up in AppState, and how send_voice_state
// changes that state around the gateway frame it writes. The first test calls my_voice_flags on
// states built by hand. The others share a fixture that starts with user 1 in room 70 and a fake
// connection that logs frames and can be made to fail; a send can succeed only after connect().
// The echo test also feeds server events through gateway::apply_event, which has to tell late
// echoes from real news.
struct FlagsCase {
    std::string name;
    std::optional<std::string> current_room;
    VoiceFlags expected;
};

TEST(MyVoiceFlags, AreMineInTheCurrentRoomOrAllFalse) {
    const std::vector<FlagsCase> cases = {
        {"not in voice", std::nullopt, {}},
        {"room unknown", "90", {}},
        {"not listed in the room", "80", {}},
        {"listed", "70", {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.my_user_id = "1";
        state.current_voice_room = c.current_room;
        // Member 2 carries the exact opposite of my flags in room 70, and all true in room 80, so
        // reading the wrong member's entry fails the "listed" and "not listed" cases.
        state.voice_rooms["70"]["1"] = VoiceMember{"ali", true, false, true, false};
        state.voice_rooms["70"]["2"] = VoiceMember{"veli", false, true, false, true};
        state.voice_rooms["80"]["2"] = VoiceMember{"veli", true, true, true, true};
        EXPECT_EQ(my_voice_flags(state), c.expected);
    }
    AppState state;
    state.my_user_id = "1";
    state.voice_rooms["70"]["1"] = VoiceMember{"ali", false, true, false, true};
    // current_voice_room is unset here, so the flags can only come from the room passed as the
    // argument.
    EXPECT_EQ(my_voice_flags(state, "70"), (VoiceFlags{false, true, false, true}));
}

class SendVoiceStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)state.write([](AppState& s) {
            s.my_user_id = "1";
            s.my_username = "ali";
            s.current_voice_room = "70";
            s.voice_rooms["70"]["1"] = VoiceMember{"ali", true, false, false, false};
            s.voice_rooms["70"]["2"] = VoiceMember{"veli", false, false, false, false};
        });
    }

    // Kept out of SetUp so that a test can send with no connection. ASSERT_TRUE returns from this
    // helper only: after a failure here the test body still goes on.
    void connect() { ASSERT_TRUE(gateway::store_live_conn(gw, fake.conn).ok()); }

    base::Result<void, server::RestError> send(std::string room, VoiceFlags flags, bool left) {
        return base::block_on(send_voice_state(std::move(room), flags, left, state, gw));
    }

    // The lambda returns AppState by value, so a snapshot is a copy that later sends do not
    // change.
    AppState snapshot() {
        return state.read([](const AppState& s) { return s; }).value();
    }

    shell::SharedAppState state;
    gateway::GatewayState gw;
    FakeConnection fake;
};

TEST_F(SendVoiceStateTest, JoiningAnotherRoomAnnouncesOnlyTheNewRoom) {
    connect();
    ASSERT_TRUE(send("80", {false, false, true, false}, false).ok());

    const auto written = fake.log->snapshot_written();
    ASSERT_EQ(written.size(), 1u);
    // Parsed values are compared, so key order and spacing in the frame do not matter. Together
    // with the size check this shows that moving from 70 to 80 sends no separate leave frame for
    // 70.
    EXPECT_EQ(base::parse_json(written[0]).value(),
              base::parse_json(R"({"op":"voice_state_update","d":{"channel_id":"80",
                  "self_mute":false,"self_deaf":false,"self_video":true,"self_stream":false,
                  "left":false}})")
                  .value());
    const AppState s = snapshot();
    EXPECT_EQ(s.current_voice_room, "80");
    EXPECT_FALSE(s.voice_rooms.at("70").contains("1"));
    EXPECT_TRUE(s.voice_rooms.at("70").contains("2"));
    EXPECT_EQ(s.voice_rooms.at("80").at("1"), (VoiceMember{"ali", false, false, true, false}));
}

TEST_F(SendVoiceStateTest, LeavingRemovesMeAndKeepsTheRoom) {
    connect();
    ASSERT_TRUE(send("70", {}, true).ok());

    const auto written = fake.log->snapshot_written();
    ASSERT_EQ(written.size(), 1u);
    const auto frame = base::parse_json(written[0]).value();
    EXPECT_EQ(frame.at("d").at("left"), true);
    EXPECT_EQ(frame.at("d").at("channel_id"), "70");
    const AppState s = snapshot();
    EXPECT_EQ(s.current_voice_room, std::nullopt);
    // The room's entry has to survive because member 2 is still in it; the ASSERT stops the test
    // before at() could throw.
    ASSERT_TRUE(s.voice_rooms.contains("70"));
    EXPECT_FALSE(s.voice_rooms.at("70").contains("1"));
    EXPECT_TRUE(s.voice_rooms.at("70").contains("2"));
}

TEST_F(SendVoiceStateTest, LeavingAnotherRoomKeepsTheCurrentOne) {
    connect();
    (void)state.write([](AppState& s) { s.voice_rooms["80"]["1"] = VoiceMember{"ali"}; });
    // The room left is 80 while the current one is 70, so only my entry in 80 goes;
    // current_voice_room is cleared only when the room left is the current one.
    ASSERT_TRUE(send("80", {}, true).ok());
    const AppState s = snapshot();
    EXPECT_EQ(s.current_voice_room, "70");
    EXPECT_FALSE(s.voice_rooms.at("80").contains("1"));
    EXPECT_TRUE(s.voice_rooms.at("70").contains("1"));
}

TEST_F(SendVoiceStateTest, NothingChangesLocallyWhenTheFrameCannotGoOut) {
    const AppState before = snapshot();
    auto no_connection = send("80", {}, false);
    ASSERT_FALSE(no_connection.ok());
    EXPECT_EQ(server::rest_error_message(no_connection.error()), "gateway baglantisi yok");

    connect();
    {
        // The inner scope ends the lock before the next send, so the log's mutex is not held while
        // that send runs.
        std::lock_guard guard(fake.log->mutex);
        fake.log->fail_with = "soket kapali";
    }
    auto failed = send("80", {}, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(server::rest_error_message(failed.error()), "cerceve gonderilemedi: soket kapali");
    // Taken before the first attempt, this one copy covers both failures: no connection, and a
    // write that fails.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SendVoiceStateTest, APoisonedStateAfterTheSendIsReported) {
    connect();
    state.poison();
    // The poisoned lock does not hold back the frame, it makes recording the change fail. Unlike
    // the two failures above, this error does not mean that nothing was sent.
    auto sent = send("80", {}, false);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(server::rest_error_message(sent.error()), "state kilidi zehirlendi");
    EXPECT_EQ(fake.log->snapshot_written().size(), 1u);  // the server heard it anyway
}

struct EchoCase {
    std::string name;
    // My announcements, each a camera and screen pair, in the order sent.
    std::vector<std::pair<bool, bool>> announced;
    // The server's voice state events about me, each a camera and screen pair, in arrival order.
    std::vector<std::pair<bool, bool>> heard;
    // My entry in room 70 once all of heard is applied. Mute is true in every case because
    // announcements and events both carry it.
    VoiceMember expected;
};

// The server echoes each announcement to everyone, me included, a round trip after it went
// out; camera and screen turned on within that round trip give two echoes behind two records.
TEST_F(SendVoiceStateTest, AnEchoOfAnAnnouncementReplacedSinceDoesNotUndoTheNewerOne) {
    // In the first case the entry already holds camera and screen on when the echo {false, true}
    // arrives. It matches an older announcement, so it is dropped; applying it would switch the
    // camera off again.
    const std::vector<EchoCase> cases = {
        {"screen then camera, first echo", {{false, true}, {true, true}}, {{false, true}},
         {"ali", true, false, true, true}},
        {"screen then camera, both echoes", {{false, true}, {true, true}},
         {{false, true}, {true, true}}, {"ali", true, false, true, true}},
        {"camera on, off and on again, the first two echoes",
         {{true, false}, {false, false}, {true, false}}, {{true, false}, {false, false}},
         {"ali", true, false, true, false}},
        {"the last announcement echoed", {{true, false}}, {{true, false}},
         {"ali", true, false, true, false}},
        // Not an echo of mine: the server's own word (say another device's), applied.
        {"a state I never announced", {{true, true}}, {{false, false}},
         {"ali", true, false, false, false}},
        {"after every echo, the server's later word", {{true, false}},
         {{true, false}, {false, false}}, {"ali", true, false, false, false}},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [video, stream] : c.announced) {
            ASSERT_TRUE(send("70", {true, false, video, stream}, false).ok());
        }
        for (const auto& [video, stream] : c.heard) {
            const auto event = base::parse_json(fmt::format(
                R"({{"channel_id":"70","user_id":"1","username":"ali","self_mute":true,
                    "self_video":{},"self_stream":{}}})",
                video, stream));
            // Must come before the write below, which dereferences event.
            ASSERT_TRUE(event.ok());
            (void)state.write(
                [&](AppState& s) { (void)gateway::apply_event(s, "voice_state", 7, &*event); });
        }
        EXPECT_EQ(snapshot().voice_rooms.at("70").at("1"), c.expected);
        // The next case starts from a state the server has settled.
        (void)state.write([](AppState& s) { s.unechoed_voice_states.clear(); });
    }
}

TEST_F(SendVoiceStateTest, LeavingForgetsTheAnnouncementsStillUnechoed) {
    connect();
    ASSERT_TRUE(send("70", {false, false, true, false}, false).ok());
    EXPECT_EQ(snapshot().unechoed_voice_states.size(), 1u);
    // The leave itself adds no record to wait for, and the earlier one goes too; left behind, it
    // could make a matching server event after a rejoin pass for an old echo.
    ASSERT_TRUE(send("70", {}, true).ok());
    EXPECT_TRUE(snapshot().unechoed_voice_states.empty());
}

}  // namespace
}  // namespace pelmaris::voice
