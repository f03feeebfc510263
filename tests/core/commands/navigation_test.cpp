// Moving between places through the assembled core against the test chat server: selecting a
// server (at once, then its lists), a channel (text, DM or voice) and the home view, with the
// late lists of an earlier selection discarded and the error forms of each.
#include "core/commands/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::ChannelRecord;
using testserver::Fault;

constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

// Fault scripts and request lookups both build the path here, so a fault set for a server's member
// list and the count of its requests refer to the same string.
std::string members_path(const std::string& server_id) {
    return "/api/v1/servers/" + server_id + "/members";
}

// Each test starts the app itself. The id fields stay empty until a test seeds the server model,
// either through seed_two_servers or by hand, and they hold the ids that the model handed out.
class NavigationTest : public CoreAppFixture {
  public:
    // The packet type of an answer started with start_call; -1 without one.
    static int packet_type_of(std::future<host::Answer>& answer) {
        // A command that does not answer within 20 seconds gives -1, so the caller's comparison
        // fails with a plain mismatch.
        if (answer.wait_for(20s) != std::future_status::ready) return -1;
        // get() uses up the future, so each started call can be passed here only once. A second
        // pass would work on a future without a shared state.
        const host::Answer got = answer.get();
        const auto* raw = std::get_if<host::RawReply>(&got);
        // An answer holding another alternative than raw bytes gives -1, as do bytes that do not
        // decode. -1 therefore means that no packet was there to look at, whatever the cause.
        if (!raw) return -1;
        auto packet = shell::decode_core_packet(raw->bytes);
        return packet ? packet->type : -1;
    }

    // Returns the id of the first server marked active in the snapshot, or an empty string when
    // none is. It does not check that only one carries the mark.
    static std::string active_server_of(const pelmaris::StateMirror& mirror) {
        for (const auto& item : mirror.servers()) {
            if (item.is_active()) return item.id();
        }
        return {};
    }

    // Two servers of Ali's: "Bahce" (only Ali) and "Cati" (with Veli as a member, a role, a
    // category and a voice channel in it).
    void seed_two_servers() {
        // Veli's account has to exist before add_member can refer to its id. Call this before
        // login, since the tests count on the servers being there when the session starts.
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
        bahce = server.model().create_server(ali, "Bahce");
        cati = server.model().create_server(ali, "Cati");
        server.model().add_member(cati, veli);
        cati_role = server.model().add_role(cati, "Usta", 0xff0000, 3);
        cati_category = server.model().add_category(cati, "Sohbet");
        // The channel is placed in the category on the server's side. In the app that link shows
        // up as the channel's category_id, which the tests use to tell whether Cati's layout was
        // applied.
        cati_voice = server.model().add_channel(cati, "Oda", "voice", cati_category);
    }

    // Works from the app's current state, not from the server model, so the server's channels must
    // already be known to the app when this is called.
    std::string text_channel_of(const std::string& server_id) {
        const AppState s = state();
        return first_text_channel(s, server_id);
    }

    std::string veli, bahce, cati, cati_role, cati_category, cati_voice;
};

// ---------------------------------------------------------------- select_server

