// Creating a server, joining one with an invite code and making an invite code, through the
// assembled core against the test chat server: the new server selected with its lists, the
// subscribe frame on the gateway, the reply forms the reader accepts, and the refusals.
#include "core/commands/servers.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

constexpr const char* kRefreshPath = "/api/v1/auth/refresh";
constexpr const char* kCreatePath = "/api/v1/servers";
// Sixty-four characters, a form the join reply's reader takes as an icon hash. The shorter "ABC"
// in a later test is read as no icon.
const std::string kIcon(64, 'a');

// A text in the variant is the rejection. A value that resolved is wrapped as "<resolved ...>", so
// a command that succeeds by mistake fails the comparison and the output shows what it answered.
std::string rejection_of(const std::variant<boost::json::value, std::string>& answer) {
    if (const auto* text = std::get_if<std::string>(&answer)) return *text;
    return "<resolved " + boost::json::serialize(std::get<boost::json::value>(answer)) + ">";
}

// Ali is the user of the app under test and Veli the owner of a server he can join. Tests mostly
// seed the model first and log in afterwards, so that the login loads what was seeded.
class ServersTest : public CoreAppFixture {
  public:
    // Starts the app as well, so a test that calls it again must first shut down and reset the old
    // one.
    void log_in() {
        start_app();
        ASSERT_EQ(login().type, 17);
    }

    // Veli's server "Cati" with a voice channel in a category, a role, and Veli as owner.
    void seed_other_server() {
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
        cati = server.model().create_server(veli, "Cati");
        // A new server already has one channel. It takes position 0, so the voice channel added
        // below gets position 1.
        cati_genel = server.model().channels_of(veli, cati)->front().id;
        cati_category = server.model().add_category(cati, "Sohbet");
        cati_voice = server.model().add_channel(cati, "Oda", "voice", cati_category);
        cati_role = server.model().add_role(cati, "Usta", 0x00ff00, 2);
        server.model().set_server_icon(cati, kIcon);
    }

    // Empty until seed_other_server has filled them. The invite test that needs nothing but a
    // second account sets veli itself.
    std::string veli, cati, cati_genel, cati_category, cati_voice, cati_role;
};

// ---------------------------------------------------------------- create_server

TEST_F(ServersTest, ACreatedServerIsSelectedWithMeAsItsOnlyMember) {
    log_in();
    const auto servers_before = state().my_servers.size();

    const auto reply =
        envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", "  Yeni Ev \t"}});

    ASSERT_EQ(reply.type, 6);
    const auto created = server.model().servers_of(ali);
    // Ali owns nothing before the command, so the single server in the model must be the one just
    // created.
    ASSERT_EQ(created.size(), 1u);
    const std::string id = created[0].id;
    EXPECT_EQ(created[0].name, "Yeni Ev");
    const auto sent = server.requests().matching("POST", kCreatePath);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as parsed JSON, so spacing does not matter, while an extra field would still fail
    // the test. The blanks around the name are gone.
    EXPECT_EQ(boost::json::parse(sent[0].body()), (boost::json::value{{"name", "Yeni Ev"}}));

    const AppState s = state();
    ASSERT_EQ(s.my_servers.size(), servers_before + 1);
    EXPECT_EQ(s.my_servers.back(), (shell::ServerEntry{id, "Yeni Ev", std::nullopt}));
    EXPECT_EQ(s.selected_server_id, id);
    ASSERT_EQ(s.server_members.size(), 1u);
    EXPECT_EQ(s.server_members[0].id, ali);
    EXPECT_EQ(s.server_members[0].username, "Ali");
    EXPECT_EQ(s.server_members[0].role, "owner");
    EXPECT_TRUE(s.server_roles.empty());
    EXPECT_TRUE(s.server_categories.empty());
    const std::string genel = server.model().channels_of(ali, id)->front().id;
    EXPECT_EQ(s.active_channel_id, genel);
    EXPECT_EQ(
        s.channel_map.at(genel),
        (shell::ChannelRecord{.name = "genel", .kind = "text", .server_id = id, .position = 0}));
    // The subscribe frame travels over the gateway, apart from the command's answer, and may
    // arrive later. Hence the wait before the frames are read.
    ASSERT_TRUE(eventually([&] { return subscribed(id); }));
    const auto frames = server.gateway().frames("subscribe");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().d, (boost::json::value{{"server_id", id}}));
}

