// Events that arrive while a server's lists load, for every load that writes them: the test
// server holds the load's last list request while another member changes the server, then lets
// it go. The lists were read before the change; written after it, the core's state must still
// be the server's.
#include <gtest/gtest.h>

#include <boost/json/value.hpp>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/json.h"
#include "core/gateway/list_guard.h"
#include "core/server/records_rules.h"
#include "core/server/rest_client.h"
#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

// Declared ahead because Change holds a function that takes the fixture, while the fixture in turn
// takes a Change as its parameter.
class ListLoadEventsTest;

// A change another member makes in the server whose lists are loading.
struct Change {
    // Also becomes part of the test's name through case_name(), so two changes must still differ
    // after their blanks and signs are replaced.
    std::string name;
    // Runs while the load is held. It gets the server's id because the loads work on different
    // servers.
    std::function<void(ListLoadEventsTest&, const std::string& server_id)> make;
};

// The loads that write a server's lists over live events.
enum class Load { select, join, next_after_removal, login, resume, fresh_stream };

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Change. Without it
// a failure would print the bytes of the struct.
void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

// Serves both TEST_P and TEST_F. A TEST_F has no parameter, so the helpers take the change as an
// argument and do not call GetParam().
class ListLoadEventsTest : public ReconnectFixture,
                           public ::testing::WithParamInterface<std::tuple<Change, Load>> {
  public:
    // The base set-up comes first, because the code below needs the server and Ali's account. All
    // of this is in place before the app logs in.
    void SetUp() override {
        ReconnectFixture::SetUp();
        veli = add_person("veli", "Veli");
        deniz = add_person("deniz", "Deniz");
        // Each server gets a channel "eski" to rename or delete and an invite code made of "GIR"
        // and its name, such as "GIRDag".
        for (const char* name : {"Bahce", "Orman", "Dag"}) {
            const auto id = server.model().create_server(veli, name);
            server.model().add_channel(id, "eski");
            server.model().add_invite(id, std::string("GIR") + name);
            servers[name] = id;
        }
        // Ali joins two of the three. "Dag" stays without Ali, so that the join case has a server
        // to enter.
        server.model().add_member(servers["Bahce"], ali);
        server.model().add_member(servers["Orman"], ali);
    }

    // Looks as Veli, who owns all three servers, so it does not depend on Ali's membership. When
    // nothing matches, the failure is recorded and an empty id returned, and the test runs on.
    std::string channel_named(const std::string& server_id, const std::string& name) {
        const auto channels = server.model().channels_of(veli, server_id);
        for (const auto& channel : *channels) {
            if (channel.name == name) return channel.id;
        }
        ADD_FAILURE() << "no channel " << name;
        return {};
    }

    // The change is made once the server's events reach my stream, and waited for until they
    // have reached the core.
    void make(const Change& change, const std::string& server_id) {
        // An event sent before the stream is subscribed to the server would not reach it, and the
        // case would test nothing.
        ASSERT_TRUE(eventually([&] { return subscribed(server_id); }));
        change.make(*this, server_id);
        wait_for_events();
    }

    // Every event of the change has reached the core.
    void wait_for_events() {
        // Equal numbers mean the core has taken the stream's latest event. Both sides are read
        // anew at each try, so events still on their way are waited for too.
        const auto stream = server.gateway().streams_of(ali).back();
        ASSERT_TRUE(
            eventually([&] { return state().last_seq == server.gateway().last_seq(stream); }));
    }

    // What of the core's state differs from the server's: empty when nothing does.
    std::string mismatch() {
        // One copy of the state serves all the comparisons, so they describe the same moment.
        const AppState s = state();
        std::string out = servers_and_channels_mismatch(s);
        auto differ = [&](const std::string& what, const auto& core, const auto& model) {
            out += difference(what, core, model);
        };

        const std::string& selected = s.selected_server_id;
        // Members, roles and categories are held for the selected server only, so without a
        // selection there is nothing more to compare.
        if (selected.empty()) return out + "no server selected; ";
        // Members are compared by id and name, so a stale name is found as well as a missing
        // member. Roles and categories below are compared by id alone.
        std::map<std::string, std::string> members_core, members_model;
        for (const auto& member : s.server_members) members_core[member.id] = member.username;
        // Held by name: a loop over the answer's inside would outlive the answer.
        const auto members = server.model().members_of(ali, selected);
        for (const auto& member : *members)
            members_model[member.user_id] = server.model().account(member.user_id)->username;
        differ("members", members_core, members_model);

        std::set<std::string> roles_core, roles_model;
        for (const auto& role : s.server_roles) roles_core.insert(role.id);
        const auto roles = server.model().roles_of(ali, selected);
        for (const auto& role : *roles) roles_model.insert(role.id);
        differ("roles", roles_core, roles_model);

        std::set<std::string> categories_core, categories_model;
        for (const auto& category : s.server_categories) categories_core.insert(category.id);
        const auto layout = server.model().layout_of(ali, selected);
        for (const auto& category : layout->categories) categories_model.insert(category.id);
        differ("categories", categories_core, categories_model);
        return out;
    }

    // Holds the layout request of the server (the last of its lists), runs `start` and waits for
    // the hold; the change is made; then the hold goes and `finish` waits for the load's end.
    void hold_layout_around(const std::string& server_id, const std::function<void()>& start,
                            const Change& change, const std::function<void()>& finish) {
        const auto held = server.faults().script(
            {.method = "GET", .path = "/api/v1/servers/" + server_id + "/layout"}, Fault::hold(),
            1);
        start();
        // One hit means the load has reached its last request and the earlier lists have been
        // read. A change made sooner could already be in them.
        ASSERT_TRUE(eventually([&] { return server.faults().hits(held) == 1; }));
        make(change, server_id);
        // Must come before finish(), since the load cannot end while its request is held.
        server.faults().release(held);
        finish();
    }

    // Until the server's lists have been written as the selected server's.
    void wait_for_lists_of(const std::string& server_id) {
        // The selected id alone is not enough, because it does not show that the lists were
        // written; shown_lists_loaded has to be set as well.
        ASSERT_TRUE(eventually([&] {
            const auto s = state();
            return s.selected_server_id == server_id && s.shown_lists_loaded;
        }));
    }

    std::string veli;
    std::string deniz;
    std::map<std::string, std::string> servers;
};

