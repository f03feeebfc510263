// okundu_isaretle: marking one channel or a whole server read, locally at once and then
// acknowledged to the test chat server one channel at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <map>
#include <string>
#include <vector>

#include "core/commands/read_marks.h"
#include "core/shell/window_events.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::ChannelRecord;
using shell::PendingAck;
using shell::ReadPosition;

// My server "s1" with a read and an unread text channel, a voice channel and a channel whose
// read mark is past its newest message; another server's unread channel; an unread DM.
AppState marked_state() {
    AppState s;
    s.my_servers = {{"s1", "Bahce", std::nullopt}, {"s2", "Oda", std::nullopt}};
    s.channel_map.edit()["a"] = ChannelRecord{"genel", "text", "s1"};
    s.channel_map.edit()["b"] = ChannelRecord{"okunmus", "text", "s1"};
    s.channel_map.edit()["v"] = ChannelRecord{"ses", "voice", "s1"};
    s.channel_map.edit()["p"] = ChannelRecord{"ileri", "text", "s1"};
    s.channel_map.edit()["x"] = ChannelRecord{"oteki", "text", "s2"};
    s.channel_map.edit()["d"] = ChannelRecord{"Veli", "dm", std::nullopt, "veli"};
    s.read_states.edit("a") = ReadPosition{3, 9, 2};
    s.read_states.edit("b") = ReadPosition{7, 7, 0};
    s.read_states.edit("p") = ReadPosition{12, 10, 1};
    s.read_states.edit("x") = ReadPosition{1, 5, 4};
    s.read_states.edit("d") = ReadPosition{0, 8, 8};
    return s;
}

struct TargetCase {
    std::string hedef;
    std::vector<PendingAck> acks;  // in any order for a server
};

TEST(MarkTargetRead, AServerMarksItsOwnChannelsAndAnIdMarksOneChannel) {
    const std::vector<TargetCase> cases = {
        {"s1", {{"a", "9"}, {"p", "10"}}},
        {"s2", {{"x", "5"}}},
        {"d", {{"d", "8"}}},
        {"x", {{"x", "5"}}},
        {"b", {}},
        {"v", {}},
        {"bilinmeyen", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hedef);
        AppState s = marked_state();
        s.pending_acks = {{"once", "1"}};

        mark_target_read(s, c.hedef);

        std::vector<PendingAck> queued(s.pending_acks.begin() + 1, s.pending_acks.end());
        std::vector<PendingAck> expected = c.acks;
        auto by_channel = [](const PendingAck& l, const PendingAck& r) {
            return l.channel_id < r.channel_id;
        };
        std::sort(queued.begin(), queued.end(), by_channel);
        std::sort(expected.begin(), expected.end(), by_channel);
        EXPECT_EQ(queued, expected);
        EXPECT_EQ(s.pending_acks.front(), (PendingAck{"once", "1"}));  // earlier ones kept first
        for (const auto& ack : c.acks) {
            EXPECT_EQ(s.read_states.at(ack.channel_id).unread_count, 0u);
        }
        // A mark past the newest message stays where it was.
        if (c.hedef == "s1") {
            EXPECT_EQ(s.read_states.at("p"), (ReadPosition{12, 10, 0}));
        }
        // Nothing outside the target changes.
        const AppState before = marked_state();
        for (const auto& [id, position] : before.read_states) {
            const bool targeted =
                std::any_of(c.acks.begin(), c.acks.end(),
                            [&](const PendingAck& a) { return a.channel_id == id; });
            if (!targeted) {
                EXPECT_EQ(s.read_states.at(id), position) << id;
            }
        }
    }
}

class OkunduTest : public CoreAppFixture {
  public:
    void SetUp() override {
        CoreAppFixture::SetUp();
        server_id = server.model().create_server(ali, "Bahce");
        second = server.model().add_channel(server_id, "ikinci");
        const std::string veli = server.model().add_account({.email = "veli@ornek.com",
                                                             .password = kPassword,
                                                             .handle = "veli",
                                                             .username = "Veli"});
        dm = server.model().open_dm(ali, veli);
    }

    void log_in() {
        start_app();
        // As a host does in its setup step: until then acknowledgements are dropped.
        app->desktop().attach(shell::DesktopPorts{});
        ASSERT_EQ(login().type, 17);
        ASSERT_TRUE(eventually([&] { return state().channel_map.contains(dm); }));
        first = state().active_channel_id;
        ASSERT_FALSE(first.empty());
    }