// While the gateway is reconnecting there is no connection to subscribe on: the server is still
// created or joined and selected, and the next connection's start subscribes to every server.
TEST_F(ServersTest, CreateAndJoinSucceedWithoutASubscribeWhileTheGatewayReconnects) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    log_in();
    // Without this wait the drop below could come before the gateway connection exists and would
    // have nothing to cut.
    ASSERT_TRUE(server.gateway().wait_for_connections(1, 10s));
    // The reconnect needs a refresh request, and this fault holds it open, so the app stays
    // without a connection until the release at the end. It must be in place before the drop, or
    // the refresh could slip through.
    const auto hold =
        server.faults().script({.method = "POST", .path = kRefreshPath}, Fault::hold(), 1);
    server.gateway().drop_user(ali, testserver::DropStyle::reset);
    ASSERT_TRUE(server.faults().wait_held(1, 10s));
    // The server has cut the connection, but the app may notice a little later. The commands must
    // not start before it has.
    ASSERT_TRUE(eventually([&] { return !live_connection(); }));
    // Counted once the connection is gone, so any increase by the end would come from the two
    // commands.
    const auto subscribes = server.gateway().frames("subscribe").size();

    ASSERT_EQ(envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", "Ev"}}).type,
              6);
    const auto created = server.model().servers_of(ali);
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(state().selected_server_id, created.front().id);
    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}).type,
              6);
    EXPECT_EQ(state().selected_server_id, cati);
    EXPECT_EQ(server.gateway().frames("subscribe").size(), subscribes);

    // Lets the held refresh finish, so the app is not left waiting on it when the test ends.
    server.faults().release(hold);
}