TEST_F(NavigationTest, SelectServerTakesTheSmallestTextChannelInByteOrder) {
    // The channels replace the whole channel map for the case. An empty expected_active means that
    // the selection must end without an active channel.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, ChannelRecord>> channels;
        std::string expected_active;
    };
    // Ids are compared as strings. "10" against "9" is settled by the first byte, where '1' sorts
    // before '9', so neither the length nor the numeric value counts.
    const std::vector<Case> cases = {
        {"ids 9 and 10: 10 comes first in byte order",
         {{"9", {.name = "a", .kind = "text", .server_id = "5"}},
          {"10", {.name = "b", .kind = "text", .server_id = "5"}}},
         "10"},
        {"only voice channels: no active channel",
         {{"1", {.name = "oda", .kind = "voice", .server_id = "5"}}},
         ""},
        {"another server's and voice channels are passed over",
         {{"1", {.name = "x", .kind = "text", .server_id = "6"}},
          {"2", {.name = "oda", .kind = "voice", .server_id = "5"}},
          {"3", {.name = "genel", .kind = "text", .server_id = "5"}}},
         "3"},
        {"a kind other than exactly text is passed over",
         {{"1", {.name = "x", .kind = "Text", .server_id = "5"}},
          {"2", {.name = "y", .kind = "text", .server_id = "5"}}},
         "2"},
    };
    start_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field that the command must set starts with a different value: another server, a
        // stale channel and both home flags on. A command that left one of them alone would fail
        // the expectations below.
        edit([&](AppState& s) {
            s.my_servers = {{"5", "Bes", std::nullopt}, {"6", "Alti", std::nullopt}};
            s.selected_server_id = "6";
            s.active_channel_id = "eski";
            s.home_active = true;
            s.friends_open = true;
            // Channels of the case before must go. Text channel "10" of server 5 from the first
            // case would otherwise be picked in the voice-only case, where no channel may be
            // active.
            s.channel_map.edit().clear();
            for (const auto& [id, record] : c.channels) s.channel_map.edit()[id] = record;
        });
        // Taken after the start and the edit, so the comparison below covers the command alone.
        const auto requests = server.requests().size();

        const auto reply = envelope_of("select_server", {{"serverId", "5"}});

        EXPECT_EQ(reply.type, 6);
        EXPECT_TRUE(reply.payload.empty());
        const AppState s = state();
        EXPECT_EQ(s.selected_server_id, "5");
        // In the voice-only case this also shows that the stale "eski" is cleared and not kept for
        // want of a better channel.
        EXPECT_EQ(s.active_channel_id, c.expected_active);
        EXPECT_FALSE(s.home_active);
        EXPECT_FALSE(s.friends_open);
        // Without a session there is no base URL: nothing is fetched.
        EXPECT_EQ(server.requests().size(), requests);
        // The state and the snapshot are checked separately: a selection that is stored but not
        // pushed would pass the state checks and fail here.
        const auto mirror = last_mirror();
        ASSERT_TRUE(mirror.has_value());
        EXPECT_EQ(mirror->active_channel_id(), c.expected_active);
    }
}

TEST_F(NavigationTest, SelectServerMarksItsFirstTextChannelReadOnlyWhileTheWindowIsFocused) {
    start_app();
    for (const bool unfocused : {false, true}) {
        SCOPED_TRACE(unfocused ? "unfocused" : "focused");
        // Both rounds need the same starting point. The focused round moves the read position to
        // {9, 9, 0}, so without this reset the unfocused round would have nothing unread left to
        // keep.
        edit([&](AppState& s) {
            s.window_unfocused = unfocused;
            s.my_servers = {{"5", "Bes", std::nullopt}};
            s.selected_server_id.clear();
            s.active_channel_id.clear();
            s.channel_map.edit()["t1"] = {.name = "genel", .kind = "text", .server_id = "5"};
            s.read_states.edit("t1") = {.last_read_id = 3, .last_message_id = 9, .unread_count = 4};
        });

        ASSERT_EQ(envelope_of("select_server", {{"serverId", "5"}}).type, 6);

        const AppState s = state();
        EXPECT_EQ(s.active_channel_id, "t1");
        if (unfocused) {
            // The channel is opened, but nobody is looking at the window, so last read 3, last
            // message 9 and 4 unread all stay.
            EXPECT_EQ(s.read_states.at("t1"), (shell::ReadPosition{3, 9, 4}));
        } else {
            // Marking as read moves last_read_id from 3 up to last_message_id 9 and sets the
            // unread count from 4 to 0.
            EXPECT_EQ(s.read_states.at("t1"), (shell::ReadPosition{9, 9, 0}));
        }
    }
}

TEST_F(NavigationTest, SelectServerWithAnUnknownIdChangesNothing) {
    // Without setup nothing pushes snapshots on a timer.
    start_app_without_setup();
    // The state holds a selection, an active channel and a member list, so a command that cleared
    // any of them before checking the id would be caught by the comparison below.
    edit([](AppState& s) {
        s.my_servers = {{"5", "Bes", std::nullopt}};
        s.selected_server_id = "5";
        s.active_channel_id = "7";
        s.server_members = {server::ServerMember{.id = "1"}};
    });
    // Both baselines are read after the edit, so that whatever the edit itself causes is not
    // blamed on the command.
    const AppState before = state();
    const auto pushed = pushed_packets();

    const auto error = error_of(envelope_of("select_server", {{"serverId", "404"}}));

    EXPECT_EQ(error.code(), 1);
    EXPECT_NE(error.message().find("bilinmeyen sunucu: 404"), std::string::npos) << error.message();
    // The error names the packet type that a successful selection answers with, 6, which ties it
    // to the command that failed.
    EXPECT_EQ(error.sourcetype(), 6);
    EXPECT_EQ(state(), before);
    // A refused selection sends no snapshot either. Comparing the state alone would miss a push
    // with unchanged contents.
    EXPECT_EQ(pushed_packets(), pushed);
}

