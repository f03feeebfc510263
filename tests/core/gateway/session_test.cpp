// The session start against the test chat server: what the connect result writes into the
// state (sequence number, icons, selection, active channel, home view), the fetches after it
// (own profile and notices under their limit, the selected server's lists dropped after a
// switch, my lists with their failures) and the failures of the start itself.
#include "core/gateway/session.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/base/awaitable_optional.h"
#include "core/server/rest_error.h"
#include "core/shell/server_lists.h"
#include "tests/core/gateway/fake_frame_writer.h"
#include "tests/core/gateway/session_fixture.h"

namespace pelmaris::gateway {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using testing::eventually;
using testing::kEmail;
using testing::kPassword;
using testserver::Fault;

const std::string kIconA(64, 'a');
const std::string kIconB(64, 'b');
const std::string kIconC(64, 'c');

std::string describe(const server::RestError& error) {
    return server::rest_error_debug(error);
}

class SessionTest : public testing::SessionFixture {
  protected:
    // Two servers of Ali's (the first with a voice channel, a role and a category), a friend
    // with a DM, an unread and a read notice, a read state, a mute and a block.
    void seed() {
        auto& model = server.model();
        veli = model.add_account({.email = "veli@ornek.com",
                                  .password = kPassword,
                                  .handle = "veli",
                                  .username = "Veli"});
        first = model.create_server(ali, "Birinci");
        category = model.add_category(first, "Sohbet");
        voice = model.add_channel(first, "ses", "voice");
        role = model.add_role(first, "Yonetici", 0xff0000, 5);
        model.add_member(first, veli);
        second = model.create_server(ali, "Ikinci");
        model.befriend(ali, veli);
        dm = model.open_dm(ali, veli);
        notice = model.add_notice(ali, "duyuru", "yeni kurallar");
        (void)model.add_notice(ali, "duyuru", "eski", /*read=*/true);
        model.mute(ali, second);
        model.block(ali, veli);
    }

    std::string first_channel_of(const shell::AppState& s, const std::string& server_id) {
        for (const auto& [id, channel] : s.channel_map) {
            if (channel.server_id == server_id && channel.name == "genel") return id;
        }
        return {};
    }

    std::string stream_now() {
        const auto streams = server.gateway().streams_of(ali);
        return streams.empty() ? std::string() : streams.back();
    }

    asio::awaitable<base::Result<SessionStatus, server::RestError>> login_task() {
        return bootstrap_session(LoginMode{kEmail, kPassword}, server.base_url(), handles());
    }