TEST_F(ServersTest, CreateRepliesAreReadAsTheyCome) {
    struct Case {
        const char* name;
        std::string body;
        // Expected channels in order (id, kind); the first "genel" is active.
        std::vector<std::pair<std::string, std::string>> channels;
        std::string active;
    };
    // In the last case the id 5 is a number and the next entry has no id, so both are skipped.
    // Only "531" remains, and it gets position 0 although it stood third in the reply.
    const std::vector<Case> cases = {
        {"genel is the text channel, anything else a voice channel",
         R"({"server":{"id":"501"},"channels":[{"id":"511","name":"genel"},{"id":"512","name":"Sohbet"}]})",
         {{"511", "text"}, {"512", "voice"}},
         "511"},
        {"no channels: the server comes without any", R"({"server":{"id":"502"}})", {}, ""},
        {"unreadable channel entries are skipped",
         R"({"server":{"id":"503"},"channels":[{"id":5,"name":"genel"},{"name":"x"},{"id":"531","name":"genel"}]})",
         {{"531", "text"}},
         "531"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.faults().script({.method = "POST", .path = kCreatePath}, Fault::reply(201, c.body),
                               1);

        ASSERT_EQ(
            envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", "Ev"}}).type, 6);

        const AppState s = state();
        const std::string id = s.selected_server_id;
        EXPECT_EQ(s.my_servers.back().id, id);
        // These replies carry no server name, so the entry keeps the name that was sent with the
        // command.
        EXPECT_EQ(s.my_servers.back().name, "Ev");
        EXPECT_EQ(s.active_channel_id, c.active);
        // Only channels of the new server are collected, because servers from earlier cases are
        // still in the map. The comparison also relies on the map giving the ids in the order the
        // case lists them.
        std::vector<std::pair<std::string, std::string>> channels;
        for (const auto& [channel_id, record] : s.channel_map) {
            if (record.server_id == id) channels.emplace_back(channel_id, record.kind);
        }
        EXPECT_EQ(channels, c.channels);
        // Positions are counted over the accepted channels, not over the entries of the reply.
        for (std::size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(s.channel_map.at(c.channels[i].first).position, static_cast<std::int64_t>(i));
        }
    }
}

TEST_F(ServersTest, UnusableCreateRepliesFailAndAddNothing) {
    struct Case {
        const char* name;
        Fault fault;
        std::string expected;
    };
    // The first four replies are failures in the app's own reading, from a numeric id to a body
    // that ends early. The last is the server's refusal, whose text must reach the user.
    const std::vector<Case> cases = {
        {"no server id", Fault::reply(201, R"({"server":{"id":5},"channels":[]})"),
         "sunucu kimligi yanitta yok"},
        {"not JSON", Fault::reply(201, "<html>"), "sunucu yaniti cozulemedi: "},
        {"an empty body", Fault::reply(201, ""), "sunucu yaniti cozulemedi: "},
        {"a body cut off", Fault::cut_body(201), "sunucu yaniti okunamadi: "},
        {"a refusal of the server", Fault::error(400, "invalid_request", "ad cok uzun"),
         "ad cok uzun"},
    };
    log_in();
    // No case may change the list or the selection, so one copy taken here serves for all of them.
    const AppState before = state();
    const auto subscribes = server.gateway().frames("subscribe").size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.faults().script({.method = "POST", .path = kCreatePath}, c.fault, 1);

        const auto error = error_of(
            envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", "Ev"}}));

        EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
        EXPECT_EQ(error.sourcetype(), 6);
        const AppState s = state();
        EXPECT_EQ(s.my_servers, before.my_servers);
        EXPECT_EQ(s.selected_server_id, before.selected_server_id);
    }
    // Nothing was subscribed for a server that was not added.
    EXPECT_EQ(server.gateway().frames("subscribe").size(), subscribes);
}

TEST_F(ServersTest, CreateServerRefusalsSendNothing) {
    struct Case {
        const char* name;
        bool logged_in;
        std::string base_url;  // "" = the test server's
        std::string server_name;
        std::string expected;
    };
    // The second case has a blank name as well as no session, and the login message wins, so the
    // session is checked before the name.
    const std::vector<Case> cases = {
        {"a name of blanks", true, "", " \t\u3000 ", "sunucu adi bos olamaz"},
        {"no session, whatever the name", false, "", "  ", "once giris yapilmali"},
        {"another server's address", true, "http://127.0.0.1:9", "Ev",
         "oturumun sunucusu disinda bir adres"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.logged_in) {
            log_in();
        } else {
            start_app();
        }
        // Only requests to create a server are counted, because the login of this pass has sent
        // others.
        const auto requests = server.requests().count("POST", kCreatePath);

        const auto error = error_of(envelope_of(
            "create_server", {{"baseUrl", c.base_url.empty() ? server.base_url() : c.base_url},
                              {"name", c.server_name}}));

        EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
        EXPECT_EQ(server.requests().count("POST", kCreatePath), requests);
        // Each pass starts an app of its own, with or without a login, so the old one has to be
        // stopped and destroyed first.
        app->shutdown();
        app.reset();
    }
}

TEST_F(ServersTest, CreateServerRenewsAnExpiredTokenOnce) {
    log_in();
    server.model().expire_access_tokens(ali);

    ASSERT_EQ(envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", "Ev"}}).type,
              6);

    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    // The attempt with the expired token and the repeat after the renewal. The refused attempt
    // must not have created anything, so the model still shows one server.
    EXPECT_EQ(server.requests().count("POST", kCreatePath), 2u);
    EXPECT_EQ(server.model().servers_of(ali).size(), 1u);
}

// ---------------------------------------------------------------- create or join, shown

// A server created or joined from the home view (friends page or a direct message) is shown at
// once: the snapshot leaves the home view for it, lists its channels and has the composer on its
// first text channel, so nothing typed goes to a channel the user cannot see.
TEST_F(ServersTest, ACreatedOrJoinedServerIsShownFromTheHomeView) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    // A server to be on before going home. It lets the test tell the newly shown server from the
    // one selected earlier.
    const std::string own = server.model().create_server(ali, "Ev");
    const std::string dm = server.model().open_dm(ali, veli);
    struct Case {
        const char* name;
        // Used only as a flag: any text other than "" means the direct message opened above, whose
        // id is in dm.
        const char* home_channel;  // "" = the friends page
        bool join;
    };
    const std::vector<Case> cases = {
        {"create from the friends page", "", false},
        {"create from a direct message", "dm", false},
        {"join from the friends page", "", true},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Brings every pass to the same start. The server shown by the previous case is no longer
        // selected, so it cannot pass for the new one.
        ASSERT_EQ(envelope_of("select_server", {{"serverId", own}}).type, 6);
        ASSERT_EQ(envelope_of("select_home", {}).type, 6);
        if (*c.home_channel) {
            ASSERT_EQ(envelope_of("select_channel", {{"channelId", dm}}).type, 6);
        }
        ASSERT_TRUE(state().home_active);

        const auto reply =
            c.join
                ? envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}})
                : envelope_of("create_server", {{"baseUrl", server.base_url()}, {"name", c.name}});
        ASSERT_EQ(reply.type, 6);
        const AppState s = state();
        const std::string shown = s.selected_server_id;
        ASSERT_NE(shown, own);
        // The channel of the joined server is known from the seeding. That of a created server
        // exists only since the command, so it is looked up in the state.
        const std::string genel = c.join ? cati_genel : first_text_channel(s, shown);
        ASSERT_FALSE(genel.empty());

        // Checks the snapshot sent to the interface and not just the state, because the view is
        // drawn from it.
        const auto mirror = last_mirror();
        ASSERT_TRUE(mirror.has_value());
        EXPECT_FALSE(mirror->home_active());
        EXPECT_FALSE(mirror->friends_open());
        EXPECT_EQ(mirror->active_channel_id(), genel);
        // Collects every server marked active, so a second one left marked would fail the
        // comparison too.
        std::vector<std::string> active_servers;
        for (const auto& item : mirror->servers())
            if (item.is_active()) active_servers.push_back(item.id());
        EXPECT_EQ(active_servers, std::vector<std::string>{shown});
        bool genel_listed_active = false;
        for (const auto& item : mirror->channels()) {
            EXPECT_NE(item.id(), dm) << "a direct message listed in the server view";
            if (item.id() == genel) genel_listed_active = item.is_active();
        }
        EXPECT_TRUE(genel_listed_active);
    }
}