// Each load differs only in how it is started and how its end is known. All of them finish at the
// same comparison with the server.
TEST_P(ListLoadEventsTest, TheStateIsTheServersOnceTheLoadHasWritten) {
    const auto& [change, load] = GetParam();
    const std::string bahce = servers["Bahce"];
    const std::string orman = servers["Orman"];
    const std::string dag = servers["Dag"];
    switch (load) {
        case Load::select: {
            // The login has to be over before the hold is set, so that the held request is the one
            // made by select_server.
            login_and_wait();
            // Declared outside the two lambdas because the first fills it and the second waits on
            // it.
            std::future<host::Answer> answer;
            hold_layout_around(
                orman,
                [&] {
                    answer = start_call("select_server", {{"serverId", orman}});
                },
                change, [&] { ASSERT_EQ(answer.wait_for(20s), std::future_status::ready); });
            break;
        }
        case Load::join: {
            login_and_wait();
            std::future<host::Answer> answer;
            hold_layout_around(
                dag,
                [&] {
                    answer = start_call("join_invite",
                                        {{"baseUrl", server.base_url()}, {"code", "GIRDag"}});
                },
                change, [&] { ASSERT_EQ(answer.wait_for(20s), std::future_status::ready); });
            // The join selects the new server by itself, and mismatch() looks at the selected
            // server's lists.
            ASSERT_EQ(state().selected_server_id, dag);
            break;
        }
        case Load::next_after_removal: {
            login_and_wait();
            // The removal must hit the server that is selected, or the core would have no reason
            // to move on to "Orman".
            ASSERT_EQ(state().selected_server_id, bahce);
            hold_layout_around(
                orman,
                [&] {
                    // No command is running here: Veli removes Ali and the core loads the next
                    // server on its own. With no answer to wait for, the end is read from the
                    // state.
                    request_as(veli, server::Method::Delete,
                               "/api/v1/servers/" + bahce + "/members/" + ali);
                },
                change, [&] { wait_for_lists_of(orman); });
            break;
        }
        case Load::login: {
            // The session's lists wait on the friends list, read after every server's channels.
            auto opts = options();
            // The app is started step by step because login_and_wait() would return only after the
            // lists had loaded, too late to hold one of them.
            app.emplace(memory, opts);
            ASSERT_TRUE(app->setup().ok());
            ASSERT_TRUE(eventually([&] { return state().auto_login.empty(); }));
            subscribe();
            const auto held =
                server.faults().script({.method = "GET", .path = kFriendsPath}, Fault::hold(), 1);
            auto answer = start_call("gateway_connect", {{"baseUrl", server.base_url()},
                                                         {"mode", "login"},
                                                         {"email", kEmail},
                                                         {"password", kPassword}});
            ASSERT_TRUE(eventually([&] { return server.faults().hits(held) == 1; }));
            make(change, bahce);
            server.faults().release(held);
            ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
            // The answer alone is not taken as the end of the login; the state is compared only
            // after this wait as well.
            ASSERT_TRUE(eventually([&] { return start_finished(0); }));
            break;
        }
        // Both drop the stream and make the change through reconnect(). They differ in whether the
        // old stream is resumed or has expired.
        case Load::resume:
        case Load::fresh_stream:
            login_and_wait();
            reconnect(load == Load::resume ? StreamOnReturn::resumed : StreamOnReturn::expired, {},
                      [&] { make(change, bahce); });
            break;
    }
    EXPECT_EQ(mismatch(), "");
    // Nothing later sets it right: the state stays the server's.
    EXPECT_FALSE(eventually([&] { return !mismatch().empty(); }, 300ms));
}