    std::string veli, first, second, category, voice, role, dm, notice;
};

// A first start writes the session, the lists of the connect result and of the fetches, and
// answers the status of that session.
TEST_F(SessionTest, FirstStartWritesSessionListsAndStatus) {
    seed();
    edit([](shell::AppState& s) { s.history_loaded.insert("eski"); });

    auto status = login();
    ASSERT_TRUE(status.ok()) << describe(status.error());
    const auto s = snapshot();

    EXPECT_EQ(status->user_id, ali);
    EXPECT_EQ(status->username, "Ali");
    EXPECT_EQ(status->server_count, 2u);
    EXPECT_EQ(status->stream_id, stream_now());
    EXPECT_FALSE(status->resumed);
    EXPECT_EQ(status->replayed, 0u);
    EXPECT_EQ(status->heartbeat_interval_ms, 25000u);

    EXPECT_TRUE(s.gateway_connected && s.authenticated && s.has_saved_session);
    EXPECT_EQ(s.my_user_id, ali);
    EXPECT_FALSE(s.access_token.empty());
    EXPECT_EQ(s.base_url, server.base_url());
    EXPECT_EQ(s.resume_stream_id, status->stream_id);
    EXPECT_TRUE(s.history_loaded.empty());
    EXPECT_TRUE(has_live_conn());

    ASSERT_EQ(s.my_servers.size(), 2u);
    EXPECT_EQ(s.my_servers[0].id, first);
    EXPECT_EQ(s.selected_server_id, first);
    EXPECT_EQ(s.active_channel_id, first_channel_of(s, first));
    ASSERT_TRUE(s.channel_map.contains(voice));
    EXPECT_EQ(s.channel_map.at(voice).kind, "voice");
    ASSERT_TRUE(s.channel_map.contains(dm));
    EXPECT_EQ(s.channel_map.at(dm).kind, "dm");
    EXPECT_EQ(s.channel_map.at(dm).dm_peer_id, veli);
    EXPECT_EQ(s.channel_map.at(dm).name, "Veli");  // titled by the other user alone
    EXPECT_FALSE(s.channel_map.at(dm).server_id.has_value());
    EXPECT_TRUE(s.relationships.contains(veli));

    // The fetches.
    ASSERT_TRUE(s.my_profile.has_value());
    EXPECT_EQ(s.my_profile->id, ali);
    ASSERT_EQ(s.unread_notices.size(), 1u);
    EXPECT_EQ(s.unread_notices[0].id, notice);
    ASSERT_EQ(s.server_roles.size(), 1u);
    EXPECT_EQ(s.server_roles[0].id, role);
    ASSERT_EQ(s.server_categories.size(), 1u);
    EXPECT_EQ(s.server_categories[0].id, category);
    EXPECT_EQ(s.server_members.size(), 2u);
    EXPECT_EQ(s.muted_ids, (shell::StringSet{second}));
    EXPECT_EQ(s.blocked_ids, (shell::StringSet{veli}));
    record.with([&](testing::HookRecord& r) {
        EXPECT_EQ(r.profiles_applied, std::vector<std::string>{ali});
        EXPECT_EQ(r.marks, 1);
        EXPECT_GE(r.deliveries, 1);
    });
}

// Friends who share no server with me are told of by their friend records alone: a start takes
// their avatars from those, over hashes kept from before.
TEST_F(SessionTest, AStartTakesTheAvatarsOfFriendsFromTheirRecords) {
    auto& model = server.model();
    const auto with_avatar = model.add_account(
        {.email = "zeki@ornek.com", .password = kPassword, .handle = "zeki", .username = "Zeki"});
    const auto without = model.add_account(
        {.email = "nur@ornek.com", .password = kPassword, .handle = "nur", .username = "Nur"});
    model.befriend(ali, with_avatar);
    model.befriend(ali, without);
    model.set_profile_image(with_avatar, "avatar", kIconB);
    edit([&](shell::AppState& s) {
        s.avatar_hashes.edit()[with_avatar] = kIconA;
        s.avatar_hashes.edit()[without] = kIconA;
    });

    auto status = login();
    ASSERT_TRUE(status.ok()) << describe(status.error());
    const auto s = snapshot();
    ASSERT_TRUE(s.avatar_hashes.contains(with_avatar));
    EXPECT_EQ(s.avatar_hashes.at(with_avatar), kIconB);
    EXPECT_FALSE(s.avatar_hashes.contains(without));
}

// A resumed stream keeps last_seq; a fresh ready (the stream forgotten by the server) starts
// from what the new stream sent. Both store the stream id of the result.
TEST_F(SessionTest, ResumedKeepsLastSeqAndReadyStartsOver) {
    seed();
    ASSERT_TRUE(login().ok());
    const auto stream = stream_now();
    for (int i = 0; i < 3; ++i) {
        server.gateway().emit_to_user(ali, "mute_update",
                                      json::value{{"target_id", "7"}, {"muted", true}});
    }
    ASSERT_TRUE(eventually([&] { return snapshot().last_seq == 3; }));

    auto resumed = restart_saved();
    ASSERT_TRUE(resumed.ok()) << describe(resumed.error());
    EXPECT_TRUE(resumed->resumed);
    EXPECT_EQ(resumed->stream_id, stream);
    EXPECT_EQ(snapshot().last_seq, 3u);
    EXPECT_EQ(snapshot().resume_stream_id, stream);

    server.gateway().forget_stream(stream);
    auto fresh = restart_saved();
    ASSERT_TRUE(fresh.ok()) << describe(fresh.error());
    EXPECT_FALSE(fresh->resumed);
    EXPECT_NE(fresh->stream_id, stream);
    EXPECT_EQ(snapshot().last_seq, 0u);
    EXPECT_EQ(snapshot().resume_stream_id, fresh->stream_id);
}

// Icons after resumed come from the previous list by id; after ready only from the frame, so
// a server without an icon there loses the one it had.
TEST_F(SessionTest, IconsCarriedOverAfterResumedOnlyFromReadyOtherwise) {
    struct Case {
        const char* name;
        bool forget_stream;
        std::optional<std::string> first_icon;
        std::optional<std::string> second_icon;
    };
    const std::vector<Case> cases = {
        {"resumed", false, kIconC, kIconB},
        {"ready", true, kIconA, std::nullopt},
    };
    seed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.gateway().forget_streams();
        edit([](shell::AppState& s) { shell::reset_to_logged_out(s); });
        auto& model = server.model();
        model.set_server_icon(first, kIconA);
        model.set_server_icon(second, "");
        ASSERT_TRUE(login().ok());
        // Icons the client learned since (as a server_update would bring them).
        edit([&](shell::AppState& s) {
            s.my_servers.edit()[0].icon_hash = kIconC;
            s.my_servers.edit()[1].icon_hash = kIconB;
        });
        if (c.forget_stream) server.gateway().forget_stream(stream_now());
        auto again = restart_saved();
        ASSERT_TRUE(again.ok()) << describe(again.error());
        EXPECT_EQ(again->resumed, !c.forget_stream);
        const auto s = snapshot();
        ASSERT_EQ(s.my_servers.size(), 2u);
        EXPECT_EQ(s.my_servers[0].icon_hash, c.first_icon);
        EXPECT_EQ(s.my_servers[1].icon_hash, c.second_icon);
    }
}