// ---------------------------------------------------------------- join_invite

TEST_F(ServersTest, JoiningWithAnInviteSelectsTheServerWithItsLists) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    log_in();

    // The code is sent with blanks and a line break around it, but the request path below must
    // hold the bare "ABC".
    ASSERT_EQ(
        envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "  ABC \n"}}).type, 6);

    const auto sent = server.requests().matching("POST", "/api/v1/invites/ABC");
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(server.model().is_member(cati, ali));
    const AppState s = state();
    ASSERT_FALSE(s.my_servers.empty());
    EXPECT_EQ(s.my_servers.back(), (shell::ServerEntry{cati, "Cati", kIcon}));
    EXPECT_EQ(s.selected_server_id, cati);
    EXPECT_EQ(s.active_channel_id, cati_genel);
    // The owner comes first and Ali, who has just joined, second. The list must therefore have
    // been fetched after the join, or he would be missing from it.
    ASSERT_EQ(s.server_members.size(), 2u);
    EXPECT_EQ(s.server_members[0].id, veli);
    EXPECT_EQ(s.server_members[1].id, ali);
    ASSERT_EQ(s.server_roles.size(), 1u);
    EXPECT_EQ(s.server_roles[0].id, cati_role);
    ASSERT_EQ(s.server_categories.size(), 1u);
    EXPECT_EQ(s.server_categories[0].id, cati_category);
    EXPECT_EQ(s.channel_map.at(cati_voice), (shell::ChannelRecord{.name = "Oda",
                                                                  .kind = "voice",
                                                                  .server_id = cati,
                                                                  .category_id = cati_category,
                                                                  .position = 1}));
    EXPECT_EQ(s.channel_map.at(cati_genel).kind, "text");
    ASSERT_TRUE(eventually([&] { return subscribed(cati); }));
}

TEST_F(ServersTest, AJoinIsAnnouncedToTheServersMembers) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    // Veli watches Cati in a core of his own.
    host::MemoryHost veli_host;
    std::optional<app::CoreApp> veli_app;
    veli_app.emplace(veli_host, options());
    ASSERT_TRUE(veli_app->setup().ok());
    // Reads the size under the state's own access. A failed read counts as 0, so the waits below
    // simply try again.
    const auto veli_members = [&] {
        return veli_app->state()
            .read([](const AppState& s) { return s.server_members.size(); })
            .value_or(0);
    };
    {
        auto pending =
            host::make_call("gateway_connect", host::NamedArguments{{{"baseUrl", server.base_url()},
                                                                     {"mode", "login"},
                                                                     {"email", "veli@ornek.com"},
                                                                     {"password", kPassword}}});
        ASSERT_TRUE(veli_app->dispatch_command(std::move(pending.call)));
        ASSERT_EQ(pending.answer.wait_for(20s), std::future_status::ready);
    }
    // Veli's core must have loaded its list with one member before Ali joins. Otherwise a late
    // first fetch could already hold two members and the test would pass without any event.
    ASSERT_TRUE(eventually([&] { return veli_members() == 1u; }));
    log_in();

    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}).type,
              6);

    // Veli's core hears of Ali through member_add.
    EXPECT_TRUE(eventually([&] { return veli_members() == 2u; }));
    veli_app->shutdown();
}