TEST_F(NavigationTest, SelectServerShowsTheSelectionAtOnceThenLoadsItsLists) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    // Login ends up selecting Bahce, possibly after its own answer. Waiting for that keeps the
    // login's selection from landing on top of the one made below.
    ASSERT_TRUE(eventually([&] { return state().selected_server_id == bahce; }));
    // The hold must be in place before the command starts. It catches one request and keeps its
    // answer back until release, which gives a fixed moment between showing the selection and
    // loading its lists.
    const auto hold =
        server.faults().script({.method = "GET", .path = members_path(cati)}, Fault::hold(), 1);

    // Started without waiting for the answer. The command answers only after its lists are dealt
    // with, so a blocking call would wait for a release that comes later in this same thread.
    auto answer = start_call("select_server", {{"serverId", cati}});
    // Once the member request is held, the command is known to have got as far as fetching, so the
    // latest snapshot and state show the stage before any list has arrived.
    ASSERT_TRUE(server.faults().wait_held(1, 10s));

    // The selection is shown while the lists are still on their way; the old server's lists
    // are gone.
    const auto mirror = last_mirror();
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(active_server_of(*mirror), cati);
    EXPECT_EQ(mirror->active_channel_id(), text_channel_of(cati));
    EXPECT_FALSE(mirror->home_active());
    EXPECT_TRUE(state().server_members.empty());
    EXPECT_TRUE(state().server_roles.empty());

    server.faults().release(hold);
    // The answer is awaited before the final state is read, because it comes after the lists have
    // been stored.
    EXPECT_EQ(packet_type_of(answer), 6);

    const AppState s = state();
    EXPECT_EQ(s.selected_server_id, cati);
    // Ali, who created the server, comes before Veli, who was added later. The positions are
    // checked here, not only the set of members.
    ASSERT_EQ(s.server_members.size(), 2u);
    EXPECT_EQ(s.server_members[0].id, ali);
    EXPECT_EQ(s.server_members[1].id, veli);
    ASSERT_EQ(s.server_roles.size(), 1u);
    EXPECT_EQ(s.server_roles[0].id, cati_role);
    ASSERT_EQ(s.server_categories.size(), 1u);
    EXPECT_EQ(s.server_categories[0].id, cati_category);
    // The channel must be in the map before at() reads it. Its category_id equals the seeded
    // category only once the layout has been applied.
    ASSERT_TRUE(s.channel_map.contains(cati_voice));
    EXPECT_EQ(s.channel_map.at(cati_voice).category_id, cati_category);
    const auto loaded = last_mirror();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->members_size(), 2);
}

TEST_F(NavigationTest, ReselectingTheServerKeepsItsListsUntilNewOnesArrive) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);
    ASSERT_EQ(state().server_members.size(), 2u);
    // Scripted after the first selection, so that one loads normally and only the fetch of the
    // reselection is held.
    const auto hold =
        server.faults().script({.method = "GET", .path = members_path(cati)}, Fault::hold(), 1);

    auto answer = start_call("select_server", {{"serverId", cati}});
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    const AppState during = state();
    // Selecting a different server empties the lists at once, but here the id stays the same, so
    // both members, the role and the category remain visible while the new answers are pending.
    EXPECT_EQ(during.server_members.size(), 2u);
    EXPECT_EQ(during.server_roles.size(), 1u);
    EXPECT_EQ(during.server_categories.size(), 1u);

    server.faults().release(hold);
    EXPECT_EQ(packet_type_of(answer), 6);
    EXPECT_EQ(state().server_members.size(), 2u);
}

TEST_F(NavigationTest, ListsOfAServerLeftWhileLoadingAreDiscarded) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    const auto hold =
        server.faults().script({.method = "GET", .path = members_path(cati)}, Fault::hold(), 1);

    auto late = start_call("select_server", {{"serverId", cati}});
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    // The second selection runs to its end while the first is still held. Only then is the first
    // one's answer let through, which makes it surely late.
    ASSERT_EQ(envelope_of("select_server", {{"serverId", bahce}}).type, 6);
    server.faults().release(hold);
    // Being overtaken is not an error: the first command still answers with the ordinary type 6,
    // although its lists are dropped.
    EXPECT_EQ(packet_type_of(late), 6);

    // Bahce's own lists, none of Cati's.
    const AppState s = state();
    EXPECT_EQ(s.selected_server_id, bahce);
    // Bahce has one member and Cati two, so late data from Cati would show in the count. Bahce has
    // no role or category, so a single entry below would give it away too.
    ASSERT_EQ(s.server_members.size(), 1u);
    EXPECT_EQ(s.server_members[0].id, ali);
    EXPECT_TRUE(s.server_roles.empty());
    EXPECT_TRUE(s.server_categories.empty());
    // Cati's channel is known to the app even though Bahce is selected. The missing category shows
    // that the late layout did not reach the channel map either, which is not limited to the
    // selected server.
    EXPECT_FALSE(s.channel_map.at(cati_voice).category_id.has_value());
}

