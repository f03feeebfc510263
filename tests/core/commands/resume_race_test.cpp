// Changes that reach the core around a reconnection have the effect they have over a live
// connection: an event replayed after `resumed`, an event or a command's write that lands while
// the resumed session start is still reading its lists, and the same change on a steady
// connection, side by side. What the session start read before them (the servers it continues
// from, the lists it fetched) must not be written over them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <tuple>

#include "core/base/block_on.h"
#include "core/server/rest_client.h"
#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::DropStyle;
using testserver::Fault;

// How the change reaches the core.
enum class Delivery {
    live,              // on a steady connection
    replayed,          // made while the gateway is down, replayed after `resumed` and applied
                       // before the session start writes what it read
    during_the_start,  // made after `resumed`, while the session start is reading its lists
};

class ResumeRaceTest;

struct RaceCase {
    std::string name;
    // Makes the change: another user through the server's REST interface, or I by a command.
    std::function<void(ResumeRaceTest&)> change;
    // Whether the core's state shows it.
    std::function<bool(ResumeRaceTest&, const AppState&)> shows;
    // A command's POST after which it waits for the session start to renew its token (empty:
    // the change does not wait).
    std::string waits_after;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.name;
}

class ResumeRaceTest : public ReconnectFixture,
                       public ::testing::WithParamInterface<std::tuple<RaceCase, Delivery>> {
  public:
    void SetUp() override {
        ReconnectFixture::SetUp();
        veli = add_person("veli", "Veli");
        zeynep = add_person("zeynep", "Zeynep");
        bahce = server.model().create_server(veli, "Bahce");
        server.model().add_invite(bahce, "BAHCE");
        ASSERT_TRUE(server.model().join_invite(ali, "BAHCE").ok());
        orman = server.model().create_server(veli, "Orman");
        server.model().add_invite(orman, "ORMAN");
    }

    const server::ServerMember* member(const AppState& s, const std::string& id) {
        for (const auto& listed : s.server_members) {
            if (listed.id == id) return &listed;
        }
        return nullptr;
    }

    static const shell::ServerEntry* entry(const AppState& s, const std::string& id) {
        for (const auto& listed : s.my_servers) {
            if (listed.id == id) return &listed;
        }
        return nullptr;
    }

    std::string veli;
    std::string zeynep;
    std::string bahce;
    std::string orman;
};

TEST_P(ResumeRaceTest, TheChangeShowsAsOverALiveConnection) {
    const auto& [c, delivery] = GetParam();
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return subscribed(bahce) && state().gateway_connected; }));
    ASSERT_EQ(state().selected_server_id, bahce);
    ASSERT_FALSE(c.shows(*this, state()));

    if (delivery == Delivery::live) {
        c.change(*this);
    } else {
        const auto stream = server.gateway().streams_of(ali).back();
        const auto read_state_fetches = server.requests().count("GET", kReadStatesPath);
        // The reconnection waits before its token refresh (the gateway is down, my token still
        // good), then in the middle of its lists, after `resumed` and the replay.
        const auto refresh =
            server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold(), 1);
        const auto lists =
            server.faults().script({.method = "GET", .path = kFriendsPath}, Fault::hold(), 1);
        server.gateway().drop_user(ali, DropStyle::reset);
        ASSERT_TRUE(eventually([&] { return server.faults().hits(refresh) == 1; }));
        if (delivery == Delivery::replayed) c.change(*this);
        server.faults().release(refresh);
        ASSERT_TRUE(eventually([&] { return server.faults().hits(lists) == 1; }));
        // A command now holds a token the refresh has retired: it renews it once the session
        // start is done, so it runs beside the start.
        std::future<void> during;
        if (delivery == Delivery::during_the_start) {
            during = std::async(std::launch::async, [&] { c.change(*this); });
            ASSERT_TRUE(eventually([&] {
                return c.waits_after.empty() ? during.wait_for(0s) == std::future_status::ready
                                             : server.requests().count("POST", c.waits_after) > 0;
            }));
        }
        // Every event of the stream has reached the state before the start goes on.
        ASSERT_TRUE(
            eventually([&] { return state().last_seq == server.gateway().last_seq(stream); }));
        server.faults().release(lists);
        if (during.valid()) during.get();
        ASSERT_TRUE(eventually([&] { return start_finished(read_state_fetches); }));
        EXPECT_EQ(state().resume_stream_id, stream);
    }
    EXPECT_TRUE(eventually([&] { return c.shows(*this, state()); }, 5s));
}

const RaceCase kCases[] = {
    {"server_update, a rename",
     [](ResumeRaceTest& t) {
         t.request_as(t.veli, server::Method::Patch, "/api/v1/servers/" + t.bahce,
                      boost::json::value{{"name", "Yeni Bahce"}});
     },
     [](ResumeRaceTest& t, const AppState& s) {
         const auto* listed = ResumeRaceTest::entry(s, t.bahce);
         return listed && listed->name == "Yeni Bahce";
     }},
    {"member_add, another user joins by invite",
     [](ResumeRaceTest& t) {
         t.request_as(t.zeynep, server::Method::Post, "/api/v1/invites/BAHCE", std::nullopt);
     },
     [](ResumeRaceTest& t, const AppState& s) { return t.member(s, t.zeynep) != nullptr; }},
    {"channel_create, a new channel",
     [](ResumeRaceTest& t) {
         t.request_as(t.veli, server::Method::Post, "/api/v1/servers/" + t.bahce + "/channels",
                      boost::json::value{{"name", "yeni"}, {"type", "text"}});
     },
     [](ResumeRaceTest& t, const AppState& s) {
         return std::any_of(s.channel_map.begin(), s.channel_map.end(), [&](const auto& entry) {
             return entry.second.name == "yeni" && entry.second.server_id == t.bahce;
         });
     }},
    {"member_remove, I am kicked",
     [](ResumeRaceTest& t) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.bahce + "/members/" + t.ali, std::nullopt);
     },
     [](ResumeRaceTest& t, const AppState& s) {
         return ResumeRaceTest::entry(s, t.bahce) == nullptr &&
                std::none_of(s.channel_map.begin(), s.channel_map.end(),
                             [&](const auto& entry) { return entry.second.server_id == t.bahce; });
     }},
    {"I join a server by invite",
     [](ResumeRaceTest& t) {
         ASSERT_EQ(
             t.envelope_of("join_invite", {{"baseUrl", t.server.base_url()}, {"code", "ORMAN"}})
                 .type,
             6);
     },
     [](ResumeRaceTest& t, const AppState& s) {
         const auto* listed = ResumeRaceTest::entry(s, t.orman);
         // Shown with its channel open, and its events come.
         const auto active = s.channel_map.find(s.active_channel_id);
         return listed && listed->name == "Orman" && s.selected_server_id == t.orman &&
                active != s.channel_map.end() && active->second.server_id == t.orman &&
                t.subscribed(t.orman);
     },
     "/api/v1/invites/ORMAN"},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<RaceCase, Delivery>>& param) {
    static const char* const deliveries[] = {"Live", "Replayed", "DuringTheStart"};
    std::string name = std::get<0>(param.param).name.substr(0, 12);
    std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
    return fmt::format("{}_{}_{}", param.index / 3,
                       deliveries[static_cast<int>(std::get<1>(param.param))], name);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ResumeRaceTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Delivery::live, Delivery::replayed,
                                                              Delivery::during_the_start)),
                         case_name);

}  // namespace
}  // namespace pelmaris::commands