TEST_F(ServersTest, AnInviteCodeWithReservedCharactersStaysOnePathSegment) {
    seed_other_server();
    // Unescaped, the slash would start a new path segment, the question mark a query and the hash
    // sign a fragment, and the server would see only part of the code.
    server.model().add_invite(cati, "a/b?c#d");
    log_in();

    ASSERT_EQ(
        envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "a/b?c#d"}}).type, 6);

    EXPECT_EQ(server.requests().count("POST", "/api/v1/invites/a%2Fb%3Fc%23d"), 1u);
    EXPECT_EQ(state().selected_server_id, cati);
}

TEST_F(ServersTest, RefusedInvitesAddNothing) {
    struct Case {
        const char* name;
        std::string code;
        std::string base_url;  // "" = the test server's
        std::string expected;
        std::string server_code;  // for a refusal of the server
        bool requested;
    };
    // Each case names the check that stops it. Blanks, a lone dot and a foreign address are
    // refused before anything is sent, while the unknown and the expired code need the server's
    // answer.
    const std::vector<Case> cases = {
        {"an unknown code", "YOK", "", "davet bulunamadi", "not_found", true},
        {"an expired code", "ESKI", "", "davetin suresi dolmus", "invite_expired", true},
        {"a code of blanks", " \t ", "", "davet kodu bos olamaz", "", false},
        {"a dot", " . ", "", "gecersiz kimlik: .", "", false},
        {"another server's address", "ABC", "http://127.0.0.1:9",
         "oturumun sunucusu disinda bir adres", "", false},
    };
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    server.model().add_invite(cati, "ESKI");
    server.model().expire_invite("ESKI");
    log_in();
    const AppState before = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, so the comparison below shows whether this command alone sent
        // something.
        const auto requests = server.requests().size();

        const auto error = error_of(envelope_of(
            "join_invite",
            {{"baseUrl", c.base_url.empty() ? server.base_url() : c.base_url}, {"code", c.code}}));

        EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
        EXPECT_EQ(error.servercode(), c.server_code);
        // Code 5 marks a refusal that came from the server, with its own server code. Code 1 marks
        // a local one, where the server code stays empty.
        EXPECT_EQ(error.code(), c.server_code.empty() ? 1 : 5);
        EXPECT_EQ(error.sourcetype(), 6);
        EXPECT_EQ(server.requests().size() > requests, c.requested);
        EXPECT_EQ(state().my_servers, before.my_servers);
        EXPECT_FALSE(server.model().is_member(cati, ali));
    }
}

TEST_F(ServersTest, JoinWithoutASessionAsksForALogin) {
    start_app();
    const auto error =
        error_of(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}));
    EXPECT_NE(error.message().find("once giris yapilmali"), std::string::npos) << error.message();
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ServersTest, JoinRepliesAreReadAsTheyCome) {
    struct Case {
        const char* name;
        std::string body;  // {id} stands for the server's id
        std::string name_after;
        std::optional<std::string> icon_after;
    };
    // A missing name and an empty one both become "Sunucu". The id is accepted as server_id, as a
    // top-level id or inside a server object.
    const std::vector<Case> cases = {
        {"only a top-level server_id", R"({"server_id":"{id}"})", "Sunucu", std::nullopt},
        {"a top-level id with name and icon",
         R"({"id":"{id}","name":"Cati Kati","icon_hash":"{icon}"})", "Cati Kati", kIcon},
        {"an icon that is no hash is none",
         R"({"server":{"id":"{id}","name":"","icon_hash":"ABC"}})", "Sunucu", std::nullopt},
    };
    seed_other_server();
    server.model().add_member(cati, ali);  // the lists answer as for a member
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server has to be unknown again before each join, because a join to a known server
        // keeps the old name and would hide what the reply brought.
        edit([&](AppState& s) {
            std::erase_if(s.my_servers.edit(),
                          [&](const shell::ServerEntry& e) { return e.id == cati; });
        });
        std::string body = c.body;
        // Every body holds {id}, so the result of find needs no check here. {icon} stands in one
        // of them only and is therefore tested first.
        body.replace(body.find("{id}"), 4, cati);
        if (const auto at = body.find("{icon}"); at != std::string::npos)
            body.replace(at, 6, kIcon);
        server.faults().script({.method = "POST", .path = "/api/v1/invites/X"},
                               Fault::reply(200, body), 1);

        ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "X"}}).type,
                  6);

        const AppState s = state();
        EXPECT_EQ(s.my_servers.back(), (shell::ServerEntry{cati, c.name_after, c.icon_after}));
        EXPECT_EQ(s.selected_server_id, cati);
    }
}

