// Where the person is after a reconnection: in the channel or conversation they had open, in
// both ways a reconnection can go (the stream resumed or expired), unless it went while away.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers

class PlaceAfterReconnectTest;

struct PlaceCase {
    std::string name;
    // Goes somewhere before the gateway drops.
    std::function<void(PlaceAfterReconnectTest&)> go;
    // Made while the gateway is down.
    std::function<void(PlaceAfterReconnectTest&)> while_away;
    // Where the person is afterwards: the active channel, and whether the friends page is open.
    std::function<std::string(const PlaceAfterReconnectTest&)> channel_after;
    bool friends_page_after = false;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.name;
}

class PlaceAfterReconnectTest
    : public ReconnectFixture,
      public ::testing::WithParamInterface<std::tuple<PlaceCase, StreamOnReturn>> {
  public:
    void SetUp() override {
        ReconnectFixture::SetUp();
        veli = add_person("veli", "Veli");
        bahce = server.model().create_server(veli, "Bahce");
        genel = server.model().channels_of(veli, bahce)->front().id;
        ikinci = server.model().add_channel(bahce, "ikinci");
        server.model().add_member(bahce, ali);
        server.model().befriend(ali, veli);
        dm = server.model().open_dm(ali, veli);
    }

    void select_channel(const std::string& id) {
        ASSERT_EQ(envelope_of("select_channel", {{"channelId", id}}).type, 6);
        ASSERT_EQ(state().active_channel_id, id);
    }

    std::string veli, bahce, genel, ikinci, dm;
};

const PlaceCase kCases[] = {
    {"a second text channel",
     [](PlaceAfterReconnectTest& t) { t.select_channel(t.ikinci); },
     {},
     [](const PlaceAfterReconnectTest& t) { return t.ikinci; }},
    {"a direct-message conversation",
     [](PlaceAfterReconnectTest& t) {
         ASSERT_EQ(t.envelope_of("dm_open", {{"userId", t.veli}}).type, 6);
         ASSERT_EQ(t.state().active_channel_id, t.dm);
     },
     {},
     [](const PlaceAfterReconnectTest& t) { return t.dm; }},
    {"the friends page",
     [](PlaceAfterReconnectTest& t) { ASSERT_EQ(t.envelope_of("select_home", {}).type, 6); },
     {},
     [](const PlaceAfterReconnectTest&) { return std::string(); },
     true},
    {"a channel deleted while away", [](PlaceAfterReconnectTest& t) { t.select_channel(t.ikinci); },
     [](PlaceAfterReconnectTest& t) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.bahce + "/channels/" + t.ikinci);
     },
     [](const PlaceAfterReconnectTest& t) { return t.genel; }},
};

TEST_P(PlaceAfterReconnectTest, TheOpenChannelStaysOpenWhileItIsThere) {
    const auto& [c, stream] = GetParam();
    login_and_wait();
    ASSERT_EQ(state().selected_server_id, bahce);
    c.go(*this);

    reconnect(stream, [&] {
        if (c.while_away) c.while_away(*this);
    });

    const auto s = state();
    EXPECT_EQ(s.active_channel_id, c.channel_after(*this));
    EXPECT_EQ(s.friends_open, c.friends_page_after);
    EXPECT_EQ(s.selected_server_id, bahce);
}

INSTANTIATE_TEST_SUITE_P(Places, PlaceAfterReconnectTest, in_both_streams(kCases),
                         stream_case_name<PlaceCase>);

}  // namespace
}  // namespace pelmaris::commands
