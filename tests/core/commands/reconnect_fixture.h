#pragma once
// The assembled core logged in as ali, with a reconnection that waits for the test: the gateway
// drops ali, the reconnect loop's session start waits before its token refresh (the changes
// "while away" are made then), resumes its stream or finds it expired, and the test waits for the
// whole start to finish.

#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <cctype>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "core/base/block_on.h"
#include "core/server/rest_client.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands::testing {

// What the reconnection finds of its stream.
enum class StreamOnReturn {
    resumed,  // the stream goes on: the events of the gap are replayed after `resumed`
    expired,  // the server has forgotten it: `invalid_stream`, then a fresh `ready`
};

// The name of a case run in both ways a reconnection can go: "Resumed_" or "Expired_", then the
// case's name with every character but letters and digits made "_".
template <class Case>
std::string stream_case_name(
    const ::testing::TestParamInfo<std::tuple<Case, StreamOnReturn>>& param) {
    std::string name = std::get<0>(param.param).name;
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return (std::get<1>(param.param) == StreamOnReturn::resumed ? "Resumed_" : "Expired_") + name;
}

// Every case in both ways.
template <class Case, std::size_t N>
auto in_both_streams(const Case (&cases)[N]) {
    return ::testing::Combine(::testing::ValuesIn(cases),
                              ::testing::Values(StreamOnReturn::resumed, StreamOnReturn::expired));
}

class ReconnectFixture : public CoreAppFixture {
  public:
    static constexpr const char* kRefreshPath = "/api/v1/auth/refresh";
    static constexpr const char* kFriendsPath = "/api/v1/users/@me/friends";
    static constexpr const char* kReadStatesPath = "/api/v1/users/@me/read-states";

    void login_and_wait() {
        auto opts = options();
        opts.load_history = load_history;
        opts.history_poll_pause = std::chrono::milliseconds(5);
        app.emplace(memory, opts);
        ASSERT_TRUE(app->setup().ok());
        ASSERT_TRUE(eventually([&] { return state().auto_login.empty(); }));
        subscribe();
        ASSERT_EQ(login().type, 17);
        ASSERT_TRUE(eventually([&] { return state().gateway_connected; }));
        ASSERT_TRUE(eventually([&] { return start_finished(0); }));
    }

    // Another person, with ali's password.
    std::string add_person(const std::string& handle, const std::string& username) {
        return server.model().add_account({.email = handle + "@ornek.com",
                                           .password = kPassword,
                                           .handle = handle,
                                           .username = username});
    }

    // A REST request of another user, as that user's own client would make it: its answer.
    boost::json::value request_as(const std::string& user, server::Method method,
                                  const std::string& path,
                                  std::optional<boost::json::value> body = std::nullopt) {
        const auto tokens = server.model().issue_tokens(user);
        auto reply = base::block_on(server::send_api_request(
            method, server.base_url() + path, tokens.access_token, std::move(body), "test"));
        EXPECT_TRUE(reply.ok()) << path << ": " << server::rest_error_detail(reply.error());
        return reply.ok() ? std::move(*reply) : boost::json::value();
    }

    static std::string listed(const std::set<std::string>& items) {
        std::string out;
        for (const auto& item : items) out += item + " ";
        return out;
    }
    static std::string listed(const std::map<std::string, std::string>& items) {
        std::string out;
        for (const auto& [key, value] : items) out += key + "=" + value + " ";
        return out;
    }
    // "{what} differ (core's against the server's); ", or empty when both are the same.
    template <class Items>
    static std::string difference(const std::string& what, const Items& core, const Items& model) {
        if (core == model) return {};
        return what + " differ (" + listed(core) + " against " + listed(model) + "); ";
    }

    // Where my servers and their channels (by id and name) differ from the server's: empty when
    // nowhere.
    std::string servers_and_channels_mismatch(const shell::AppState& s) {
        std::map<std::string, std::string> servers_core, servers_model;
        for (const auto& entry : s.my_servers) servers_core[entry.id] = entry.name;
        for (const auto& info : server.model().servers_of(ali)) servers_model[info.id] = info.name;
        std::map<std::string, std::string> channels_core, channels_model;
        for (const auto& [id, channel] : s.channel_map) {
            if (channel.server_id) channels_core[id] = channel.name;
        }
        for (const auto& [id, name] : servers_model) {
            const auto channels = server.model().channels_of(ali, id);
            if (!channels) continue;
            for (const auto& channel : *channels) channels_model[channel.id] = channel.name;
        }
        return difference("servers", servers_core, servers_model) +
               difference("channels", channels_core, channels_model);
    }

    // The highest connection number among the frames ali's core has sent so far.
    std::uint64_t newest_connection() {
        std::uint64_t newest = 0;
        for (const auto& frame : server.gateway().frames()) {
            if (frame.user_id == ali) newest = std::max(newest, frame.connection);
        }
        return newest;
    }

    // Drops ali and waits for the reconnection's session start to end. `while_away` runs while
    // the gateway is down; `after_handshake` while the start reads its lists, after `resumed` (or
    // `ready`) and every event of the stream have been applied.
    void reconnect(StreamOnReturn stream_on_return, const std::function<void()>& while_away = {},
                   const std::function<void()>& after_handshake = {}) {
        using testserver::DropStyle;
        using testserver::Fault;
        const auto stream = server.gateway().streams_of(ali).back();
        const auto read_state_fetches = server.requests().count("GET", kReadStatesPath);
        const auto refresh =
            server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold(), 1);
        const auto lists =
            server.faults().script({.method = "GET", .path = kFriendsPath}, Fault::hold(), 1);
        server.gateway().drop_user(ali, DropStyle::reset);
        ASSERT_TRUE(eventually([&] { return server.faults().hits(refresh) == 1; }));
        if (stream_on_return == StreamOnReturn::expired) server.gateway().forget_stream(stream);
        if (while_away) while_away();
        server.faults().release(refresh);
        ASSERT_TRUE(eventually([&] { return server.faults().hits(lists) == 1; }));
        const auto new_stream = server.gateway().streams_of(ali).back();
        ASSERT_TRUE(
            eventually([&] { return state().last_seq == server.gateway().last_seq(new_stream); }));
        if (after_handshake) after_handshake();
        server.faults().release(lists);
        ASSERT_TRUE(eventually([&] { return start_finished(read_state_fetches); }));
        if (stream_on_return == StreamOnReturn::resumed) {
            ASSERT_EQ(state().resume_stream_id, stream);
        } else {
            ASSERT_NE(state().resume_stream_id, stream);
        }
    }

    // Whether the core runs its history loader (off unless a test needs channel histories).
    bool load_history = false;

    bool start_finished(std::size_t read_state_fetches) {
        return state().gateway_connected &&
               server.requests().count("GET", kReadStatesPath) > read_state_fetches;
    }
};

}  // namespace pelmaris::commands::testing