TEST_F(ServersTest, JoiningAKnownServerUpdatesItsIconAndKeepsItsName) {
    seed_other_server();
    server.model().add_member(cati, ali);
    log_in();
    // Gives the entry an icon that differs both from the model's and from none, so the result
    // shows where the new value was taken from.
    edit([&](AppState& s) {
        for (auto& entry : s.my_servers.edit()) {
            if (entry.id == cati) entry.icon_hash = std::string(64, 'b');
        }
    });
    const auto count = state().my_servers.size();
    // The pieces join to {"server_id":"..."} with Cati's id. The reply has neither name nor icon.
    server.faults().script({.method = "POST", .path = "/api/v1/invites/X"},
                           Fault::reply(200, R"({"server_id":")" + cati + R"("})"), 1);

    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "X"}}).type, 6);

    const AppState s = state();
    EXPECT_EQ(s.my_servers.size(), count);
    const auto entry = std::find_if(s.my_servers.begin(), s.my_servers.end(),
                                    [&](const shell::ServerEntry& e) { return e.id == cati; });
    ASSERT_NE(entry, s.my_servers.end());
    // The missing icon clears the entry's icon, although the model has one, because the reply
    // decides. The missing name does not turn "Cati" into the fallback "Sunucu".
    EXPECT_EQ(*entry, (shell::ServerEntry{cati, "Cati", std::nullopt}));
}

TEST_F(ServersTest, AJoinReplyWithoutAServerIdFails) {
    log_in();
    // The id is a number, not a string, and counts as missing. The error must quote the whole
    // reply body.
    server.faults().script({.method = "POST", .path = "/api/v1/invites/X"},
                           Fault::reply(200, R"({"server":{"id":7},"ok":true})"), 1);

    const auto error =
        error_of(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "X"}}));

    EXPECT_NE(error.message().find(
                  R"(davet yanitinda sunucu kimligi yok: {"server":{"id":7},"ok":true})"),
              std::string::npos)
        << error.message();
    EXPECT_NE(error.message().find("davetle katilma"), std::string::npos) << error.message();
}

TEST_F(ServersTest, FailedListFetchesAfterAJoin) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    log_in();
    const AppState before = state();
    // Fails one request only, so the second join further down gets the channel list.
    const auto channels =
        server.faults().script({.method = "GET", .path = "/api/v1/servers/" + cati + "/channels"},
                               Fault::error(500, "internal", "sunucu hatasi"), 1);

    // The channel list is needed: the join fails locally, though the server took us in.
    const auto error =
        error_of(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}));
    EXPECT_EQ(error.servercode(), "internal");
    EXPECT_EQ(server.faults().hits(channels), 1u);
    // The list and the selection stay as they were, although the server already counts Ali as a
    // member.
    EXPECT_EQ(state().my_servers, before.my_servers);
    EXPECT_EQ(state().selected_server_id, before.selected_server_id);

    // Members, roles and layout are not: the join succeeds without them.
    for (const char* list : {"members", "roles", "layout"}) {
        server.faults().script({.method = "GET", .path = "/api/v1/servers/" + cati + "/" + list},
                               Fault::error(500, "internal", "sunucu hatasi"), 1);
    }
    // The same code is used again after the failed attempt, and the join must also work for
    // someone who is already a member.
    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}).type,
              6);
    const AppState s = state();
    EXPECT_EQ(s.selected_server_id, cati);
    EXPECT_TRUE(s.server_members.empty());
    EXPECT_TRUE(s.server_roles.empty());
    EXPECT_TRUE(s.server_categories.empty());
    // The active channel comes from the channel list alone, so it is set even without the other
    // three.
    EXPECT_EQ(s.active_channel_id, cati_genel);
}

