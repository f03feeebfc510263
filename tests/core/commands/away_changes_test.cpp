// Changes made while my gateway stream is gone, each seen after the reconnection in both ways it
// can go: the stream resumed (the events of the gap replayed after `resumed`) or expired
// (`invalid_stream`, a fresh `ready`, and the events of the gap never come). Either way the
// core's state equals the server's afterwards, also after clicking away and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <functional>
#include <future>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "core/base/block_on.h"
#include "core/server/rest_client.h"
#include "tests/core/commands/reconnect_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

// Declared early because the two types need each other: the callbacks of AwayCase take the
// fixture, and the fixture's parameter type contains AwayCase.
class AwayChangesTest;

// One change to the server's data, split over the two moments at which a reconnection can meet it.
// The expected outcome is not part of a case: the fixture's mismatch() takes it from the server
// model.
struct AwayCase {
    std::string name;
    // Made while the gateway is down (before the reconnection's token refresh).
    std::function<void(AwayChangesTest&)> while_away;
    // Made while the session start reads its lists, after `resumed` or `ready`.
    std::function<void(AwayChangesTest&)> after_handshake = {};
};

// GoogleTest finds this by its name and prints the case with it. Without it, a failure would show
// the raw bytes of the struct.
void PrintTo(const AwayCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a small world in the test server's model, and compares the core's state with that model.
// Because both sides are read at the time of the check, a case only has to make its change and
// need not say what should come out.
class AwayChangesTest : public ReconnectFixture,
                        public ::testing::WithParamInterface<std::tuple<AwayCase, StreamOnReturn>> {
  public:
    void SetUp() override {
        ReconnectFixture::SetUp();
        // The test waits for the open channel's history, and mismatch() reports a history that has
        // not loaded.
        load_history = true;
        veli = add_person("veli", "Veli");
        zeynep = add_person("zeynep", "Zeynep");
        bahce = server.model().create_server(veli, "Bahce");
        genel = server.model().channels_of(veli, bahce)->front().id;
        // The channel that the cases delete or rename, so that genel and its messages stay in
        // place.
        eski = server.model().add_channel(bahce, "eski");
        // ali is a member from the start, and the invite lets the cases that remove him bring him
        // back by code.
        orman = server.model().create_server(veli, "Orman");
        server.model().add_invite(orman, "ORMAN");
        // ali is not added here: he gets in only through the invite, in the case that joins while
        // away.
        dag = server.model().create_server(veli, "Dag");
        dag_genel = server.model().channels_of(veli, dag)->front().id;
        dag_eski = server.model().add_channel(dag, "eski");
        server.model().add_invite(dag, "DAG");
        for (const char* text : {"dag bir", "dag iki"}) {
            auto posted = server.model().post_message(veli, dag_genel, text);
            ASSERT_TRUE(posted.ok());
            dag_messages.push_back(posted->message.id);
        }
        for (const auto& user : {ali, zeynep}) server.model().add_member(bahce, user);
        server.model().add_member(orman, ali);
        server.model().befriend(ali, zeynep);
        // Two messages, so that deleting the newest leaves one to compare.
        for (const char* text : {"bir", "iki"}) {
            auto posted = server.model().post_message(veli, genel, text);
            ASSERT_TRUE(posted.ok());
            messages.push_back(posted->message.id);
        }
    }

    // What of the core's state differs from the server's: empty when nothing does.
    std::string mismatch() {
        // The core's side is one copy of the state, while the model is read piece by piece below.
        // A difference may therefore just be an event still on its way, which is why callers poll.
        const AppState s = state();
        std::string out = servers_and_channels_mismatch(s);
        // Sets are compared without regard to order; the message lists are vectors, so there order
        // and duplicates count as well.
        auto differ = [&](const std::string& what, const auto& core, const auto& model) {
            if (core != model) out += what + " differ; ";
        };
        // Covers every server ali is in, not just the selected one. A missing subscription would
        // leave the state right for now but lose later events.
        for (const auto& info : server.model().servers_of(ali)) {
            if (!subscribed(info.id)) out += "not subscribed to " + info.id + "; ";
        }

        if (!s.selected_server_id.empty()) {
            std::set<std::string> members_core, members_model;
            for (const auto& member : s.server_members) members_core.insert(member.id);
            // If the model gives no list, members_model stays empty, and any member the core still
            // holds shows as a difference.
            if (auto members = server.model().members_of(ali, s.selected_server_id)) {
                for (const auto& member : *members) members_model.insert(member.user_id);
            }
            differ("members", members_core, members_model);
        }

        std::set<std::string> friends_core, friends_model;
        // Only the ids are compared, not the kind of relationship.
        for (const auto& [id, relationship] : s.relationships) friends_core.insert(id);
        for (const auto& info : server.model().relationships_of(ali))
            friends_model.insert(info.user_id);
        differ("friends", friends_core, friends_model);

        // The open channel's messages, once its history has loaded.
        if (!s.active_channel_id.empty()) {
            // Reported as a difference so that polling goes on until the history is there, and an
            // unloaded channel cannot pass as an empty one.
            if (!s.history_loaded.contains(s.active_channel_id)) {
                out += "history of the open channel not loaded; ";
            } else {
                std::vector<std::string> held, kept;
                // A channel without a cache entry counts as holding no messages, which is right
                // when the server has none either.
                if (const auto found = s.message_cache.find(s.active_channel_id);
                    found != s.message_cache.end()) {
                    for (const auto& message : found->second) held.push_back(message.id);
                }
                for (const auto& message : server.model().messages_in(s.active_channel_id))
                    kept.push_back(message.id);
                differ("messages of " + s.active_channel_id, held, kept);
            }
        }
        return out;
    }

    void expect_state_is_the_servers() {
        // The second check below prints what still differs if the wait runs out. It also reads
        // both sides afresh, so a state that matched only for a moment can still fail.
        EXPECT_TRUE(eventually([&] { return mismatch().empty(); }, 5s));
        EXPECT_EQ(mismatch(), "");
    }

    std::string veli;
    std::string zeynep;
    std::string bahce;
    std::string genel;
    std::string eski;
    std::string orman;
    // Ids in the order of posting, so back() is the newest message, "iki".
    std::vector<std::string> messages;
    std::string dag;
    std::string dag_genel;
    std::string dag_eski;
    std::vector<std::string> dag_messages;
    // Carries a join begun in while_away over to after_handshake, where its answer is awaited.
    std::future<host::Answer> join;
    // Names the scripted hold, so that the later callback can count its hits and release it.
    testserver::FaultId held_layout = 0;
};

// Logs in, waits until core and server agree, makes the case's change during a reconnection, and
// then expects them to agree again.
TEST_P(AwayChangesTest, AfterTheReconnectionTheStateIsTheServers) {
    const auto& [c, stream] = GetParam();
    login_and_wait();
    ASSERT_EQ(state().selected_server_id, bahce);
    ASSERT_TRUE(eventually([&] { return state().history_loaded.contains(genel); }));
    // Agreement before the change is required, so that a difference found later comes from the
    // time away.
    ASSERT_TRUE(eventually([&] { return mismatch().empty(); }));

    reconnect(
        stream, [&] { c.while_away(*this); },
        [&] {
            // Only the case with the held join sets this callback, and calling an empty
            // std::function would throw.
            if (c.after_handshake) c.after_handshake(*this);
        });
    expect_state_is_the_servers();

    // Away and back: the channel shows what the server holds.
    ASSERT_EQ(envelope_of("select_home", {}).type, 6);
    ASSERT_EQ(envelope_of("select_server", {{"serverId", bahce}}).type, 6);
    expect_state_is_the_servers();
}

// Changes are made as veli, who created the servers, or as zeynep for the friendship; the joins go
// through ali's own client.
const AwayCase kCases[] = {
    {"message deleted",
     [](AwayChangesTest& t) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/channels/" + t.genel + "/messages/" + t.messages.back());
     }},
    {"message created",
     [](AwayChangesTest& t) {
         // The new message's id need not be kept: mismatch() reads the expected list from the
         // model.
         t.server.gateway().answer_as(t.veli, "message_create_send",
                                      {{"channel_id", t.genel}, {"content", "uc"}});
     }},
    {"channel deleted",
     [](AwayChangesTest& t) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.bahce + "/channels/" + t.eski);
     }},
    {"channel renamed",
     [](AwayChangesTest& t) {
         t.request_as(t.veli, server::Method::Patch,
                      "/api/v1/servers/" + t.bahce + "/channels/" + t.eski,
                      boost::json::value{{"name", "yeni-ad"}});
     }},
    {"member removed",
     [](AwayChangesTest& t) {
         // zeynep stays ali's friend, so the member list has to change while the friend list does
         // not.
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.bahce + "/members/" + t.zeynep);
     }},
    {"server renamed",
     [](AwayChangesTest& t) {
         t.request_as(t.veli, server::Method::Patch, "/api/v1/servers/" + t.bahce,
                      boost::json::value{{"name", "Yeni Bahce"}});
     }},
    {"server left",
     [](AwayChangesTest& t) {
         // orman is not the selected server, so bahce stays open while another server disappears.
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.orman + "/members/" + t.ali);
     }},
    {"friend removed",
     [](AwayChangesTest& t) {
         t.request_as(t.zeynep, server::Method::Delete, "/api/v1/users/@me/friends/" + t.ali);
     }},
    {"a server left, joined again as the session resumes",
     [](AwayChangesTest& t) {
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.orman + "/members/" + t.ali);
         // The join's last list waits: its answer lands among the reconnection's own reads.
         t.held_layout = t.server.faults().script(
             {.method = "GET", .path = "/api/v1/servers/" + t.orman + "/layout"}, Fault::hold(), 1);
         // Started without waiting: the answer cannot come while the layout is held, and waiting
         // here would keep the reconnection from going on.
         t.join =
             t.start_call("join_invite", {{"baseUrl", t.server.base_url()}, {"code", "ORMAN"}});
         // Makes sure that the join has got as far as its layout request before the reconnection
         // proceeds; otherwise the two might not overlap.
         ASSERT_TRUE(eventually([&] { return t.server.faults().hits(t.held_layout) == 1; }));
     },
     [](AwayChangesTest& t) {
         t.server.faults().release(t.held_layout);
         // The join has to finish before the final comparison, or its late answer could still
         // change the state.
         ASSERT_EQ(t.join.wait_for(20s), std::future_status::ready);
     }},
    {"a server joined while away, then changed before the resume",
     [](AwayChangesTest& t) {
         // The join is complete before the changes below, so what the core read of dag is out of
         // date by the time the stream returns.
         ASSERT_EQ(
             t.envelope_of("join_invite", {{"baseUrl", t.server.base_url()}, {"code", "DAG"}}).type,
             6);
         // No event of these reaches me: the server is not subscribed until the resume.
         t.request_as(t.veli, server::Method::Patch,
                      "/api/v1/servers/" + t.dag + "/channels/" + t.dag_eski,
                      boost::json::value{{"name", "yeni-ad"}});
         t.request_as(t.veli, server::Method::Post, "/api/v1/servers/" + t.dag + "/channels",
                      boost::json::value{{"name", "yeni"}, {"type", "text"}});
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/channels/" + t.dag_genel + "/messages/" + t.dag_messages.back());
     }},
    {"a server left and joined again while away",
     [](AwayChangesTest& t) {
         // ali is a member at the end, so a removal that arrives late must not take orman out of
         // the core's state for good.
         t.request_as(t.veli, server::Method::Delete,
                      "/api/v1/servers/" + t.orman + "/members/" + t.ali);
         // The join is answered before the stream resumes; the removal is replayed after it.
         ASSERT_EQ(
             t.envelope_of("join_invite", {{"baseUrl", t.server.base_url()}, {"code", "ORMAN"}})
                 .type,
             6);
     }},
};

// A new entry in kCases is enough to have a change tested with both a resumed and an expired
// stream.
INSTANTIATE_TEST_SUITE_P(Streams, AwayChangesTest, in_both_streams(kCases),
                         stream_case_name<AwayCase>);

}  // namespace
}  // namespace pelmaris::commands
