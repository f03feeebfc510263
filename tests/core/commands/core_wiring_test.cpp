// The assembled core's hooks at work: gateway messages kept in the store, the acknowledgement of
// the viewed channel when the window gains focus, the voice room announced again after a lost
// connection, and the room left on the way out through the tray.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/json.h"
#include "core/server/message_retention.h"
#include "core/shell/window_events.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::VoiceMember;
using testserver::Fault;

class CoreWiringTest : public CoreAppFixture {
  protected:
    void SetUp() override {
        CoreAppFixture::SetUp();
        server_id = server.model().create_server(ali, "Bahce");
        text_channel = server.model().channels_of(ali, server_id)->front().id;
        voice_channel = server.model().add_channel(server_id, "sohbet", "voice");
    }

    // Logged in, with the gateway subscribed to the server.
    void log_in() {
        ASSERT_EQ(login().type, 17);
        ASSERT_TRUE(server.gateway().wait_for_frames("subscribe", 1, 10s));
    }

    void join_voice_muted() {
        edit([&](AppState& s) {
            s.current_voice_room = voice_channel;
            s.voice_rooms[voice_channel][ali] = VoiceMember{"Ali", true, false, false, false};
        });
    }

    boost::json::value last_voice_frame_data() {
        const auto frames = server.gateway().frames("voice_state_update");
        if (frames.empty()) return nullptr;
        return frames.back().d;
    }

    std::string server_id;
    std::string text_channel;
    std::string voice_channel;
};

TEST_F(CoreWiringTest, GatewayMessagesAreKeptInTheStoreAndCounted) {
    start_app();
    log_in();
    server.gateway().emit_to_server(server_id, "message_create",
                                    {{"id", "5001"},
                                     {"channel_id", text_channel},
                                     {"author", {{"id", ali}, {"username", "Ali"}}},
                                     {"content", "merhaba"}});
    // The count is shown ahead of the store; the store has the message once it is confirmed.
    const auto confirmed = [&](std::uint64_t count) {
        return eventually([&] {
            const AppState s = state();
            return s.persisted_messages == count && s.unconfirmed_kept_change == 0;
        });
    };
    ASSERT_TRUE(confirmed(1));
    const auto kept = base::block_on(store().recent_messages(text_channel, 10));
    ASSERT_TRUE(kept.ok());
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front(), (server::store::StoredMessage{"5001", text_channel, ali, "merhaba"}));

    server.gateway().emit_to_server(server_id, "message_delete",
                                    {{"id", "5001"}, {"channel_id", text_channel}});
    EXPECT_TRUE(confirmed(0));
    const auto left = base::block_on(store().recent_messages(text_channel, 10));
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE(left->empty());
}

// A long session keeps each channel's newest messages, in memory and on disk alike; a message
// the reducer refuses (a channel the user does not have, content over the server's limit)
// reaches neither.
TEST_F(CoreWiringTest, EachChannelKeepsItsNewestMessagesInMemoryAndOnDisk) {
    constexpr std::size_t kept = server::kKeptMessagesPerChannel;
    start_app();
    log_in();
    const auto emit = [&](const std::string& channel, std::size_t n, std::string content) {
        server.gateway().emit_to_server(server_id, "message_create",
                                        {{"id", std::to_string(100000 + n)},
                                         {"channel_id", channel},
                                         {"author", {{"id", ali}, {"username", "Ali"}}},
                                         {"content", std::move(content)}});
    };
    for (std::size_t n = 0; n <= kept; ++n) emit(text_channel, n, "mesaj " + std::to_string(n));
    emit("yok", kept + 1, "baska bir kanal");
    emit(text_channel, kept + 2, std::string(server::kServerMessageLengthLimit + 1, 'x'));
    // A last accepted message, so that everything before it has been through the cache work.
    emit(text_channel, kept + 3, "son");

    ASSERT_TRUE(eventually([&] {
        const AppState s = state();
        const auto held = s.message_cache.find(text_channel);
        return s.unconfirmed_kept_change == 0 && held != s.message_cache.end() &&
               !held->second.empty() &&
               held->second.back().id == std::to_string(100000 + kept + 3);
    }));
    ASSERT_TRUE(eventually([&] {
        const auto count = base::block_on(store().count_messages());
        const auto rows = base::block_on(store().recent_messages(text_channel, 1));
        return count.ok() && *count == kept && rows.ok() && rows->size() == 1 &&
               rows->back().id == std::to_string(100000 + kept + 3);
    }));

    const AppState s = state();
    EXPECT_EQ(s.persisted_messages, kept);
    EXPECT_FALSE(s.message_cache.contains("yok"));
    const auto& held = s.message_cache.at(text_channel);
    ASSERT_EQ(held.size(), kept);
    EXPECT_EQ(held.front().id, "100002");  // the two oldest made room for the two newest

    const auto rows = base::block_on(store().recent_messages(text_channel, 4294967295u));
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), kept);
    std::vector<std::string> held_ids, stored_ids;
    for (const auto& m : held) held_ids.push_back(m.id);
    for (const auto& m : *rows) stored_ids.push_back(m.id);
    std::sort(held_ids.begin(), held_ids.end());
    std::sort(stored_ids.begin(), stored_ids.end());
    EXPECT_EQ(stored_ids, held_ids);
    EXPECT_TRUE(base::block_on(store().recent_messages("yok", 10))->empty());
}