TEST_F(NavigationTest, AnExpiredTokenIsRenewedOnceAndTheLaterFetchesUseTheNewOne) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    const std::string old_token = state().access_token;
    // Only one request is refused, so the repeat with the renewed token gets the real answer. A
    // lasting refusal would not let the retry succeed.
    server.faults().script({.method = "GET", .path = members_path(cati)}, Fault::unauthorized(), 1);
    // A baseline and not an assumed zero, so refreshes made before this point do not matter.
    const auto refreshes = server.requests().count("POST", kRefreshPath);

    ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);

    EXPECT_EQ(server.requests().count("POST", kRefreshPath), refreshes + 1);
    const std::string new_token = state().access_token;
    EXPECT_NE(new_token, old_token);
    const auto members = server.requests().matching("GET", members_path(cati));
    // Exactly two requests: the refused one with the old token and its repeat with the new one. A
    // third would mean that the command retried more than once.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].bearer_token(), old_token);
    EXPECT_EQ(members[1].bearer_token(), new_token);
    // Roles and layout each go out once, already with the new token. They must therefore be sent
    // after the renewal, and with the token read afresh, not with a copy taken when the command
    // began.
    for (const char* list : {"roles", "layout"}) {
        const auto sent = server.requests().matching("GET", "/api/v1/servers/" + cati + "/" + list);
        ASSERT_EQ(sent.size(), 1u) << list;
        EXPECT_EQ(sent[0].bearer_token(), new_token) << list;
    }
    EXPECT_EQ(state().server_members.size(), 2u);
}

TEST_F(NavigationTest, FailedFetchesKeepTheSelectionAndWhatDidArrive) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    // Two kinds of failure are used: the member list gets an error answer, while the layout
    // request gets no usable answer at all. Roles are left to succeed.
    server.faults().script({.method = "GET", .path = members_path(cati)},
                           Fault::error(500, "internal", "sunucu hatasi"));
    server.faults().script({.method = "GET", .path = "/api/v1/servers/" + cati + "/layout"},
                           Fault::drop());

    // A list that fails to load does not fail the command, because the selection itself has
    // already taken effect.
    ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);

    const AppState s = state();
    EXPECT_EQ(s.selected_server_id, cati);
    // Cati was not shown before in this session, so there is no known member list to fall back on
    // and the result is empty.
    EXPECT_TRUE(s.server_members.empty());
    EXPECT_TRUE(s.server_categories.empty());
    // The roles arrive although the member fetch failed, so one failed list does not stop the
    // others from being fetched and stored.
    ASSERT_EQ(s.server_roles.size(), 1u);
    EXPECT_EQ(s.server_roles[0].id, cati_role);
}