// Past the guard's bound the load is told it missed events: it reads its lists again instead of
// writing the old ones over the events it no longer holds (here a member's removal).
TEST_F(ListLoadEventsTest, ALoadThatMissedEventsReadsItsListsAgain) {
    const std::string orman = servers["Orman"];
    // Deniz is a member before the load begins, so the lists it reads first contain Deniz and are
    // wrong once the removal has happened.
    server.model().add_member(orman, deniz);
    login_and_wait();
    // At most two events are held, while the byte bound keeps its usual value. The storm makes
    // four changes, which is more than fits.
    edit([&](AppState&) { app->gateway().list_guard->limit(2, gateway::ListGuard::kHeldBytes); });
    const Change storm{"a member removed, then the server renamed three times",
                       [](ListLoadEventsTest& t, const std::string& id) {
                           // The removal goes first so that the renames push past the bound after
                           // it. If the old lists were written, Deniz would come back.
                           t.request_as(t.veli, server::Method::Delete,
                                        "/api/v1/servers/" + id + "/members/" + t.deniz);
                           for (const char* name : {"Bir", "Iki", "Uc"}) {
                               t.request_as(t.veli, server::Method::Patch, "/api/v1/servers/" + id,
                                            boost::json::value{{"name", name}});
                           }
                       }};
    std::future<host::Answer> answer;
    hold_layout_around(
        orman,
        [&] {
            answer = start_call("select_server", {{"serverId", orman}});
        },
        storm, [&] { ASSERT_EQ(answer.wait_for(20s), std::future_status::ready); });
    EXPECT_EQ(mismatch(), "");
    // Once for the first read and once for the repeat. The login loads "Bahce", so it adds nothing
    // to this count.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + orman + "/members"), 2u);
}

