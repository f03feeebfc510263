// The guard over lists written while events arrive: a list read before an event is written
// after it, and the events since the list's load opened are applied once more over it. Each
// case runs events as the reader runs them (applied, then recorded), writes an older list, and
// checks that the state shows what the events made of it, once.
#include "core/gateway/list_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using namespace shell::testing;  // NOLINT: state builders
using testing::rich_state;

// One thing that happens while the list loads: either a gateway event, given by name and data, or
// a command. If command is set, run calls it and ignores the other two fields.
struct Step {
    std::string name;
    std::string data;  // JSON text; empty: a command's write instead (see `command`)
    std::function<void(AppState&, ListGuard&)> command = {};
};

// A case runs in this order: prepare, the load opens, the meanwhile steps, write_list, replay,
// check. Prepare may be left empty; write_list and check are called without a test and must be
// set.
struct GuardCase {
    std::string name;
    std::function<void(AppState&)> prepare;
    std::vector<Step> meanwhile;
    // The list as it was read when the load opened, written now.
    std::function<void(AppState&)> write_list;
    std::function<void(const AppState&)> check;
};

// GoogleTest finds this by its name and prints a failing case as its sentence.
void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

// As the reader does: applied, then recorded.
void run(AppState& state, ListGuard& guard, const Step& step) {
    // Returns before the parse below, since a command step carries no JSON.
    if (step.command) {
        step.command(state, guard);
        return;
    }
    auto data = base::parse_json(step.data);
    // A failed assertion here leaves only this helper: the test body carries on with the next
    // step.
    ASSERT_TRUE(data.ok()) << step.data;
    (void)apply_event(state, step.name, std::nullopt, &data.value());
    // The guard is handed the state as the event left it, with the view of that moment. A later
    // step may move the view, and the replay must still treat a message as read if it was read
    // when it came.
    guard.record(state, step.name, &data.value());
}

// Counts rows instead of looking for one, so a message added twice by event and replay shows up as
// 2. A channel without a cache counts as 0.
std::size_t rows_with_id(const AppState& s, const std::string& channel, const std::string& id) {
    const auto found = s.message_cache.find(channel);
    if (found == s.message_cache.end()) return 0;
    return static_cast<std::size_t>(
        std::count_if(found->second.begin(), found->second.end(),
                      [&](const shell::Message& m) { return m.id == id; }));
}

// A channel without an entry gives a default position, so a lost entry fails the comparison in the
// check instead of throwing.
shell::ReadPosition read_of(const AppState& s, const std::string& channel) {
    const auto found = s.read_states.find(channel);
    return found == s.read_states.end() ? shell::ReadPosition{} : found->second;
}

bool lists_server(const AppState& s, const std::string& id) {
    return std::any_of(s.my_servers.begin(), s.my_servers.end(),
                       [&](const shell::ServerEntry& e) { return e.id == id; });
}

// I am in the voice room v1 with every flag off, announced and echoed.
void in_room(AppState& s) {
    s.current_voice_room = "v1";
    s.voice_rooms["v1"]["me"] = {"Ben", false, false, false, false};
}

// A command puts the server back into my list (a join): what it writes and what it records.
Step rejoin(const std::string& server_id) {
    // The id is captured by value because the step is stored in the case table and runs long after
    // this call returns. The list is written directly, not through an event, so
    // record_server_added is what tells the guard that the join came after the removal.
    return {"", "", [server_id](AppState& s, ListGuard& guard) {
                s.my_servers.edit().push_back({server_id, "Is", std::nullopt});
                guard.record_server_added(server_id);
            }};
}

// The server list as it was before the events: both servers present, under their old names.
// Written over the state, it undoes renames and removals, which the replay then has to bring back.
void keep_servers_as_read(AppState& s) {
    s.my_servers = {{"s1", "Oyun", hash_of('a')}, {"s2", "Is", std::nullopt}};
}

// The same message as the one below but for its channel. Here it lands outside the viewed channel,
// so it counts as unread and notifies; in c1 it is read as it comes.
const std::string kMessageInC2 =
    R"({"id":"101","channel_id":"c2","author":{"id":"u2","username":"Ayse"},"content":"selam"})";
const std::string kMessageInC1 =
    R"({"id":"101","channel_id":"c1","author":{"id":"u2","username":"Ayse"},"content":"selam"})";