// Going back to a server shown earlier shows its lists as last known in the first snapshot after
// the click, with what its events changed meanwhile; the fetch then replaces them, or, when the
// member list fails to load, leaves the known one.
TEST_F(NavigationTest, GoingBackToAServerShowsItsKnownListsAtOnceThenTheFreshOnes) {
    // members_after is in sorted order, because it is compared with the sorted names that
    // member_names returns.
    struct Case {
        const char* name;
        std::optional<testserver::Fault> members_fault;  // none: the real answer
        std::vector<std::string> members_after;          // names, once the command answered
    };
    // With a real answer the name is "Veli" again, because the rename is only sent as an event and
    // the server model keeps the old name. Can appears for the same reason in reverse: the model
    // has him, but no event told the app. With a failed fetch the list stays as the events left
    // it, so "Veli Bey" remains and Can is absent.
    const std::vector<Case> cases = {
        {"the answer replaces them", std::nullopt, {"Ali", "Can", "Veli", "Zeynep"}},
        {"a failed member fetch keeps them",
         Fault::error(500, "internal", "sunucu hatasi"),
         {"Ali", "Veli Bey", "Zeynep"}},
    };
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return state().selected_server_id == bahce; }));
    // The login's subscribe frames may still be on their way; an event sent before they land
    // would reach nobody.
    ASSERT_TRUE(eventually([&] { return subscribed(cati); }));
    const auto member_names = [](const pelmaris::StateMirror& mirror) {
        std::vector<std::string> names;
        for (const auto& member : mirror.members()) names.push_back(member.username());
        std::sort(names.begin(), names.end());
        return names;
    };
    // A new account, a member of Cati on the server's side only.
    const auto joins_cati = [&](const std::string& name, int round) {
        // The round number keeps handles and addresses distinct, such as Zeynep1 and Zeynep2,
        // since the accounts of the first round still exist in the second. The shown name carries
        // no number, so both rounds expect the same names.
        const std::string handle = name + std::to_string(round);
        const std::string id = server.model().add_account({.email = handle + "@ornek.com",
                                                           .password = kPassword,
                                                           .handle = handle,
                                                           .username = name});
        server.model().add_member(cati, id);
        return id;
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The first selection loads Cati's lists from the server, which also undoes the renamed
        // Veli left over from the round before. The second moves away, so that the lists become
        // those of a server shown earlier.
        ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);
        ASSERT_EQ(envelope_of("select_server", {{"serverId", bahce}}).type, 6);

        // While Bahce is shown, someone joins Cati and Veli's name changes, each as an event.
        const std::string zeynep = joins_cati("Zeynep", round);
        // The returned count must be 1: the event has a receiver, so the later check on Zeynep
        // cannot fail merely because nobody was listening.
        ASSERT_EQ(1u, server.gateway().emit_to_server(
                          cati, "member_add",
                          {{"server_id", cati}, {"id", zeynep}, {"username", "Zeynep"}}));
        server.gateway().emit_to_server(cati, "user_update",
                                        {{"user_id", veli}, {"username", "Veli Bey"}});
        // Then someone joins with no event at all: only the fetch can know.
        const std::string can = joins_cati("Can", round);
        // Events of one stream arrive in order: once this one is applied, so are those above.
        const std::string marker = "isaret" + std::to_string(round);
        // The marker differs per round because muted_ids still holds the earlier one. Waiting for
        // a repeated marker would succeed at once and prove nothing about this round's events.
        server.gateway().emit_to_user(ali, "mute_update", {{"target_id", marker}, {"muted", true}});
        ASSERT_TRUE(eventually([&] { return state().muted_ids.contains(marker); }));

        // In the failing case the member request is answered with the error, so it cannot be the
        // one that is held. The hold then moves to the roles request, by which time the member
        // failure has already been met.
        if (c.members_fault) {
            server.faults().script({.method = "GET", .path = members_path(cati)}, *c.members_fault,
                                   1);
        }
        // Held where the member list is (or would have been) on its way.
        const auto hold = server.faults().script(
            {.method = "GET",
             .path = c.members_fault ? "/api/v1/servers/" + cati + "/roles" : members_path(cati)},
            Fault::hold(), 1);
        // The number of packets so far is the index of the first one pushed after the click. It
        // must be read before the call starts, or an early snapshot could be skipped.
        const auto pushed = pushed_packets();
        auto answer = start_call("select_server", {{"serverId", cati}});
        ASSERT_TRUE(server.faults().wait_held(1, 10s));

        // The first snapshot after the click shows Cati with its lists as known.
        const auto packets = channel->packets();
        std::optional<pelmaris::StateMirror> first;
        // Looks for the earliest snapshot, not the latest: a first one with empty lists, corrected
        // by a second, would be a visible flicker that last_mirror could not reveal.
        for (std::size_t i = pushed; i < packets.size() && !first; ++i) {
            auto packet = shell::decode_core_packet(packets[i]);
            // Packets of type 8 carry a state snapshot. Other types may be pushed in between and
            // are passed over.
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) first = mirror;
        }
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(active_server_of(*first), cati);
        // The lists loaded earlier held Ali and Veli. The two events added Zeynep and renamed Veli
        // while Bahce was shown, so events must also reach the kept lists of a server that is not
        // selected.
        EXPECT_EQ(member_names(*first), (std::vector<std::string>{"Ali", "Veli Bey", "Zeynep"}));
        EXPECT_EQ(first->roles_size(), 1);
        EXPECT_EQ(first->categories_size(), 1);

        server.faults().release(hold);
        EXPECT_EQ(packet_type_of(answer), 6);
        const auto loaded = last_mirror();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(member_names(*loaded), c.members_after);
        EXPECT_EQ(loaded->roles_size(), 1);
        EXPECT_EQ(loaded->categories_size(), 1);

        // Each round starts from the same membership.
        ASSERT_TRUE(server.model().remove_member(ali, cati, zeynep, "", false).ok());
        ASSERT_TRUE(server.model().remove_member(ali, cati, can, "", false).ok());
    }
}

