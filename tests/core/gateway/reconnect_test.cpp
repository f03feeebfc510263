// The session entry and the reconnect loop against the test chat server: the delay table and
// the numbered log lines (waits recorded by an injected sleep, nothing really waited), resume
// with the replay applied once, a fresh stream after invalid_stream or a server restart, the
// voice rejoin, one loop per process, and the loop's end after a logout.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json/value.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/notifier.h"
#include "core/base/timeout.h"
#include "core/gateway/gateway_tasks.h"
#include "core/gateway/session.h"
#include "core/server/http_settings.h"
#include "tests/core/gateway/fake_frame_writer.h"
#include "tests/core/gateway/session_fixture.h"

namespace pelmaris::gateway {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::eventually;
using testserver::DropStyle;
using testserver::Fault;

constexpr const char* kGatewayPath = "/api/v1/gateway";
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

TEST(ReconnectDelay, TableOfWaits) {
    const std::vector<std::pair<std::uint32_t, milliseconds>> cases = {
        {0, 0ms},  {1, 1s},   {2, 2s},     {3, 4s},
        {4, 8s},   {5, 16s},  {6, 30s},    {7, 30s},
        {21, 30s}, {22, 30s}, {1000, 30s}, {std::numeric_limits<std::uint32_t>::max(), 30s},
    };
    for (const auto& [failures, delay] : cases) {
        EXPECT_EQ(reconnect_delay(failures), delay) << failures << " failures";
    }
}

// A connection that leaves live_conn, taken or replaced, wakes whoever waits on its closed
// signal (its reader, aborted by the close that follows, never would), and replace hands it back.
TEST(LiveConnectionWatch, LeavingConnectionWakesItsWatcher) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "taken");
        GatewayState gw;
        auto log = std::make_shared<testing::FakeFrameWriter::Log>();
        auto old = make_gateway_conn(std::make_unique<testing::FakeFrameWriter>(log));
        ASSERT_TRUE(store_live_conn(gw, old).ok());
        if (replace) {
            auto next = make_gateway_conn(std::make_unique<testing::FakeFrameWriter>(log));
            auto replaced = replace_live_conn(gw, next);
            ASSERT_TRUE(replaced.ok());
            ASSERT_TRUE(replaced->has_value());
            EXPECT_TRUE(same_connection(**replaced, old));
            EXPECT_FALSE(same_connection(**replaced, next));
        } else {
            ASSERT_TRUE(take_live_conn(gw).has_value());
        }
        EXPECT_TRUE(base::block_on(base::with_timeout(old.closed_signal->wait(), 10s)));
    }
}

