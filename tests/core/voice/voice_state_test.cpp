// My voice state: the flags read from AppState, and the announcement that sends the frame first
// and records the change only after it went out.
#include "core/voice/voice_state.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/json.h"
#include "tests/core/gateway/fake_frame_writer.h"

namespace pelmaris::voice {
namespace {

using gateway::testing::FakeConnection;
using shell::AppState;
using shell::VoiceMember;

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
        state.voice_rooms["70"]["1"] = VoiceMember{"ali", true, false, true, false};
        state.voice_rooms["70"]["2"] = VoiceMember{"veli", false, true, false, true};
        state.voice_rooms["80"]["2"] = VoiceMember{"veli", true, true, true, true};
        EXPECT_EQ(my_voice_flags(state), c.expected);
    }
    AppState state;
    state.my_user_id = "1";
    state.voice_rooms["70"]["1"] = VoiceMember{"ali", false, true, false, true};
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

    void connect() { ASSERT_TRUE(gateway::store_live_conn(gw, fake.conn).ok()); }

    base::Result<void, server::RestError> send(std::string room, VoiceFlags flags, bool left) {
        return base::block_on(send_voice_state(std::move(room), flags, left, state, gw));
    }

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
    ASSERT_TRUE(s.voice_rooms.contains("70"));
    EXPECT_FALSE(s.voice_rooms.at("70").contains("1"));
    EXPECT_TRUE(s.voice_rooms.at("70").contains("2"));
}

TEST_F(SendVoiceStateTest, LeavingAnotherRoomKeepsTheCurrentOne) {
    connect();
    (void)state.write([](AppState& s) { s.voice_rooms["80"]["1"] = VoiceMember{"ali"}; });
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
        std::lock_guard guard(fake.log->mutex);
        fake.log->fail_with = "soket kapali";
    }
    auto failed = send("80", {}, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(server::rest_error_message(failed.error()), "cerceve gonderilemedi: soket kapali");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SendVoiceStateTest, APoisonedStateAfterTheSendIsReported) {
    connect();
    state.poison();
    auto sent = send("80", {}, false);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(server::rest_error_message(sent.error()), "state kilidi zehirlendi");
    EXPECT_EQ(fake.log->snapshot_written().size(), 1u);  // the server heard it anyway
}

}  // namespace
}  // namespace pelmaris::voice