// ---------------------------------------------------------------- select_channel

TEST_F(NavigationTest, SelectChannelKeepsTheViewItIsCalledFrom) {
    struct Case {
        const char* name;
        bool home_active;
        bool friends_open;
        std::string channel;
    };
    const std::vector<Case> cases = {
        {"a DM from the friends page opens the DM in the home view", true, true, "dm1"},
        {"a DM from another DM", true, false, "dm1"},
        {"a text channel in the server view", false, false, "t1"},
    };
    start_app();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both channels exist in every case, so only the starting view and the chosen channel
        // vary. The server stays selected even when the home view is open.
        edit([&](AppState& s) {
            s.my_servers = {{"5", "Bes", std::nullopt}};
            s.selected_server_id = "5";
            s.home_active = c.home_active;
            s.friends_open = c.friends_open;
            // The friends page has no active channel. In the other cases a different channel is
            // active, so the command has to replace it.
            s.active_channel_id = c.friends_open ? "" : "baska";
            s.channel_map.edit()["dm1"] = {.name = "Veli", .kind = "dm", .dm_peer_id = "2"};
            s.channel_map.edit()["t1"] = {.name = "genel", .kind = "text", .server_id = "5"};
        });

        EXPECT_EQ(envelope_of("select_channel", {{"channelId", c.channel}}).type, 6);

        const AppState s = state();
        EXPECT_EQ(s.active_channel_id, c.channel);
        EXPECT_FALSE(s.friends_open);
        // Only friends_open is forced off. home_active keeps its starting value, so the DM opens
        // within the home view and the text channel within the server view.
        EXPECT_EQ(s.home_active, c.home_active);
        EXPECT_EQ(s.selected_server_id, "5");
        const auto mirror = last_mirror();
        ASSERT_TRUE(mirror.has_value());
        EXPECT_EQ(mirror->active_channel_id(), c.channel);
    }
}

TEST_F(NavigationTest, SelectingAChannelMarksItReadOnlyWhileTheWindowIsFocused) {
    start_app();
    for (const bool unfocused : {false, true}) {
        SCOPED_TRACE(unfocused ? "unfocused" : "focused");
        // Restores the unread position for each round, since the focused one leaves nothing
        // unread, and clears the active channel so that each round really opens t1.
        edit([&](AppState& s) {
            s.window_unfocused = unfocused;
            s.active_channel_id.clear();
            s.channel_map.edit()["t1"] = {.name = "genel", .kind = "text", .server_id = "5"};
            s.read_states.edit("t1") = {.last_read_id = 3, .last_message_id = 9, .unread_count = 4};
        });

        ASSERT_EQ(envelope_of("select_channel", {{"channelId", "t1"}}).type, 6);

        const auto read = state().read_states.at("t1");
        if (unfocused) {
            EXPECT_EQ(read, (shell::ReadPosition{3, 9, 4}));
        } else {
            EXPECT_EQ(read, (shell::ReadPosition{9, 9, 0}));
        }
        // Delivery empties the outbox either way.
        EXPECT_TRUE(state().pending_acks.empty());
    }
}

TEST_F(NavigationTest, SelectChannelWithAnUnknownIdChangesNothing) {
    start_app();
    edit([](AppState& s) {
        s.active_channel_id = "t1";
        s.channel_map.edit()["t1"] = {.name = "genel", .kind = "text", .server_id = "5"};
    });
    // Only the state is compared here. The app runs with its setup, so timed snapshots could
    // change a packet count without the command having any part in it.
    const AppState before = state();

    const auto error = error_of(envelope_of("select_channel", {{"channelId", "yok"}}));

    EXPECT_EQ(error.code(), 1);
    EXPECT_NE(error.message().find("bilinmeyen kanal: yok"), std::string::npos) << error.message();
    EXPECT_EQ(error.sourcetype(), 6);
    EXPECT_EQ(state(), before);
}