// Every entry works in any of the three servers: channel ids and invite codes are looked up when
// it runs.
const Change kChanges[] = {
    {"a channel created then renamed",
     [](ListLoadEventsTest& t, const std::string& id) {
         const auto created =
             t.request_as(t.veli, server::Method::Post, "/api/v1/servers/" + id + "/channels",
                          boost::json::value{{"name", "yeni"}, {"type", "text"}});
         // The id is needed for the rename. A reply without one becomes "" and fails the next
         // line, which prints the reply.
         const auto channel_id = std::string(server::id_member(created, "id").value_or(""));
         ASSERT_FALSE(channel_id.empty()) << created;
         // The second event is about a channel that the held lists do not contain, so it makes
         // sense only after the first.
         t.request_as(t.veli, server::Method::Patch,
                      "/api/v1/servers/" + id + "/channels/" + channel_id,
                      boost::json::value{{"name", "yeni-ad"}});
     }},
    {"a channel renamed",
     [](ListLoadEventsTest& t, const std::string& id) {
         t.request_as(t.veli, server::Method::Patch,
                      "/api/v1/servers/" + id + "/channels/" + t.channel_named(id, "eski"),
                      boost::json::value{{"name", "yeni-ad"}});
     }},
    {"the server renamed",
     [](ListLoadEventsTest& t, const std::string& id) {
         t.request_as(t.veli, server::Method::Patch, "/api/v1/servers/" + id,
                      boost::json::value{{"name", "Yeni Ad"}});
     }},
    {"a channel deleted",
     [](ListLoadEventsTest& t, const std::string& id) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + id + "/channels/" + t.channel_named(id, "eski"));
     }},
    {"a member added then renamed",
     [](ListLoadEventsTest& t, const std::string& id) {
         // Finds the server's name from its id, to rebuild the invite code given in SetUp().
         std::string code;
         for (const auto& [server_name, server_id] : t.servers) {
             if (server_id == id) code = "GIR" + server_name;
         }
         t.request_as(t.deniz, server::Method::Post, "/api/v1/invites/" + code);
         // Deniz renames after joining, so the rename is about a member the lists read earlier do
         // not have.
         t.request_as(t.deniz, server::Method::Patch, "/api/v1/users/@me/profile",
                      boost::json::value{{"display_name", "Deniz Yeni"}});
     }},
    {"a role created",
     [](ListLoadEventsTest& t, const std::string& id) {
         t.request_as(t.veli, server::Method::Post, "/api/v1/servers/" + id + "/roles",
                      boost::json::value{{"name", "Yardimci"}, {"color", 255}});
     }},
    {"a category created",
     [](ListLoadEventsTest& t, const std::string& id) {
         t.request_as(t.veli, server::Method::Post, "/api/v1/servers/" + id + "/categories",
                      boost::json::value{{"name", "Kitaplar"}});
     }},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<Change, Load>>& param) {
    // Indexed by the value of Load, so the order must match the enum: next_after_removal is 2 and
    // gives "NextAfterRemoval". A new load needs its name at the same place.
    static const char* const kLoads[] = {"Select", "Join",   "NextAfterRemoval",
                                         "Login",  "Resume", "FreshStream"};
    std::string name = std::get<0>(param.param).name;
    // GoogleTest allows only letters, digits and underscores in these names. The cast is needed
    // because std::isalnum is undefined for negative char values.
    for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    // For example, Load::select with "a channel renamed" gives "Select_a_channel_renamed".
    return std::string(kLoads[static_cast<int>(std::get<1>(param.param))]) + "_" + name;
}

// Seven changes by six loads make 42 tests. A change added to kChanges is run with every load
// without further work.
INSTANTIATE_TEST_SUITE_P(Loads, ListLoadEventsTest,
                         ::testing::Combine(::testing::ValuesIn(kChanges),
                                            ::testing::Values(Load::select, Load::join,
                                                              Load::next_after_removal, Load::login,
                                                              Load::resume, Load::fresh_stream)),
                         case_name);

}  // namespace
}  // namespace pelmaris::commands