class ReconnectTest : public testing::SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        room = server.model().create_server(ali, "Birinci");
        hooks.sleep = [this](milliseconds delay) -> asio::awaitable<void> {
            bool hold = false;
            {
                std::lock_guard guard(mutex);
                delays.push_back(delay);
                hold = hold_sleeps;
            }
            changed.notify_all();
            if (hold) co_await gate->wait();
        };
        hooks.my_voice_flags = [](const shell::AppState& s, const std::string& room_id) {
            VoiceFlags flags;
            auto found = s.voice_rooms.find(room_id);
            if (found == s.voice_rooms.end()) return flags;
            auto me = found->second.find(s.my_user_id);
            if (me == found->second.end()) return flags;
            return VoiceFlags{me->second.self_mute, me->second.self_deaf, me->second.self_video,
                              me->second.self_stream};
        };
        hooks.send_voice_state =
            [this](std::string room_id, VoiceFlags flags,
                   bool left) -> asio::awaitable<base::Result<void, server::RestError>> {
            {
                std::lock_guard guard(mutex);
                voice_calls.push_back(room_id);
            }
            if (voice_fails) co_return base::err(server::Yerel{"ses sunucusu yok"});
            json::value data{{"channel_id", room_id},
                             {"self_mute", flags.self_mute},
                             {"self_deaf", flags.self_deaf},
                             {"self_video", flags.self_video},
                             {"self_stream", flags.self_stream},
                             {"left", left}};
            co_return co_await send_live_frame(*gw, "voice_state_update", std::move(data));
        };
    }

    void TearDown() override {
        logout();
        release_sleeps(100);
        EXPECT_TRUE(eventually([&] { return !gw->reconnect_running.load(); }))
            << "the loop did not end after the logout";
        SessionFixture::TearDown();
    }

    base::Result<SessionStatus, server::RestError> connect() {
        return run(connect_session(LoginMode{testing::kEmail, testing::kPassword},
                                   server.base_url(), handles()));
    }

    // As a logout does it, under session_lock so that no session start is half-way: the saved
    // session, the connection, then the state.
    void logout() {
        auto work = [this]() -> asio::awaitable<void> {
            auto lock = co_await gw->session_lock.lock();
            (void)co_await store->delete_session(server.base_url());
            if (auto conn = take_live_conn(*gw)) co_await close_gateway(std::move(*conn));
            (void)state.write([](shell::AppState& s) { shell::reset_to_logged_out(s); });
        };
        run(work());
    }

    bool wait_for_sleeps(std::size_t count) {
        std::unique_lock guard(mutex);
        return changed.wait_for(guard, 10s, [&] { return delays.size() >= count; });
    }
    std::vector<milliseconds> recorded_delays() {
        std::lock_guard guard(mutex);
        return delays;
    }
    void hold(bool on) {
        std::lock_guard guard(mutex);
        hold_sleeps = on;
    }
    void release_sleeps(int count = 1) {
        for (int i = 0; i < count; ++i) gate->notify();
    }

    // Puts me into the room with my microphone muted, as the voice commands would.
    void join_voice_muted(const std::string& room_id) {
        edit([&](shell::AppState& s) {
            s.current_voice_room = room_id;
            s.voice_rooms[room_id][s.my_user_id] =
                shell::VoiceMember{.username = "Ali", .self_mute = true};
        });
    }
    std::size_t voice_calls_for(const std::string& room_id) {
        std::lock_guard guard(mutex);
        return static_cast<std::size_t>(
            std::count(voice_calls.begin(), voice_calls.end(), room_id));
    }
    std::size_t voice_frames_for(const std::string& room_id) {
        std::size_t count = 0;
        for (const auto& frame : server.gateway().frames("voice_state_update")) {
            const auto* channel =
                frame.d.is_object() ? frame.d.as_object().if_contains("channel_id") : nullptr;
            if (channel && channel->is_string() && channel->as_string() == room_id) ++count;
        }
        return count;
    }

    std::size_t gateway_upgrades() { return server.requests().count("GET", kGatewayPath); }

    std::string room;  // a voice room id for the voice tests (any id does)
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<milliseconds> delays;
    bool hold_sleeps = false;
    std::atomic<bool> voice_fails{false};
    std::vector<std::string> voice_calls;  // rooms of send_voice_state calls
    std::shared_ptr<base::Notifier> gate = std::make_shared<base::Notifier>();
};

// After n failed attempts the waits follow the table, each failure is logged with its number,
// the success with n + 1, and I am back in my voice room with my flags.
struct BackoffCase {
    std::size_t failures;
    std::vector<milliseconds> delays;
};

void PrintTo(const BackoffCase& c, std::ostream* os) {
    *os << c.failures << " failures";
}

class ReconnectBackoffTest : public ReconnectTest,
                             public ::testing::WithParamInterface<BackoffCase> {};

TEST_P(ReconnectBackoffTest, WaitsNumbersAndRejoins) {
    const auto& c = GetParam();
    ASSERT_TRUE(connect().ok());
    join_voice_muted(room);
    if (c.failures > 0) {
        server.faults().script({.method = "GET", .path = kGatewayPath},
                               Fault::error(503, "bakim", "bakimdayiz"), c.failures);
    }
    server.gateway().clear_frames();

    ::testing::internal::CaptureStderr();
    ASSERT_EQ(server.gateway().drop_user(ali, DropStyle::reset), 1u);
    const bool rejoined = server.gateway().wait_for_frames("voice_state_update", 1, 20s);
    const auto log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rejoined) << log;

    EXPECT_EQ(recorded_delays(), c.delays);
    EXPECT_NE(log.find("[core] gateway baglantisi koptu, yeniden baglanilacak\n"),
              std::string::npos)
        << log;
    for (std::size_t i = 1; i <= c.failures; ++i) {
        EXPECT_NE(log.find(fmt::format("[core] yeniden baglanma basarisiz ({}): ", i)),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(log.find(fmt::format("[core] yeniden baglanma basarisiz ({}): ", c.failures + 1)),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(fmt::format("[core] yeniden baglanildi ({}. denemede)\n", c.failures + 1)),
              std::string::npos)
        << log;

    const auto frames = server.gateway().frames("voice_state_update");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].d.at("channel_id").as_string(), room);
    EXPECT_TRUE(frames[0].d.at("self_mute").as_bool());
    EXPECT_FALSE(frames[0].d.at("self_deaf").as_bool());
    EXPECT_FALSE(frames[0].d.at("left").as_bool());
    EXPECT_TRUE(snapshot().gateway_connected);
}