// The selection survives when the server is still listed, falls back to the first server,
// and with no servers the home view opens on the friends page with no channel.
TEST_F(SessionTest, SelectionActiveChannelAndHomeView) {
    struct Case {
        const char* name;
        bool with_servers;
        std::string preselected;  // "first", "second" or an id that is not listed
        bool home_active;
        std::string expected_selected;  // "first", "second" or ""
        bool channel_expected;
        bool friends_open;
    };
    const std::vector<Case> cases = {
        {"kept", true, "second", false, "second", true, false},
        {"unknown replaced by first", true, "999999", false, "first", true, false},
        {"home view keeps no channel", true, "first", true, "first", false, true},
        {"no servers", false, "999999", false, "", false, true},
    };
    seed();
    const auto lonely = server.model().add_account(
        {.email = "yalniz@ornek.com", .password = kPassword, .handle = "yalniz"});
    (void)lonely;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        auto pick = [&](const std::string& which) {
            return which == "first" ? first : which == "second" ? second : which;
        };
        edit([&](shell::AppState& s) {
            shell::reset_to_logged_out(s);
            s.selected_server_id = pick(c.preselected);
            s.home_active = c.home_active;
            s.active_channel_id = "eski";
        });
        const std::string email = c.with_servers ? kEmail : "yalniz@ornek.com";
        auto status =
            run(bootstrap_session(LoginMode{email, kPassword}, server.base_url(), handles()));
        ASSERT_TRUE(status.ok()) << describe(status.error());
        const auto s = snapshot();
        EXPECT_EQ(s.selected_server_id, pick(c.expected_selected));
        if (c.channel_expected) {
            EXPECT_EQ(s.active_channel_id, first_channel_of(s, s.selected_server_id));
            EXPECT_FALSE(s.active_channel_id.empty());
        } else {
            EXPECT_EQ(s.active_channel_id, "");
        }
        EXPECT_EQ(s.friends_open, c.friends_open);
        EXPECT_EQ(s.home_active, c.home_active || !c.with_servers);
    }
}

std::size_t server_list_requests(testserver::TestServer& server) {
    std::size_t count = 0;
    for (const auto& request : server.requests().all()) {
        const auto& path = request.path();
        const bool server_path = path.starts_with("/api/v1/servers/");
        if (server_path && (path.ends_with("/roles") || path.ends_with("/layout"))) ++count;
    }
    return count;
}