// The cases copy the message strings above while they are built, and objects at namespace scope
// are initialized in order of definition, so those strings must stay above this table.
const GuardCase kCases[] = {
    {"a rename replayed over an older server list",
     {},
     {{"server_update", R"({"id":"s1","name":"Yeni Oyun"})"}},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_EQ(s.my_servers[0].name, "Yeni Oyun"); }},
    {"a server renamed while its list loads keeps the new name",
     {},
     {{"server_update", R"({"id":"s2","name":"Yeni Is"})"}},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_EQ(s.my_servers[1].name, "Yeni Is"); }},
    {"a channel created and then renamed while the lists load keeps the new name",
     {},
     {{"channel_create", R"({"id":"c9","server_id":"s1","name":"ilk","type":"text"})"},
      {"channel_update", R"({"id":"c9","name":"son"})"}},
     [](AppState& s) { s.channel_map.edit().erase("c9"); },
     [](const AppState& s) { EXPECT_EQ(s.channel_map.at("c9").name, "son"); }},
    {"a channel renamed and then deleted while the lists load stays gone",
     {},
     {{"channel_update", R"({"id":"c2","name":"yeni"})"},
      {"channel_delete", R"({"id":"c2","server_id":"s1"})"}},
     [](AppState& s) { s.channel_map.edit()["c2"] = text_channel("s1", "sohbet", 1); },
     [](const AppState& s) { EXPECT_FALSE(s.channel_map.contains("c2")); }},
    {"a message read as it came stays read when the view has moved since",
     {},
     {{"message_create", kMessageInC1},
      {"", "", [](AppState& s, ListGuard&) { s.active_channel_id = "c2"; }}},
     [](AppState& s) {
         // The older list knows nothing of message 101. The fields are, in order, the message read
         // up to, the newest message and the unread count, so this puts c1 back to 100, 100 and
         // none unread.
         s.read_states.edit("c1") = {100, 100, 0};
     },
     [](const AppState& s) {
         // By now the view is on c2. Judged by that view, the replayed message would leave c1 with
         // something unread; it must be read up to 101 all the same.
         EXPECT_EQ(read_of(s, "c1"), (shell::ReadPosition{101, 101, 0}));
         EXPECT_TRUE(s.pending_notifications.empty());
     }},
    {"a message replayed gives one row, one count and one notification",
     {},
     {{"message_create", kMessageInC2}},
     [](AppState& s) { s.read_states.edit("c2") = unread(2, 5, 7); },
     [](const AppState& s) {
         // The list written here leaves the message cache alone, so the row from the first run is
         // still there when the replay meets the message again.
         EXPECT_EQ(rows_with_id(s, "c2", "101"), 1u);
         // The older list had 2 unread, read up to 5 and newest 7. The replay adds the message
         // once: the read mark stays at 5, the newest becomes 101 and the count goes from 2 to 3.
         EXPECT_EQ(read_of(s, "c2"), (shell::ReadPosition{5, 101, 3}));
         // The first run already queued the notification, and the replay must not queue another.
         EXPECT_EQ(s.pending_notifications.size(), 1u);
     }},
    {"a message replayed over the session's lists stays one row, counted once",
     {},
     {{"message_create", kMessageInC2}},
     keep_servers_as_read,
     [](const AppState& s) {
         EXPECT_EQ(rows_with_id(s, "c2", "101"), 1u);
         // Only the server list was rewritten, so this count already includes the message.
         // Counting it again in the replay would give 4.
         EXPECT_EQ(read_of(s, "c2").unread_count, 3u);
     }},
    {"a read-state list older than a message keeps its unread mark",
     {},
     {{"message_create", kMessageInC2}},
     [](AppState& s) { s.read_states.erase("c2"); },
     [](const AppState& s) {
         // With the entry erased, the replay starts from nothing: read up to 0, newest 101, one
         // unread.
         EXPECT_EQ(read_of(s, "c2"), (shell::ReadPosition{0, 101, 1}));
     }},
    {"a message in the viewed channel is read once, with one acknowledgement",
     {},
     {{"message_create", kMessageInC1}},
     [](AppState& s) {
         s.read_states.edit("c1") = {100, 100, 0};
     },
     [](const AppState& s) {
         EXPECT_EQ(read_of(s, "c1"), (shell::ReadPosition{101, 101, 0}));
         // The replay moves the read position to 101 a second time, but the acknowledgement queued
         // by the first run must remain the only one.
         EXPECT_EQ(s.pending_acks.size(), 1u);
     }},
    {"a message created and deleted while the history loads is not shown",
     {},
     {{"message_create", kMessageInC1}, {"message_delete", R"({"id":"101","channel_id":"c1"})"}},
     [](AppState& s) { s.message_cache.edit("c1") = {message("100", "c1", "u2", "merhaba")}; },
     [](const AppState& s) { EXPECT_EQ(rows_with_id(s, "c1", "101"), 0u); }},
    {"a message that came while the history loads is shown once",
     {},
     {{"message_create", kMessageInC1}},
     [](AppState& s) { s.message_cache.edit("c1") = {message("100", "c1", "u2", "merhaba")}; },
     [](const AppState& s) {
         // The history written over the cache holds only message 100, so this row can only come
         // from the replay.
         EXPECT_EQ(rows_with_id(s, "c1", "101"), 1u);
         EXPECT_EQ(read_of(s, "c1").last_message_id, 101u);
     }},
    {"my camera announcement survives my replayed echo",
     [](AppState& s) {
         in_room(s);
         // The join and then the camera announced; the join's echo comes while a list loads.
         s.unechoed_voice_states = {{"v1", false, false, false, false},
                                    {"v1", false, false, true, false}};
         // The room already shows my camera as on. The echo that follows answers the earlier join
         // and says self_video false; neither its first run nor its replay may switch the camera
         // off again.
         s.voice_rooms["v1"]["me"].self_video = true;
     },
     {{"voice_state",
       R"({"channel_id":"v1","user_id":"me","username":"Ben","self_mute":false,"self_deaf":false,"self_video":false,"self_stream":false})"}},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_TRUE(s.voice_rooms.at("v1").at("me").self_video); }},
    {"a leave and rejoin of one room keeps the room",
     in_room,
     {{"voice_state", R"({"channel_id":"v1","user_id":"me","left":true})"},
      {"", "",
       [](AppState& s, ListGuard&) {
           // The voice command joins again.
           s.current_voice_room = "v1";
           // Puts back what the leave took away, as a command's write that the guard never sees.
           // The replay runs over this state, and the older leave must not remove me from the room
           // again.
           s.voice_rooms["v1"]["me"] = {"Ben", false, false, false, false};
           s.unechoed_voice_states = {{"v1", false, false, false, false}};
       }},
      {"voice_state",
       R"({"channel_id":"v1","user_id":"me","username":"Ben","self_mute":false,"self_deaf":false,"self_video":false,"self_stream":false})"}},
     keep_servers_as_read,
     [](const AppState& s) {
         EXPECT_EQ(s.current_voice_room, std::optional<std::string>("v1"));
         EXPECT_TRUE(s.voice_rooms.at("v1").contains("me"));
     }},
    {"a member kicked during the member fetch stays gone",
     {},
     {{"member_remove", R"({"server_id":"s1","user_id":"u2"})"}},
     [](AppState& s) {
         // The member list was read before the kick and still holds u2, so the replay has to take
         // that row out.
         s.server_members = {member("me", "Ben", "owner"), member("u2", "Ayse", "member")};
     },
     [](const AppState& s) {
         EXPECT_EQ(s.server_members.size(), 1u);
         EXPECT_EQ(s.server_members[0].id, "me");
     }},
    {"a server I was removed from stays gone",
     {},
     {{"member_remove", R"({"server_id":"s2","user_id":"me"})"}},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_FALSE(lists_server(s, "s2")); }},
    {"a server I was removed from and joined again stays",
     {},
     {{"member_remove", R"({"server_id":"s2","user_id":"me"})"}, rejoin("s2")},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_TRUE(lists_server(s, "s2")); }},
    {"a server deleted and then joined again stays",
     {},
     {{"server_delete", R"({"server_id":"s2"})"}, rejoin("s2")},
     keep_servers_as_read,
     [](const AppState& s) { EXPECT_TRUE(lists_server(s, "s2")); }},
};

class ListGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ListGuardTest, EventsWhileTheListLoadedKeepTheirEffectOnce) {
    const auto& c = GetParam();
    AppState state = rich_state();
    // With the window focused, a message in the viewed channel is read as it comes and raises no
    // notification.
    state.window_unfocused = false;
    // Runs before the load opens, so the replay knows nothing of what it writes.
    if (c.prepare) c.prepare(state);
    ListGuard guard;
    // The ticket marks where this load began: replay applies the events recorded since then. It
    // must be taken before the first step and before the older list is written.
    const auto ticket = guard.open();
    for (const auto& step : c.meanwhile) run(state, guard, step);
    c.write_list(state);
    // True means that no event since the ticket was dropped, so the state can be relied on to
    // include them all.
    EXPECT_TRUE(guard.replay(state, ticket));
    c.check(state);
    guard.close(ticket);
    // With the last open load closed, no one needs the events and the guard lets them go.
    EXPECT_EQ(guard.held(), 0u);
}

// Test names may hold only letters, digits and underscores, so every other character becomes an
// underscore: "my camera announcement" gives "my_camera_announcement". Two cases that differ only
// in punctuation would end up with the same name, which GoogleTest refuses.
std::string case_name(const ::testing::TestParamInfo<GuardCase>& info) {
    std::string name = info.param.name;
    for (auto& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListGuardTest, ::testing::ValuesIn(kCases), case_name);

TEST(ListGuardMemory, EventsAreKeptOnlyWhileALoadIsOpenAndWithinTheBound) {
    AppState state = rich_state();
    ListGuard guard;
    const auto data = base::parse_json(R"({"id":"s1","name":"Ad"})").value();
    guard.record(state, "server_update", &data);
    // No load is open, so there is no older list to protect and nothing is kept.
    EXPECT_EQ(guard.held(), 0u);

    const auto ticket = guard.open();
    for (std::size_t i = 0; i < ListGuard::kHeldEvents + 10; ++i)
        guard.record(state, "server_update", &data);
    // Ten more events were recorded than the bound allows, and the number held stops at the bound.
    EXPECT_EQ(guard.held(), ListGuard::kHeldEvents);
    // The load has missed its first events: it is told so.
    EXPECT_FALSE(guard.replay(state, ticket));
    guard.close(ticket);
    EXPECT_EQ(guard.held(), 0u);
}

// An event's data can be large: the bound counts bytes too, and a load past it is told so.
TEST(ListGuardMemory, TheBoundCountsBytes) {
    AppState state = rich_state();
    ListGuard guard;
    // Leaves the event bound as it is and lowers the byte bound to 4096, so that only size can
    // cause a drop here.
    guard.limit(ListGuard::kHeldEvents, 4096);
    const auto small = base::parse_json(R"({"id":"s1","name":"Ad"})").value();
    // A name of 3000 characters: one such event fits under 4096 bytes together with the small one,
    // but two do not.
    const auto large =
        base::parse_json(R"({"id":"s1","name":")" + std::string(3000, 'a') + R"("})").value();
    const auto ticket = guard.open();
    guard.record(state, "server_update", &small);
    guard.record(state, "server_update", &large);
    EXPECT_LE(guard.held_bytes(), 4096u);
    // The small and the large event both fit, so nothing has been lost yet.
    EXPECT_TRUE(guard.replay(state, ticket));
    guard.record(state, "server_update", &large);
    EXPECT_LE(guard.held_bytes(), 4096u);
    // The second large event pushed out earlier ones that this ticket still needed.
    EXPECT_FALSE(guard.replay(state, ticket));
    // A load opened after the drop missed nothing.
    const auto later = guard.open();
    guard.record(state, "server_update", &small);
    EXPECT_TRUE(guard.replay(state, later));
    guard.close(ticket);
    guard.close(later);
    // The bytes are released once both loads are closed, including the one that missed events.
    EXPECT_EQ(guard.held_bytes(), 0u);
}

// A new stream's lists hold what came before them: no older load applies those events again
// over them, nor counts them as missed.
TEST(ListGuardMemory, ANewStreamSupersedesTheEventsBeforeIt) {
    AppState state = rich_state();
    ListGuard guard;
    // Room for two events, so the third record below overruns the bound while the history load is
    // open. Without the supersede, that load would be told it missed something.
    guard.limit(2, ListGuard::kHeldBytes);
    const auto rename = base::parse_json(R"({"id":"c2","name":"eski-ad"})").value();
    const auto history = guard.open();
    for (int i = 0; i < 3; ++i) guard.record(state, "channel_update", &rename);
    const auto session = guard.open();
    // The session's ticket was opened after the three renames, so all of them fall before it and
    // are dropped.
    guard.supersede_before(session);
    EXPECT_EQ(guard.held(), 0u);
    // Stands for the name that the new stream's list brings.
    state.channel_map.edit()["c2"].name = "yeni-ad";
    EXPECT_TRUE(guard.replay(state, history));
    // Had the replay still applied the earlier renames, the channel would be back at "eski-ad".
    EXPECT_EQ(state.channel_map.at("c2").name, "yeni-ad");
    guard.close(history);
    guard.close(session);
}

}  // namespace
}  // namespace pelmaris::gateway