INSTANTIATE_TEST_SUITE_P(Failures, ReconnectBackoffTest,
                         ::testing::Values(BackoffCase{0, {0ms}}, BackoffCase{3, {0ms, 1s, 2s, 4s}},
                                           BackoffCase{7, {0ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s}}),
                         [](const ::testing::TestParamInfo<BackoffCase>& param) {
                             return fmt::format("After{}", param.param.failures);
                         });

// Events sent while the connection was down are replayed by the resumed stream and applied
// once; the stream goes on.
TEST_F(ReconnectTest, ResumeAppliesReplayedEventsOnce) {
    ASSERT_TRUE(connect().ok());
    edit([](shell::AppState& s) {
        s.channel_map.edit()["dm1"] = shell::ChannelRecord{.name = "Veli", .kind = "dm"};
    });
    const auto stream = server.gateway().streams_of(ali).back();
    auto emit = [&](const char* id) {
        server.gateway().emit_to_user(ali, "message_create",
                                      json::value{{"id", id},
                                                  {"channel_id", "dm1"},
                                                  {"author", {{"id", "55"}, {"username", "Veli"}}},
                                                  {"content", id}});
    };
    emit("101");
    ASSERT_TRUE(eventually([&] { return snapshot().last_seq == 1; }));

    hold(true);
    const auto events_before = events_received();
    server.gateway().drop_user(ali, DropStyle::reset);
    ASSERT_TRUE(wait_for_sleeps(1));
    EXPECT_FALSE(snapshot().gateway_connected);  // the snapshot shows the loss at once
    emit("102");
    emit("103");
    hold(false);
    release_sleeps();

    ASSERT_TRUE(
        eventually([&] { return snapshot().last_seq == 3 && snapshot().gateway_connected; }));
    const auto s = snapshot();
    EXPECT_EQ(s.resume_stream_id, stream);
    EXPECT_EQ(server.gateway().streams_of(ali).size(), 1u);
    std::vector<std::string> ids;
    for (const auto& message : s.message_cache.at("dm1")) ids.push_back(message.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"101", "102", "103"}));
    EXPECT_EQ(events_received() - events_before, 2u);
}

// A stream the server no longer knows (forgotten, or lost with a server restart) gives a fresh
// ready: a new stream and last_seq from zero.
TEST_F(ReconnectTest, UnknownStreamOrRestartedServerGivesFreshStream) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "server restarted" : "stream forgotten");
        if (!gw->reconnect_running.load()) {
            ASSERT_TRUE(connect().ok());
        }
        ASSERT_TRUE(eventually([&] { return snapshot().gateway_connected; }));
        server.gateway().emit_to_user(ali, "mute_update",
                                      json::value{{"target_id", "7"}, {"muted", true}});
        ASSERT_TRUE(eventually([&] { return snapshot().last_seq >= 1; }));
        const auto stream = snapshot().resume_stream_id;
        const auto sleeps = recorded_delays().size();

        hold(true);
        ::testing::internal::CaptureStderr();
        if (restart) {
            server.stop();
            ASSERT_TRUE(wait_for_sleeps(sleeps + 1));
            release_sleeps();  // this attempt finds nobody listening
            ASSERT_TRUE(wait_for_sleeps(sleeps + 2));
            server.start();
        } else {
            server.gateway().forget_stream(stream);
            server.gateway().drop_user(ali, DropStyle::close);
            ASSERT_TRUE(wait_for_sleeps(sleeps + 1));
        }
        hold(false);
        release_sleeps();
        const bool back = eventually([&] {
            const auto s = snapshot();
            return s.gateway_connected && s.resume_stream_id != stream &&
                   server.gateway().live_connections(ali) == 1;
        });
        const auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(back) << log;
        EXPECT_EQ(snapshot().last_seq, 0u);
        if (restart) {
            EXPECT_NE(log.find("[core] yeniden baglanma basarisiz (1): "), std::string::npos)
                << log;
            EXPECT_EQ(recorded_delays().back(), 1s);
        }
    }
}