    // The message ids the server was sent for each channel, in arrival order.
    std::map<std::string, std::vector<std::string>> acks_sent() {
        std::map<std::string, std::vector<std::string>> sent;
        for (const auto& request : server.requests().all()) {
            if (request.method() != "PUT") continue;
            const std::string& path = request.path();
            const std::string prefix = "/api/v1/channels/";
            if (path.rfind(prefix, 0) != 0 || !path.ends_with("/ack")) continue;
            const std::string channel = path.substr(prefix.size(), path.size() - prefix.size() - 4);
            const auto body = boost::json::parse(request.body());
            sent[channel].push_back(std::string(body.at("message_id").as_string()));
        }
        return sent;
    }

    std::size_t ack_count() {
        std::size_t count = 0;
        for (const auto& [channel, ids] : acks_sent()) count += ids.size();
        return count;
    }

    std::string server_id, first, second, dm;
};

TEST_F(OkunduTest, AWholeServerIsMarkedAndEachUnreadChannelAcknowledged) {
    log_in();
    edit([&](AppState& s) {
        s.window_unfocused = true;  // nothing else marks the channel on display meanwhile
        s.read_states.edit(first) = ReadPosition{3, 9, 2};
        s.read_states.edit(second) = ReadPosition{0, 14, 5};
        s.read_states.edit(dm) = ReadPosition{0, 8, 8};
    });
    server.requests().clear();

    const Envelope reply = envelope_of("okundu_isaretle", {{"hedef", server_id}});

    EXPECT_EQ(reply.type, 6);
    EXPECT_TRUE(reply.payload.empty());
    const AppState s = state();
    EXPECT_EQ(s.read_states.at(first), (ReadPosition{9, 9, 0}));
    EXPECT_EQ(s.read_states.at(second), (ReadPosition{14, 14, 0}));
    EXPECT_EQ(s.read_states.at(dm), (ReadPosition{0, 8, 8}));  // direct messages are no server's
    EXPECT_TRUE(s.pending_acks.empty());                       // handed to the sender at once
    ASSERT_TRUE(eventually([&] { return ack_count() == 2; }));
    const auto sent = acks_sent();
    EXPECT_EQ(sent.at(first), std::vector<std::string>{"9"});
    EXPECT_EQ(sent.at(second), std::vector<std::string>{"14"});
    // The server's own read marks followed.
    ASSERT_TRUE(eventually([&] { return server.model().read_states_of(ali).size() == 2; }));
}

TEST_F(OkunduTest, OneChannelIsMarkedByItsId) {
    log_in();
    edit([&](AppState& s) {
        s.window_unfocused = true;
        s.read_states.edit(first) = ReadPosition{3, 9, 2};
        s.read_states.edit(dm) = ReadPosition{0, 8, 8};
    });
    server.requests().clear();

    EXPECT_EQ(envelope_of("okundu_isaretle", {{"hedef", dm}}).type, 6);

    EXPECT_EQ(state().read_states.at(dm), (ReadPosition{8, 8, 0}));
    EXPECT_EQ(state().read_states.at(first), (ReadPosition{3, 9, 2}));
    ASSERT_TRUE(eventually([&] { return ack_count() == 1; }));
    EXPECT_EQ(acks_sent().at(dm), std::vector<std::string>{"8"});
}

// Nothing to mark and a poisoned lock both answer success: the command has no failure of its own.
TEST_F(OkunduTest, NothingToMarkStillAnswersSuccess) {
    struct Case {
        std::string name;
        std::function<void(OkunduTest&)> arrange;
        std::string hedef;
    };
    const std::vector<Case> cases = {
        {"unknown id", [](OkunduTest&) {}, "bilinmeyen"},
        {"channel already read", [](OkunduTest&) {}, "<first>"},
        {"poisoned state", [](OkunduTest& t) { t.app->state().poison(); }, "<server>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        edit([&](AppState& s) {
            s.window_unfocused = true;
            s.read_states.edit(first) = ReadPosition{9, 9, 0};
        });
        const auto before = state().read_states;
        server.requests().clear();
        c.arrange(*this);
        const std::string hedef = c.hedef == "<first>"    ? first
                                  : c.hedef == "<server>" ? server_id
                                                          : c.hedef;

        const Envelope reply = envelope_of("okundu_isaretle", {{"hedef", hedef}});

        EXPECT_EQ(reply.type, 6);
        EXPECT_TRUE(reply.payload.empty());
        // The ack task runs after the answer: watch a bounded while that it sends nothing.
        EXPECT_FALSE(eventually([&] { return ack_count() > 0; }, std::chrono::milliseconds(300)));
        if (!app->state().is_poisoned()) {
            EXPECT_EQ(state().read_states, before);
        }
        app->shutdown();
        app.reset();
    }
}

}  // namespace
}  // namespace pelmaris::commands