// Without a selected server the three server requests are not made.
TEST_F(SessionTest, NoServerRequestsWithoutSelectedServer) {
    ASSERT_TRUE(login().ok());
    EXPECT_EQ(snapshot().selected_server_id, "");
    EXPECT_EQ(server_list_requests(server), 0u);
    // And with one, they are.
    seed();
    server.gateway().forget_streams();  // a fresh ready lists the new servers
    ASSERT_TRUE(restart_saved().ok());
    EXPECT_EQ(server_list_requests(server), 2u);
}

// A server switch while the selected server's lists are loading drops their replies; without
// one they are applied.
TEST_F(SessionTest, ServerSwitchDuringListsDropsTheirReplies) {
    seed();
    for (const bool switch_away : {false, true}) {
        SCOPED_TRACE(switch_away ? "switched" : "stayed");
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        edit([](shell::AppState& s) { shell::reset_to_logged_out(s); });
        const auto hold = server.faults().script(
            {.method = "GET", .path = "/api/v1/servers/" + first + "/layout"}, Fault::hold(), 1);
        auto pending = asio::co_spawn(runtime.executor(), base::detail::as_optional(login_task()),
                                      asio::use_future);
        ASSERT_TRUE(server.faults().wait_held(1, 10s));
        edit([&](shell::AppState& s) {
            s.server_roles.edit().clear();
            s.server_categories.clear();
            if (switch_away) s.selected_server_id = second;
        });
        server.faults().release(hold);
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        auto status = *pending.get();
        ASSERT_TRUE(status.ok()) << describe(status.error());
        const auto s = snapshot();
        EXPECT_EQ(s.server_roles.empty(), switch_away);
        EXPECT_EQ(s.server_categories.empty(), switch_away);
    }
}

// What is kept of other servers' lists lasts across a resumed stream, which replays every event
// missed, but not across a new stream, which may have missed some. Either way the first
// server's member list that a session start brings is not shown under another selected server.
TEST_F(SessionTest, KeptListsLastAcrossAResumeOnly) {
    struct Case {
        const char* name;
        bool forget_stream;
    };
    const std::vector<Case> cases = {{"resumed", false}, {"new stream", true}};
    seed();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        server.gateway().forget_streams();
        edit([](shell::AppState& s) { shell::reset_to_logged_out(s); });
        ASSERT_TRUE(login().ok());
        // The first server shown with its lists, then the second.
        edit([&](shell::AppState& s) { shell::show_server_lists(s, second); });
        ASSERT_EQ(snapshot().kept_server_lists.size(), 1u);
        if (c.forget_stream) server.gateway().forget_stream(stream_now());

        const auto hold = server.faults().script(
            {.method = "GET", .path = "/api/v1/servers/" + second + "/members"}, Fault::hold(), 1);
        auto pending = asio::co_spawn(
            runtime.executor(),
            base::detail::as_optional(bootstrap_session(SavedMode{}, server.base_url(), handles())),
            asio::use_future);
        ASSERT_TRUE(server.faults().wait_held(1, 10s));
        const auto during = snapshot();
        EXPECT_EQ(during.selected_server_id, second);
        for (const auto& member : during.server_members) EXPECT_NE(member.id, veli);
        if (c.forget_stream) {
            EXPECT_TRUE(during.kept_server_lists.empty());
        } else {
            ASSERT_EQ(during.kept_server_lists.size(), 1u);
            EXPECT_EQ(during.kept_server_lists[0].server_id, first);
            EXPECT_EQ(during.kept_server_lists[0].members.size(), 2u);
        }

        server.faults().release(hold);
        ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
        auto status = *pending.get();
        ASSERT_TRUE(status.ok()) << describe(status.error());
        EXPECT_EQ(status->resumed, !c.forget_stream);
        const auto s = snapshot();
        ASSERT_EQ(s.server_members.size(), 1u);
        EXPECT_EQ(s.server_members[0].id, ali);
    }
}