TEST_F(NavigationTest, AVoiceChannelIsJoinedWithoutChangingTheSelection) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);
    const AppState before = state();
    // Guards the comparison further down: if no channel were active beforehand, finding it
    // unchanged would say little about whether the voice join left the selection alone.
    ASSERT_FALSE(before.active_channel_id.empty());

    const auto reply = envelope_of("select_channel", {{"channelId", cati_voice}});

    // A voice channel goes the way of a join and answers with type 10, where a text or DM channel
    // answers with 6.
    EXPECT_EQ(reply.type, 10);
    const AppState s = state();
    EXPECT_EQ(s.active_channel_id, before.active_channel_id);
    EXPECT_EQ(s.selected_server_id, cati);
    EXPECT_EQ(s.current_voice_room, cati_voice);
    // The frame travels to the gateway on its own connection and may arrive after the command's
    // answer, so it is waited for before it is read.
    ASSERT_TRUE(server.gateway().wait_for_frames("voice_state_update", 1, 10s));
    const auto frame = server.gateway().frames("voice_state_update").back();
    // The whole object is compared, so an additional or missing field fails as well. A fresh join
    // reports all flags off, with left false to tell it from leaving.
    const boost::json::value expected = {{"channel_id", cati_voice}, {"self_mute", false},
                                         {"self_deaf", false},       {"self_video", false},
                                         {"self_stream", false},     {"left", false}};
    EXPECT_EQ(frame.d, expected);
}

TEST_F(NavigationTest, AVoiceJoinWithoutAGatewayConnectionFails) {
    // There is no login, so no gateway connection exists, and the channel is put straight into the
    // state to get past the lookup.
    start_app();
    edit([](AppState& s) {
        s.active_channel_id = "t1";
        s.channel_map.edit()["v1"] = {.name = "oda", .kind = "voice", .server_id = "5"};
    });

    const auto error = error_of(envelope_of("select_channel", {{"channelId", "v1"}}));

    // The error carries type 10, that of the voice join, and not the 6 that an unknown channel id
    // gives. The message names both the cause and the action that failed.
    EXPECT_EQ(error.sourcetype(), 10);
    EXPECT_NE(error.message().find("gateway baglantisi yok"), std::string::npos) << error.message();
    EXPECT_NE(error.message().find("ses kanalina katilma"), std::string::npos) << error.message();
    EXPECT_EQ(state().active_channel_id, "t1");
    // The room must not be recorded when the join fails, or the app would show a call that the
    // gateway knows nothing about.
    EXPECT_FALSE(state().current_voice_room.has_value());
}

// ---------------------------------------------------------------- select_home

TEST_F(NavigationTest, SelectHomeOpensTheFriendsPageAndKeepsTheServer) {
    seed_two_servers();
    start_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_EQ(envelope_of("select_server", {{"serverId", cati}}).type, 6);
    // Counted after the server's lists have loaded, so the final comparison shows that opening the
    // home view sends no request.
    const auto requests = server.requests().size();

    // The second pass calls the command with the home view already open and expects the same
    // result, so repeating it is harmless.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(envelope_of("select_home", {}).type, 6);
        const AppState s = state();
        EXPECT_TRUE(s.home_active);
        EXPECT_TRUE(s.friends_open);
        EXPECT_EQ(s.active_channel_id, "");
        EXPECT_EQ(s.selected_server_id, cati);
        // Unlike a change of server, going home leaves the loaded lists in place along with the
        // selected id.
        EXPECT_EQ(s.server_members.size(), 2u);
        const auto mirror = last_mirror();
        ASSERT_TRUE(mirror.has_value());
        EXPECT_TRUE(mirror->home_active());
        EXPECT_TRUE(mirror->friends_open());
    }
    EXPECT_EQ(server.requests().size(), requests);
}

// ---------------------------------------------------------------- a removal selects the next

