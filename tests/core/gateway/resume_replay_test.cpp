// The events a resumed stream replays are older than a join made while no connection was live:
// a removal of that server among them leaves it mine; the same removal after the replays, or of
// a server not joined meanwhile, takes it.
#include "core/gateway/resume_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/base/json.h"
#include "core/gateway/event_reducer.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using testing::rich_state;

bool lists_server(const AppState& s, const std::string& id) {
    return std::any_of(s.my_servers.begin(), s.my_servers.end(),
                       [&](const shell::ServerEntry& e) { return e.id == id; });
}

struct ReplayCase {
    const char* name;
    const char* removal;
    const char* data;
    bool joined_while_away;
    // Numbered events before the removal: the removal is a replay while fewer than `replayed`.
    int events_before;
    bool stays;
};

TEST(ResumeReplay, ARemovalReplayedAfterTheResumeIsOlderThanMyJoinWhileAway) {
    const ReplayCase cases[] = {
        {"my removal replayed", "member_remove", R"({"server_id":"s2","user_id":"me"})", true, 0,
         true},
        {"the deletion replayed", "server_delete", R"({"server_id":"s2"})", true, 1, true},
        {"my removal after the replays", "member_remove", R"({"server_id":"s2","user_id":"me"})",
         true, 2, false},
        {"the deletion of a server not joined meanwhile", "server_delete", R"({"server_id":"s2"})",
         false, 0, false},
        {"another member's removal", "member_remove", R"({"server_id":"s2","user_id":"u2"})", true,
         0, true},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        if (c.joined_while_away) note_joined_while_away(state, "s2");
        expect_replays(state, 2);
        const auto other = base::parse_json(R"({"id":"s1","name":"Oyun"})").value();
        std::uint64_t seq = 11;
        for (int i = 0; i < c.events_before; ++i)
            (void)apply_event(state, "server_update", seq++, &other);
        const auto data = base::parse_json(c.data).value();
        (void)apply_event(state, c.removal, seq, &data);
        EXPECT_EQ(lists_server(state, "s2"), c.stays) << c.name;
        EXPECT_EQ(state.last_seq, seq) << c.name;
    }
}

TEST(ResumeReplay, ANewStreamOrALiveConnectionEndsTheJoinsWhileAway) {
    AppState state = rich_state();
    note_joined_while_away(state, "s2");
    expect_replays(state, 0);
    EXPECT_TRUE(state.joined_while_away.empty());
    note_joined_while_away(state, "s2");
    forget_joins_while_away(state);
    EXPECT_TRUE(state.joined_while_away.empty());
}

}  // namespace
}  // namespace pelmaris::gateway