// Messages from others in the channel being read are acknowledged as they come; those that come
// while an acknowledgement is on its way go together, as one of the newest.
TEST_F(CoreWiringTest, ABurstInTheViewedChannelIsAcknowledgedByItsNewest) {
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = kPassword, .handle = "veli", .username = "Veli"});
    const std::string other_channel = server.model().add_channel(server_id, "ikinci");
    start_app();
    app->desktop().attach(shell::DesktopPorts{});
    log_in();
    ASSERT_EQ(state().active_channel_id, text_channel);
    const std::string path = "/api/v1/channels/" + text_channel + "/ack";
    const auto held = server.faults().script({.method = "PUT", .path = path}, Fault::hold(), 1);
    const auto emit = [&](const std::string& channel, const std::string& id) {
        server.gateway().emit_to_server(server_id, "message_create",
                                        {{"id", id},
                                         {"channel_id", channel},
                                         {"author", {{"id", veli}, {"username", "Veli"}}},
                                         {"content", "mesaj " + id}});
    };

    emit(text_channel, "6001");
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    for (const char* id : {"6002", "6003", "6004", "6005"}) emit(text_channel, id);
    // The reader takes frames one by one, handing each one's acknowledgement over before the
    // next: once a later frame shows, every one of the burst was handed over.
    emit(other_channel, "6006");
    ASSERT_TRUE(eventually([&] { return state().message_cache.contains(other_channel); }));
    server.faults().release(held);

    ASSERT_TRUE(server.requests().wait_for("PUT", path, 2, 10s));
    ASSERT_TRUE(eventually([&] {
        const auto read = server.model().read_states_of(ali);
        return std::any_of(read.begin(), read.end(), [&](const auto& mark) {
            return mark.channel_id == text_channel && mark.last_read_id == "6005";
        });
    }));
    std::vector<std::string> acknowledged;
    for (const auto& ack : server.requests().matching("PUT", path)) acknowledged.push_back(ack.body());
    EXPECT_EQ(acknowledged, (std::vector<std::string>{R"({"message_id":"6001"})",
                                                      R"({"message_id":"6005"})"}));
    EXPECT_EQ(state().read_states.at(text_channel).unread_count, 0u);
}

TEST_F(CoreWiringTest, GainingFocusAcknowledgesTheViewedChannel) {
    server.model().set_read_state(ali, {.channel_id = text_channel,
                                        .last_read_id = "10",
                                        .last_message_id = "12",
                                        .unread_count = 2});
    start_app();
    app->desktop().attach(shell::DesktopPorts{});
    app->desktop().on_focus_changed(false);
    log_in();
    ASSERT_EQ(state().active_channel_id, text_channel);
    EXPECT_EQ(state().read_states.at(text_channel).unread_count, 2u);  // unfocused: not marked

    app->desktop().on_focus_changed(true);

    EXPECT_EQ(state().read_states.at(text_channel).unread_count, 0u);
    const std::string path = "/api/v1/channels/" + text_channel + "/ack";
    ASSERT_TRUE(server.requests().wait_for("PUT", path, 1, 10s));
    const auto acks = server.requests().matching("PUT", path);
    EXPECT_EQ(acks.front().body(), R"({"message_id":"12"})");
    EXPECT_EQ(acks.front().bearer_token(), state().access_token);
}

TEST_F(CoreWiringTest, AfterALostConnectionMyVoiceRoomIsAnnouncedAgain) {
    start_app();
    log_in();
    join_voice_muted();
    server.gateway().drop_user(ali, testserver::DropStyle::reset);

    ASSERT_TRUE(server.gateway().wait_for_frames("voice_state_update", 1, 20s));
    EXPECT_EQ(last_voice_frame_data(), base::parse_json(R"({"channel_id":")" + voice_channel +
                                                        R"(","self_mute":true,"self_deaf":false,)"
                                                        R"("self_video":false,"self_stream":false,)"
                                                        R"("left":false})")
                                           .value());
    EXPECT_TRUE(eventually([&] { return state().gateway_connected; }));
}

TEST_F(CoreWiringTest, LeavingThroughTheTrayLeavesTheVoiceRoom) {
    start_app();
    log_in();
    join_voice_muted();

    base::block_on(app->desktop().exit_from_tray(5s));

    ASSERT_TRUE(server.gateway().wait_for_frames("voice_state_update", 1, 10s));
    const auto data = last_voice_frame_data();
    EXPECT_EQ(data.at("channel_id"), boost::json::value(voice_channel));
    EXPECT_EQ(data.at("left"), true);
    EXPECT_EQ(data.at("self_mute"), false);
    const AppState s = state();
    EXPECT_EQ(s.current_voice_room, std::nullopt);
    EXPECT_FALSE(s.voice_rooms.at(voice_channel).contains(ali));
}

}  // namespace
}  // namespace pelmaris::commands