TEST_F(ServersTest, JoinRenewsAnExpiredTokenOnceForTheJoinOnly) {
    seed_other_server();
    server.model().add_invite(cati, "ABC");
    log_in();
    server.model().expire_access_tokens(ali);

    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ABC"}}).type,
              6);

    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    // The join is sent twice, the list fetches that follow already use the new token. With one
    // refresh in all and two members loaded, none of them needed a renewal.
    EXPECT_EQ(server.requests().count("POST", "/api/v1/invites/ABC"), 2u);
    EXPECT_EQ(state().server_members.size(), 2u);
}

// ---------------------------------------------------------------- make_invite

TEST_F(ServersTest, MakeInviteAnswersACodeThatJoins) {
    // Created before the login, so the app loads and selects it. The command takes no server id
    // and works on the selected one.
    const std::string bahce = server.model().create_server(ali, "Bahce");
    veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = kPassword, .handle = "veli", .username = "Veli"});
    log_in();
    ASSERT_EQ(state().selected_server_id, bahce);
    const AppState before = state();

    const auto answer = value_of("make_invite", {{"baseUrl", server.base_url()}});

    const auto* value = std::get_if<boost::json::value>(&answer);
    ASSERT_NE(value, nullptr) << rejection_of(answer);
    ASSERT_TRUE(value->is_string());
    const std::string code(value->get_string());
    const auto sent = server.requests().matching("POST", "/api/v1/servers/" + bahce + "/invites");
    ASSERT_EQ(sent.size(), 1u);
    // The request carries an empty JSON object, not an empty body.
    EXPECT_EQ(boost::json::parse(sent[0].body()), boost::json::value(boost::json::object{}));
    // Proves the code by using it: Veli joins with it directly in the model, without an app of his
    // own.
    EXPECT_TRUE(server.model().join_invite(veli, code).ok());
    // Making an invite only answers a value and must leave the state untouched.
    EXPECT_EQ(state(), before);
}

TEST_F(ServersTest, MakeInviteFailuresAreTexts) {
    struct Case {
        const char* name;
        // Prepares the failure just before the command. It takes the fixture as an argument
        // because the table is built without captures.
        std::function<void(ServersTest&)> arrange;
        std::string base_url;  // "" = the test server's
        std::string expected;
        bool requested;
    };
    const std::vector<Case> cases = {
        {"no server selected",
         [](ServersTest& t) { t.edit([](AppState& s) { s.selected_server_id.clear(); }); }, "",
         "once bir sunucu sec", false},
        {"a reply without a code",
         [](ServersTest& t) {
             // The path is a wildcard because the server's id is not known in the table. The fault
             // is good for one request, so it is gone before the next case.
             t.server.faults().script({.method = "POST", .path = "*"},
                                      Fault::reply(201, R"({"code":5})"), 1);
         },
         "", "davet yanitinda kod yok", true},
        {"a refusal of the server",
         [](ServersTest& t) {
             t.server.faults().script({.method = "POST", .path = "*"},
                                      Fault::error(403, "forbidden", "bu kaynakta yetkin yok"), 1);
         },
         "", "bu kaynakta yetkin yok", true},
        {"another server's address", [](ServersTest&) {}, "http://127.0.0.1:9",
         "oturumun sunucusu disinda bir adres", false},
    };
    server.model().create_server(ali, "Bahce");
    log_in();
    const AppState before = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case clears the selection. Without this line the later ones would all stop at
        // the missing server.
        edit([&](AppState& s) { s.selected_server_id = before.selected_server_id; });
        c.arrange(*this);
        const auto requests = server.requests().size();

        const auto answer = value_of(
            "make_invite", {{"baseUrl", c.base_url.empty() ? server.base_url() : c.base_url}});

        EXPECT_NE(rejection_of(answer).find(c.expected), std::string::npos) << rejection_of(answer);
        EXPECT_EQ(server.requests().size() > requests, c.requested);
    }
}

TEST_F(ServersTest, MakeInviteWithoutASessionOrAServer) {
    start_app();
    // The comparison is exact here: the rejection is the bare text, without the name of the action
    // that other commands put in front.
    EXPECT_EQ(rejection_of(value_of("make_invite", {{"baseUrl", server.base_url()}})),
              "once giris yapilmali");

    server.model().create_server(ali, "Bahce");
    ASSERT_EQ(login().type, 17);
    server.stop();
    // The address is the session's own, so the check for a foreign address passes and the failure
    // comes from the stopped server.
    EXPECT_EQ(rejection_of(value_of("make_invite", {{"baseUrl", state().base_url}})),
              "sunucuya ulasilamadi");
}

}  // namespace
}  // namespace pelmaris::commands