// Kicked, banned, or the server deleted (by its owner, seen as an event, or by me through the
// command): the next server is selected with its members, roles and categories loaded and
// shown, as selecting it loads them, not left empty.
TEST_F(NavigationTest, TheServerSelectedAfterARemovalHasItsListsLoaded) {
    // Seeded by hand without Bahce, so that Cati is the only server left to select after each
    // removal.
    veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = kPassword, .handle = "veli", .username = "Veli"});
    cati = server.model().create_server(ali, "Cati");
    server.model().add_member(cati, veli);
    cati_role = server.model().add_role(cati, "Usta", 0xff0000, 3);
    cati_category = server.model().add_category(cati, "Sohbet");
    // The numeric value goes into the invite code: kick gives K0, ban K1 and deleted_by_owner K2,
    // so each joined server has a code of its own.
    enum class Removal { kick, ban, deleted_by_owner, deleted_by_me };
    struct Case {
        const char* name;
        Removal removal;
    };
    const std::vector<Case> cases = {
        {"kicked", Removal::kick},
        {"banned", Removal::ban},
        {"deleted by its owner", Removal::deleted_by_owner},
        {"deleted by me", Removal::deleted_by_me},
    };
    start_app();
    ASSERT_EQ(login().type, 17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name differs per case and is used again as the confirmation text in both kinds of
        // deletion.
        const std::string name = std::string("Gecici ") + c.name;
        std::string removed;
        if (c.removal == Removal::deleted_by_me) {
            ASSERT_EQ(
                envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", name}}).type,
                6);
            // Creating a server also selects it, so its id can be read from the state.
            removed = state().selected_server_id;
        } else {
            // Veli owns the server, because Ali has to be someone who can be kicked, banned or
            // left behind by a deletion. The invite is what lets Ali in.
            removed = server.model().create_server(veli, name);
            server.model().add_invite(removed, "K" + std::to_string(static_cast<int>(c.removal)));
            ASSERT_EQ(envelope_of("join_invite",
                                  {{"baseUrl", server.base_url()},
                                   {"code", "K" + std::to_string(static_cast<int>(c.removal))}})
                          .type,
                      6);
        }
        ASSERT_EQ(state().selected_server_id, removed);
        // The server about to go must be the one shown. If Cati were already selected, its lists
        // would be there without any reselection.
        ASSERT_NE(removed, cati);
        // The join's subscribe frame may still be on its way; an event sent before it lands
        // would reach nobody.
        ASSERT_TRUE(eventually([&] { return subscribed(removed); }));

        switch (c.removal) {
            case Removal::kick:
            case Removal::ban:
                // Kick and ban differ only in the last argument. The model change and the event
                // are separate steps, and the app hears of both removals through the same
                // member_remove event.
                ASSERT_TRUE(server.model()
                                .remove_member(veli, removed, ali, "", c.removal == Removal::ban)
                                .ok());
                server.gateway().emit_to_server(removed, "member_remove",
                                                {{"server_id", removed}, {"user_id", ali}});
                break;
            case Removal::deleted_by_owner:
                ASSERT_TRUE(server.model().delete_server(veli, removed, name).ok());
                server.gateway().emit_to_server(removed, "server_delete", {{"server_id", removed}});
                break;
            case Removal::deleted_by_me:
                // The command carries the confirmation name but no server id. The server to be
                // removed is the selected one at this point, as asserted above.
                ASSERT_EQ(envelope_of("sunucu_sil", {{"onayAdi", name}}).type, 6);
                break;
        }

        // The loading follows the removal in the background, so it is polled. State and snapshot
        // must both have arrived at Cati, with 2 members, 1 role and 1 category.
        const bool loaded = eventually([&] {
            const AppState s = state();
            const auto mirror = last_mirror();
            return s.selected_server_id == cati && mirror && mirror->members_size() == 2 &&
                   mirror->roles_size() == 1 && mirror->categories_size() == 1;
        });
        const AppState s = state();
        // Not an assertion that stops the test, and the counts are printed, so a timeout shows
        // which of the lists stayed empty.
        EXPECT_TRUE(loaded) << "selected " << s.selected_server_id << ", members "
                            << s.server_members.size() << ", roles " << s.server_roles.size()
                            << ", categories " << s.server_categories.size();
        std::vector<std::string> members;
        for (const auto& member : s.server_members) members.push_back(member.id);
        // Both sides are sorted, so the check is on who is a member and not on the order of the
        // list.
        std::sort(members.begin(), members.end());
        std::vector<std::string> expected{ali, veli};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(members, expected);
        ASSERT_EQ(s.server_roles.size(), 1u);
        EXPECT_EQ(s.server_roles[0].id, cati_role);
        ASSERT_EQ(s.server_categories.size(), 1u);
        EXPECT_EQ(s.server_categories[0].id, cati_category);
        EXPECT_EQ(s.active_channel_id, text_channel_of(cati));
    }
}

// ---------------------------------------------------------------- a poisoned state lock

TEST_F(NavigationTest, APoisonedStateLockFailsEverySelection) {
    struct Case {
        const char* command;
        boost::json::object arguments;
    };
    // The ids given do not exist in the state. The lock error is still the one expected, so the
    // failed lock must be reported before any lookup could complain of an unknown id.
    const std::vector<Case> cases = {
        {"select_server", {{"serverId", "5"}}},
        {"select_channel", {{"channelId", "t1"}}},
        {"select_home", {}},
    };
    start_app();
    // Done after the start, which itself needs a working state lock.
    app->state().poison();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto error = error_of(envelope_of(c.command, c.arguments));
        EXPECT_NE(error.message().find("state kilidi zehirlendi"), std::string::npos)
            << error.message();
        EXPECT_EQ(error.sourcetype(), 6);
    }
}

}  // namespace
}  // namespace pelmaris::commands