// A rejoin goes out only when I am still in the remembered room; a failed one is logged and
// the session stays.
TEST_F(ReconnectTest, VoiceRejoinOnlyWhileStillInTheRoom) {
    struct Case {
        const char* name;
        bool leave_during_attempts;
        bool send_fails;
        std::size_t calls;   // rejoins attempted
        std::size_t frames;  // rejoins that reached the server
        const char* line;    // "" = no rejoin line
    };
    const std::vector<Case> cases = {
        {"left the room", true, false, 0, 0, ""},
        {"rejoin fails", false, true, 1, 0,
         "[core] ses odasina geri katilinamadi: ses sunucusu yok\n"},
        {"still there", false, false, 1, 1, ""},
    };
    ASSERT_TRUE(connect().ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A room of its own per case: a restore still finishing from the case before never
        // matches it.
        const std::string case_room = room + "-" + c.name;
        ASSERT_TRUE(eventually([&] { return snapshot().gateway_connected; }));
        join_voice_muted(case_room);
        voice_fails = c.send_fails;
        const auto sleeps = recorded_delays().size();

        hold(true);
        ::testing::internal::CaptureStderr();
        server.gateway().drop_user(ali, DropStyle::reset);
        ASSERT_TRUE(wait_for_sleeps(sleeps + 1));
        if (c.leave_during_attempts) edit([](shell::AppState& s) { s.current_voice_room.reset(); });
        release_sleeps();
        ASSERT_TRUE(eventually([&] {
            return snapshot().gateway_connected && voice_calls_for(case_room) == c.calls &&
                   voice_frames_for(case_room) == c.frames;
        }));
        // The loop has finished with this loss once it reports the next one.
        server.gateway().drop_user(ali, DropStyle::reset);
        ASSERT_TRUE(wait_for_sleeps(sleeps + 2));
        const auto log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(voice_calls_for(case_room), c.calls);
        EXPECT_EQ(voice_frames_for(case_room), c.frames);
        if (*c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("ses odasina"), std::string::npos) << log;
        }
        EXPECT_NE(log.find("[core] yeniden baglanildi (1. denemede)\n"), std::string::npos) << log;
        // Out of the room before the second restore, so it sends nothing.
        edit([](shell::AppState& s) { s.current_voice_room.reset(); });
        hold(false);
        release_sleeps();
    }
}

// Logging out while the loop retries: the attempt already waiting still runs, the check before
// the next one ends the loop and clears the flag.
TEST_F(ReconnectTest, LogoutWhileRetryingEndsTheLoop) {
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(gw->reconnect_running.load());
    server.faults().script({.method = "GET", .path = kGatewayPath},
                           Fault::error(503, "bakim", "bakimdayiz"));
    hold(true);
    server.gateway().drop_user(ali, DropStyle::reset);
    ASSERT_TRUE(wait_for_sleeps(1));
    release_sleeps();
    ASSERT_TRUE(wait_for_sleeps(2));  // the first attempt failed; the second waits
    const auto upgrades = gateway_upgrades();

    logout();
    release_sleeps();
    ASSERT_TRUE(eventually([&] { return !gw->reconnect_running.load(); }));
    EXPECT_EQ(recorded_delays().size(), 2u);
    // The waiting attempt ran; no later one did.
    EXPECT_LE(gateway_upgrades(), upgrades + 1);
    EXPECT_FALSE(snapshot().authenticated);
}

// A logout while the loop watches a healthy connection ends it too, and the next session
// start gets a loop of its own that restores that session.
TEST_F(ReconnectTest, LogoutWhileWatchingEndsTheLoopAndNextStartHasOne) {
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(gw->reconnect_running.load());
    logout();
    ASSERT_TRUE(eventually([&] { return !gw->reconnect_running.load(); }));

    ASSERT_TRUE(connect().ok());
    EXPECT_TRUE(gw->reconnect_running.load());
    server.gateway().drop_user(ali, DropStyle::reset);
    ASSERT_TRUE(wait_for_sleeps(1));
    EXPECT_TRUE(eventually([&] {
        return snapshot().gateway_connected && server.gateway().live_connections(ali) == 1;
    }));
}