// A failing request among my lists leaves that list as it was (read states with a log line)
// and the others load.
TEST_F(SessionTest, FailingListRequestKeepsItsList) {
    struct Case {
        const char* path;
        bool read_states_kept;
        bool mutes_kept;
        bool blocks_kept;
        const char* line;  // "" = no line
    };
    const std::vector<Case> cases = {
        {"/api/v1/users/@me/mutes", false, true, false, ""},
        {"/api/v1/users/@me/blocks", false, false, true, ""},
        {"/api/v1/users/@me/read-states", true, false, false, "[core] okunma durumu alinamadi: "},
    };
    seed();
    server.model().set_read_state(
        ali,
        {.channel_id = voice, .last_read_id = "10", .last_message_id = "12", .unread_count = 2});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        edit([](shell::AppState& s) {
            shell::reset_to_logged_out(s);
            s.read_states.edit("eski") = shell::ReadPosition{1, 1, 0};
            s.muted_ids = {"eski"};
            s.blocked_ids = {"eski"};
        });
        const auto fault = server.faults().script({.method = "GET", .path = c.path},
                                                  Fault::error(500, "ic_hata", "bir sey oldu"), 1);
        ::testing::internal::CaptureStderr();
        auto status = login();
        const auto log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(status.ok()) << describe(status.error());
        EXPECT_EQ(server.faults().hits(fault), 1u);
        const auto s = snapshot();
        EXPECT_EQ(s.read_states.contains("eski"), c.read_states_kept);
        EXPECT_EQ(s.read_states.contains(voice), !c.read_states_kept);
        EXPECT_EQ(s.muted_ids, c.mutes_kept ? shell::StringSet{"eski"} : shell::StringSet{second});
        EXPECT_EQ(s.blocked_ids, c.blocks_kept ? shell::StringSet{"eski"} : shell::StringSet{veli});
        if (*c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("alinamadi"), std::string::npos) << log;
        }
        record.with([](testing::HookRecord& r) {
            EXPECT_GE(r.marks, 1);  // marked read even so
        });
    }
}

// The own profile and the notices: each failure or time-out gives its line and the start goes
// on to the next fetch.
TEST_F(SessionTest, ProfileAndNoticeFailuresAndTimeOuts) {
    struct Case {
        const char* name;
        const char* path;
        bool hold;  // held past the (shortened) limit, else a server error
        const char* line;
        bool profile_loaded;
        bool notices_loaded;
    };
    const std::vector<Case> cases = {
        {"profile time-out", "/api/v1/users/@me/profile", true,
         "[core] kendi profilim alinamadi: zaman asimi\n", false, true},
        {"profile error", "/api/v1/users/@me/profile", false,
         "[core] kendi profilim alinamadi: Sunucu", false, true},
        {"notices time-out", "/api/v1/users/@me/notices", true,
         "[core] bildirimler alinamadi: zaman asimi\n", true, false},
        {"notices error", "/api/v1/users/@me/notices", false,
         "[core] bildirimler alinamadi: Sunucu", true, false},
    };
    seed();
    // Short enough for the held request, long enough for a loaded machine's real replies.
    hooks.fetch_time_limit = 2s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        edit([](shell::AppState& s) { shell::reset_to_logged_out(s); });
        const auto fault = server.faults().script(
            {.method = "GET", .path = c.path},
            c.hold ? Fault::hold() : Fault::error(500, "ic_hata", "olmadi"), 1);
        ::testing::internal::CaptureStderr();
        auto status = login();
        const auto log = ::testing::internal::GetCapturedStderr();
        server.faults().remove(fault);  // frees a held request
        ASSERT_TRUE(status.ok()) << describe(status.error());
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        const auto s = snapshot();
        EXPECT_EQ(s.my_profile.has_value(), c.profile_loaded);
        EXPECT_EQ(s.unread_notices.size(), c.notices_loaded ? 1u : 0u);
        // The later fetches ran regardless.
        EXPECT_EQ(s.server_roles.size(), 1u);
        EXPECT_EQ(s.blocked_ids, shell::StringSet{veli});
    }
}

// A sink whose interface is gone: every push fails.
class GoneChannel : public host::Channel {
  public:
    bool send(host::Bytes) override { return false; }
    std::uint64_t id() const override { return 9; }
};