// A second session start while the loop runs starts no second loop, and the one loop follows
// the new connection: its loss is restored once.
TEST_F(ReconnectTest, SecondStartKeepsOneLoopThatFollowsTheNewConnection) {
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(connect().ok());
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    EXPECT_TRUE(eventually([&] { return gw->reconnect_running.load(); }));
    EXPECT_TRUE(recorded_delays().empty());  // replacing a connection is not a loss
    const auto upgrades = gateway_upgrades();

    server.gateway().drop_user(ali, DropStyle::reset);
    ASSERT_TRUE(wait_for_sleeps(1));
    ASSERT_TRUE(eventually([&] {
        return snapshot().gateway_connected && server.gateway().live_connections(ali) == 1;
    }));
    logout();
    ASSERT_TRUE(eventually([&] { return !gw->reconnect_running.load(); }));
    EXPECT_EQ(recorded_delays().size(), 1u);
    EXPECT_EQ(gateway_upgrades(), upgrades + 1);
}

// A refresh that times out or meets a server error is retried until it succeeds; a refresh token
// the server refuses ends the session instead: logged out, the login screen told the session
// expired, the saved row deleted and no further attempt.
TEST_F(ReconnectTest, ARefusedRefreshTokenEndsTheSessionWhileTimeOutsAreRetried) {
    // A hung refresh counts as a time-out after a short silence, while a case needs it.
    struct ShortTimeOut {
        server::HttpClientSettings saved = server::http_client_settings();
        ShortTimeOut() {
            auto shortened = saved;
            shortened.idle_timeout = 2s;
            server::set_http_client_settings(shortened);
        }
        ~ShortTimeOut() { server::set_http_client_settings(saved); }
    };
    struct Case {
        const char* name;
        std::function<void()> fault;
        bool session_ends;
        bool short_time_out = false;
    };
    const std::vector<Case> cases = {
        {"refresh times out twice",
         [&] {
             server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hang(), 2);
         },
         false, true},
        {"refresh answers a server error twice",
         [&] {
             server.faults().script({.method = "POST", .path = kRefreshPath},
                                    Fault::error(503, "bakim", "bakimdayiz"), 2);
         },
         false},
        {"refresh token refused", [&] { server.model().revoke_refresh_tokens(ali); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!gw->reconnect_running.load()) {
            ASSERT_TRUE(connect().ok());
        }
        ASSERT_TRUE(eventually([&] { return snapshot().gateway_connected; }));
        std::optional<ShortTimeOut> short_time_out;
        if (c.short_time_out) short_time_out.emplace();
        c.fault();
        const auto refreshes = server.requests().count("POST", kRefreshPath);

        ::testing::internal::CaptureStderr();
        server.gateway().drop_user(ali, DropStyle::reset);
        bool settled = false;
        if (c.session_ends) {
            settled = eventually([&] { return !gw->reconnect_running.load(); });
        } else {
            // Two failed refreshes, then the one that restores the session.
            settled = eventually(
                [&] {
                    return server.requests().count("POST", kRefreshPath) >= refreshes + 3 &&
                           snapshot().gateway_connected &&
                           server.gateway().live_connections(ali) == 1;
                },
                30s);
        }
        const auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(settled) << log;

        const auto s = snapshot();
        auto row = run(store->load_session(server.base_url()));
        ASSERT_TRUE(row.ok());
        if (c.session_ends) {
            EXPECT_FALSE(s.authenticated);
            EXPECT_EQ(s.auto_login, "expired");
            EXPECT_FALSE(s.has_saved_session);
            EXPECT_FALSE(row->has_value()) << "the refused session is still saved";
            EXPECT_FALSE(has_live_conn());
            EXPECT_NE(log.find("[core] yeniden baglanma basarisiz (1): "), std::string::npos)
                << log;
            EXPECT_EQ(log.find("[core] yeniden baglanma basarisiz (2): "), std::string::npos)
                << log;
            // Nothing is tried again with the refused token.
            EXPECT_EQ(server.requests().count("POST", kRefreshPath), refreshes + 1);
        } else {
            EXPECT_TRUE(s.authenticated);
            EXPECT_NE(s.auto_login, "expired");
            EXPECT_TRUE(row->has_value());
            EXPECT_NE(log.find("[core] yeniden baglanma basarisiz (2): "), std::string::npos)
                << log;
        }
    }
}

// A failed session start starts no loop.
TEST_F(ReconnectTest, FailedStartStartsNoLoop) {
    auto status = run(
        connect_session(LoginMode{testing::kEmail, "yanlis-parola"}, server.base_url(), handles()));
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(gw->reconnect_running.load());
}

}  // namespace
}  // namespace pelmaris::gateway