// Failures of the start itself: what it answers, and whether the new gateway connection stays.
struct StartFailure {
    const char* name;
    void (*arrange)(shell::SharedAppState&, GatewayState&, shell::StateSink&);
    const char* expected_error;  // "" = the push's own error text, whatever it is
    bool connection_kept;
};

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureTest : public SessionTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, AnswersLocalErrorAndKeepsOrClosesTheConnection) {
    const auto& c = GetParam();
    seed();
    c.arrange(state, *gw, sink);
    ::testing::internal::CaptureStderr();
    auto status = login();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(status.ok());
    ASSERT_TRUE(std::holds_alternative<server::Yerel>(status.error())) << describe(status.error());
    if (*c.expected_error) {
        EXPECT_EQ(server::rest_error_detail(status.error()), c.expected_error);
    } else {
        EXPECT_FALSE(server::rest_error_detail(status.error()).empty());
    }
    // No fetch after a failed start.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/notices"), 0u);
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/profile"), 0u);
    EXPECT_TRUE(server.gateway().wait_for_connections(c.connection_kept ? 1 : 0, 10s));
    if (c.connection_kept) {
        EXPECT_TRUE(has_live_conn());
        EXPECT_TRUE(snapshot().gateway_connected);
    }
    (void)sink.write([](shell::StateSinkSlot& slot) { slot.ui_channel = nullptr; });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(StartFailure{"StateLockPoisoned",
                                   [](shell::SharedAppState& state, GatewayState&,
                                      shell::StateSink&) { state.poison(); },
                                   "state kilidi zehirlendi", false},
                      StartFailure{"GatewayLockPoisoned",
                                   [](shell::SharedAppState&, GatewayState& gw, shell::StateSink&) {
                                       gw.live_conn.poison();
                                   },
                                   "gateway kilidi zehirlendi", false},
                      StartFailure{
                          "PushFails",
                          [](shell::SharedAppState&, GatewayState&, shell::StateSink& sink) {
                              (void)sink.write([](shell::StateSinkSlot& slot) {
                                  slot.ui_channel = std::make_shared<GoneChannel>();
                              });
                          },
                          "", true}),
    [](const ::testing::TestParamInfo<StartFailure>& param) { return param.param.name; });

// A connection stored by an overlapping session start while this one authenticated is
// replaced and closed.
TEST_F(SessionTest, OverlappingConnectionIsClosed) {
    const auto hold =
        server.faults().script({.method = "POST", .path = "/api/v1/auth/login"}, Fault::hold(), 1);
    auto pending = asio::co_spawn(runtime.executor(), base::detail::as_optional(login_task()),
                                  asio::use_future);
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    auto log = std::make_shared<testing::FakeFrameWriter::Log>();
    const auto overlapping = make_gateway_conn(std::make_unique<testing::FakeFrameWriter>(log));
    ASSERT_TRUE(store_live_conn(*gw, overlapping).ok());
    server.faults().release(hold);
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready);
    auto status = *pending.get();
    ASSERT_TRUE(status.ok()) << describe(status.error());

    EXPECT_EQ(log->snapshot_events(), std::vector<std::string>{"close"});
    auto live = gw->live_conn.read([](const std::optional<GatewayConn>& c) { return c; });
    ASSERT_TRUE(live.ok() && live->has_value());
    EXPECT_FALSE(same_connection(**live, overlapping));
    EXPECT_EQ(server.gateway().live_connections(ali), 1u);
}

// A failed authentication writes nothing; the previous connection is gone all the same.
TEST_F(SessionTest, FailedConnectWritesNothing) {
    seed();
    ASSERT_TRUE(login().ok());
    const auto before = snapshot();
    auto status =
        run(bootstrap_session(LoginMode{kEmail, "yanlis-parola"}, server.base_url(), handles()));
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(std::holds_alternative<server::Sunucu>(status.error())) << describe(status.error());
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(has_live_conn());
    EXPECT_TRUE(server.gateway().wait_for_connections(0, 10s));
}

}  // namespace
}  // namespace pelmaris::gateway
