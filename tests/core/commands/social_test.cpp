// Friends, direct messages and blocks through the assembled core against the test chat server:
// the request of each command, the state of both users afterwards, the local change that the
// snapshot pushed with the answer already shows, the token renewal and the error forms.
#include "core/commands/social.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <string>
#include <vector>

#include "core/server/records_rules.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using server::RelationshipKind;
using shell::AppState;
using testserver::Fault;

// Base paths. Requests about one user append "/" and the id, as in kFriends + "/" + veli, and
// accepting adds "/accept" after that.
constexpr const char* kFriends = "/api/v1/users/@me/friends";
constexpr const char* kChannels = "/api/v1/users/@me/channels";
constexpr const char* kBlocks = "/api/v1/users/@me/blocks";

// The tests hold three views of one change against each other: the server's own records
// (on_server), the core's state (local_kind) and the newest snapshot pushed to the interface
// (last_snapshot). Relationships set up on the server before log_in() reach the core with the
// login. Those set through edit() exist in the core alone, so the server still answers from its
// own records unless a reply is scripted.
class SocialTest : public CoreAppFixture {
  public:
    void SetUp() override {
        // The base fixture is set up first, then the second account. veli therefore exists before
        // a test logs in, and a test can tie the two accounts together ahead of log_in().
        CoreAppFixture::SetUp();
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
    }

    // Starts a new core on the same test server, so what the server's model holds from before is
    // kept. The table tests call it once per case, after shutting down and resetting the previous
    // app. It returns void because an ASSERT macro leaves the function it stands in with a plain
    // return.
    void log_in() {
        start_app();
        ASSERT_EQ(login().type, 17);
    }

    // The relationship the user holds with the other, as the server keeps it.
    std::optional<testserver::RelationshipInfo> on_server(const std::string& of,
                                                          const std::string& other) {
        // Each side has its own record, so the order of the arguments matters. After ali asks
        // veli, on_server(ali, veli) has incoming false and on_server(veli, ali) has incoming
        // true. No record gives nullopt.
        for (const auto& r : server.model().relationships_of(of)) {
            if (r.user_id == other) return r;
        }
        return std::nullopt;
    }

    std::optional<RelationshipKind> local_kind(const std::string& other) {
        // One copy serves the whole lookup: the iterator from find() may only be compared with
        // end() of the same map, and the state can change between two calls of state().
        const AppState s = state();
        const auto found = s.relationships.find(other);
        if (found == s.relationships.end()) return std::nullopt;
        return found->second.kind;
    }

    // Waits until every event the server sent has been applied.
    void settle() {
        // Compares the sequence number the core applied last with the last one sent on ali's
        // newest stream, and reads both again on each try. It needs a stream to exist, so it
        // belongs after log_in(): back() on an empty list is undefined.
        ASSERT_TRUE(eventually([&] {
            return state().last_seq ==
                   server.gateway().last_seq(server.gateway().streams_of(ali).back());
        }));
    }

    // The newest snapshot pushed so far.
    std::optional<pelmaris::StateMirror> last_snapshot() {
        // Walks through all packets in the order they were pushed and keeps overwriting the
        // result, so the last readable one of type 8 wins. Other types and packets that fail to
        // decode are skipped, and nullopt means that there was no snapshot at all.
        std::optional<pelmaris::StateMirror> last;
        for (const auto& bytes : channel->packets()) {
            auto packet = shell::decode_core_packet(bytes);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) last = mirror;
        }
        return last;
    }

    std::vector<std::string> snapshot_friends() {
        std::vector<std::string> ids;
        // An empty list has two meanings: no snapshot has been pushed yet, or the newest one names
        // nobody.
        if (auto mirror = last_snapshot()) {
            for (const auto& item : mirror->friends()) ids.push_back(item.user_id());
        }
        return ids;
    }

    Envelope friend_add(const std::string& username, std::string base_url = "") {
        // An empty address stands for the test server's, so a case table can leave the column
        // blank.
        if (base_url.empty()) base_url = server.base_url();
        return envelope_of("friend_add", {{"baseUrl", base_url}, {"username", username}});
    }

    // A reply without a body for the path, so no gateway event follows: only the core's own
    // change can show.
    void quiet(const std::string& method, const std::string& path) {
        // The script is meant for a single request, so a test that sends several sets it again
        // before each one. The 204 comes from the script and not from the model, so the server's
        // records stay as they were.
        server.faults().script({.method = method, .path = path}, Fault::reply(204, ""), 1);
    }

    std::string veli;
};

// --- friend_add

TEST_F(SocialTest, AFriendRequestReachesBothUsers) {
    log_in();
    // Drops the requests made by the login, so that what is matched below comes from the command
    // alone.
    server.requests().clear();

    // The spaces and the tab around the name must be gone from the body checked below.
    const Envelope reply = friend_add("  veli \t");

    EXPECT_EQ(reply.type, 7);
    EXPECT_TRUE(reply.payload.empty());
    const auto sent = server.requests().matching("POST", kFriends);
    ASSERT_EQ(sent.size(), 1u);
    // Both sides are parsed before they are compared, so spacing in the body makes no difference,
    // but an extra key would.
    EXPECT_EQ(boost::json::parse(sent[0].body()), boost::json::parse(R"({"username":"veli"})"));
    const auto mine = on_server(ali, veli);
    const auto theirs = on_server(veli, ali);
    // Has to stop the test here when a record is absent, because the lines below dereference both
    // optionals.
    ASSERT_TRUE(mine && theirs);
    EXPECT_FALSE(mine->accepted);
    EXPECT_FALSE(mine->incoming);
    EXPECT_FALSE(theirs->accepted);
    EXPECT_TRUE(theirs->incoming);
    // The new request shows up through the server's event, as an outgoing one.
    ASSERT_TRUE(eventually([&] { return local_kind(veli) == RelationshipKind::Outgoing; }));
}

TEST_F(SocialTest, AskingSomeoneWhoAlreadyAskedMakesFriendsOnBothSides) {
    // The request is made before the login, so the core learns of it with its first state and
    // needs no event for it. The same friend_add that would open a new request then completes the
    // waiting one.
    server.model().request_friend(veli, ali);
    log_in();
    ASSERT_EQ(local_kind(veli), RelationshipKind::Incoming);

    EXPECT_EQ(friend_add("veli").type, 7);

    EXPECT_TRUE(on_server(ali, veli)->accepted);
    EXPECT_TRUE(on_server(veli, ali)->accepted);
    ASSERT_TRUE(eventually([&] { return local_kind(veli) == RelationshipKind::Friend; }));
}

TEST_F(SocialTest, WithoutASessionAddressTheRequestGoesToTheGivenOne) {
    log_in();
    // Only the session's address is removed and the token stays. The address carried in the
    // command is then the only one left to use.
    edit([](AppState& s) { s.base_url.clear(); });
    server.requests().clear();

    EXPECT_EQ(friend_add("veli").type, 7);

    EXPECT_EQ(server.requests().count("POST", kFriends), 1u);
    EXPECT_TRUE(on_server(veli, ali).has_value());
}

// In this table code 1 goes with zero requests, as the core refuses before sending anything, and
// has an empty server_code. Code 5 goes with one request and carries the server's own message and
// code unchanged.
struct FriendAddFailure {
    std::string name;
    std::function<void(SocialTest&)> arrange;
    std::string username;
    std::string base_url;  // empty: the test server's
    std::uint32_t code;
    std::string message;
    std::string server_code;
    std::size_t requests;
};

TEST_F(SocialTest, FriendRequestFailuresChangeNothing) {
    // The same port on another host. The difference in host is enough to make it a foreign origin,
    // and the zero requests expected for it show that the token was not sent to the test server.
    const std::string other_origin = "http://127.0.0.2:" + std::to_string(server.port());
    const std::vector<FriendAddFailure> cases = {
        {"only spaces", [](SocialTest&) {}, " \t ", "", 1,
         "arkadaslik istegi cozulemedi: kullanici adi bos olamaz", "", 0},
        {"logged out comes before the empty name",
         [](SocialTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); }, "  ", "", 1,
         "arkadaslik istegi cozulemedi: once giris yapilmali", "", 0},
        {"unknown user", [](SocialTest&) {}, "kimse", "", 5, "kullanici bulunamadi", "not_found",
         1},
        {"myself", [](SocialTest&) {}, "ali", "", 5, "kendine arkadaslik istegi gonderemezsin",
         "invalid_request", 1},
        {"already friends", [](SocialTest& t) { t.server.model().befriend(t.ali, t.veli); }, "veli",
         "", 5, "zaten arkadassiniz", "conflict", 1},
        {"asked twice", [](SocialTest& t) { t.server.model().request_friend(t.ali, t.veli); },
         "veli", "", 5, "arkadaslik istegi zaten gonderildi", "conflict", 1},
        {"another origin keeps the token", [](SocialTest&) {}, "veli", other_origin, 1,
         "arkadaslik istegi cozulemedi: oturumun sunucusu disinda bir adres: " + other_origin, "",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        c.arrange(*this);
        // Both copies are taken after arrange(), so the relationship a case sets up counts as the
        // starting point and not as a change made by the command.
        const auto before_mine = on_server(ali, veli);
        const auto before_local = state().relationships;
        server.requests().clear();

        const auto error = error_of(friend_add(c.username, c.base_url));

        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.servercode(), c.server_code);
        // An error names the type that a successful answer to the command would have had:
        // friend_add replies with 7, so its errors carry 7 as their source.
        EXPECT_EQ(error.sourcetype(), 7u);
        EXPECT_EQ(server.requests().count("POST", kFriends), c.requests);
        // The count above covers the friends path alone. The total shows that nothing else was
        // sent either, such as a token renewal or a second try.
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(on_server(ali, veli).has_value(), before_mine.has_value());
        EXPECT_EQ(state().relationships, before_local);
        // Ends this case's core before the next log_in() starts another. The server outlives both,
        // which is why the relationship has to be removed from its model by hand.
        app->shutdown();
        app.reset();
        (void)server.model().remove_friend(ali, veli);  // the next case starts without one
    }
}

TEST_F(SocialTest, AnExpiredTokenIsRenewedOnceAndTheRequestRepeatedAsItWas) {
    log_in();
    // Read before the command runs, because the renewal replaces the token in the state.
    const std::string old_token = state().access_token;
    // Expires the token on the server only. The core still holds it and finds out from the refusal
    // of its first request.
    server.model().expire_access_tokens(ali);
    server.requests().clear();

    EXPECT_EQ(friend_add(" veli ").type, 7);

    const auto sent = server.requests().matching("POST", kFriends);
    // Two requests are the refused one with the old token and its repetition with the new one. A
    // third would mean that the core goes on trying after the renewal.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer_token(), old_token);
    EXPECT_EQ(sent[1].bearer_token(), state().access_token);
    EXPECT_NE(state().access_token, old_token);
    // The repeated request has to carry the same bytes, including the name already trimmed from "
    // veli ".
    EXPECT_EQ(sent[1].body(), sent[0].body());
    EXPECT_TRUE(on_server(veli, ali).has_value());
}

// --- friend_accept and friend_remove

TEST_F(SocialTest, AcceptingAnIncomingRequestMakesFriendsOnBothSides) {
    server.model().request_friend(veli, ali);
    log_in();
    ASSERT_EQ(local_kind(veli), RelationshipKind::Incoming);
    // Kept for the last check: accepting may change the kind of the entry but must not lose the
    // name that came with the login.
    const std::string username = state().relationships.at(veli).username;

    const Envelope reply = envelope_of("friend_accept", {{"userId", veli}});

    EXPECT_EQ(reply.type, 7);
    EXPECT_EQ(server.requests().count("POST", std::string(kFriends) + "/" + veli + "/accept"), 1u);
    EXPECT_TRUE(on_server(ali, veli)->accepted);
    EXPECT_TRUE(on_server(veli, ali)->accepted);
    // The server's own event for the acceptance must have been applied too, so the checks below
    // cover the core's local change and the event on top of it.
    settle();
    EXPECT_EQ(local_kind(veli), RelationshipKind::Friend);
    EXPECT_EQ(state().relationships.at(veli).username, username);
}

// For before and after, nullopt means that the core has no entry for the user. Accepting someone
// who is not listed goes from nullopt to nullopt: the command changes an entry but does not create
// one.
struct LocalChangeCase {
    std::string name;
    std::string command;
    std::string method;
    std::string suffix;  // after the friend's path
    std::optional<RelationshipKind> before;
    std::optional<RelationshipKind> after;
};

// The server's reply carries nothing and no event follows: what the state shows is the core's
// own change, made before the answer.
TEST_F(SocialTest, AcceptAndRemoveChangeTheLocalEntryAtOnce) {
    const std::vector<LocalChangeCase> cases = {
        {"accept an incoming request", "friend_accept", "POST", "/accept",
         RelationshipKind::Incoming, RelationshipKind::Friend},
        {"accept turns an outgoing entry into a friend too", "friend_accept", "POST", "/accept",
         RelationshipKind::Outgoing, RelationshipKind::Friend},
        {"accept of a user not listed", "friend_accept", "POST", "/accept", std::nullopt,
         std::nullopt},
        {"remove a friend", "friend_remove", "DELETE", "", RelationshipKind::Friend, std::nullopt},
        {"refuse an incoming request", "friend_remove", "DELETE", "", RelationshipKind::Incoming,
         std::nullopt},
        {"withdraw an outgoing request", "friend_remove", "DELETE", "", RelationshipKind::Outgoing,
         std::nullopt},
        {"remove a user not listed", "friend_remove", "DELETE", "", std::nullopt, std::nullopt},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeds the core's state directly, without the server's knowledge. The erase comes first
        // because all cases share one login: the second case leaves veli as a friend, while the
        // third expects to start without an entry.
        edit([&](AppState& s) {
            s.relationships.edit().erase(veli);
            if (c.before) {
                s.relationships.edit()[veli] =
                    server::Relationship{veli, *c.before, "Veli", "veli", std::nullopt, true};
            }
        });
        // For accepting this ends in "/" + veli + "/accept". For removing the suffix is empty and
        // the method alone tells the request apart.
        const std::string path = std::string(kFriends) + "/" + veli + c.suffix;
        quiet(c.method, path);
        server.requests().clear();

        EXPECT_EQ(envelope_of(c.command, {{"userId", veli}}).type, 7);

        EXPECT_EQ(server.requests().count(c.method, path), 1u);
        const AppState s = state();
        EXPECT_EQ(local_kind(veli), c.after);
        if (c.after) {
            // Only the kind changes.
            EXPECT_EQ(s.relationships.at(veli).username, "Veli");
            EXPECT_EQ(s.relationships.at(veli).handle, "veli");
            EXPECT_TRUE(s.relationships.at(veli).online);
        }
        const auto listed = snapshot_friends();
        // The snapshot has to agree with the state: veli is listed exactly when an entry is
        // expected to remain. There is no waiting here, so the snapshot must have been pushed by
        // the time the answer arrives.
        EXPECT_EQ(std::find(listed.begin(), listed.end(), veli) != listed.end(),
                  c.after.has_value());
    }
}

TEST_F(SocialTest, RemovingAFriendEndsItForBothAndLeavesTheSnapshot) {
    server.model().befriend(ali, veli);
    log_in();
    ASSERT_EQ(local_kind(veli), RelationshipKind::Friend);

    EXPECT_EQ(envelope_of("friend_remove", {{"userId", veli}}).type, 7);

    EXPECT_EQ(server.requests().count("DELETE", std::string(kFriends) + "/" + veli), 1u);
    EXPECT_FALSE(on_server(ali, veli).has_value());
    EXPECT_FALSE(on_server(veli, ali).has_value());
    // Checked without waiting for an event, since the core drops the entry itself before it
    // answers.
    EXPECT_FALSE(local_kind(veli).has_value());
    // veli was the only relationship, so the whole list must be empty.
    EXPECT_TRUE(snapshot_friends().empty());
}

// As in the table for friend_add, code 1 is a refusal by the core with no request sent, and code 5
// is the server's refusal after one request.
struct FriendChangeFailure {
    std::string name;
    std::string command;
    std::function<void(SocialTest&)> arrange;
    std::string user_id;  // "<veli>" stands for the other user's id
    std::uint32_t code;
    std::string message;
    std::string server_code;
    std::size_t requests;
};

TEST_F(SocialTest, AcceptAndRemoveFailuresChangeNothing) {
    // Clearing one field puts the core into the refused condition while the rest of the session
    // stays, so each message can be tied to one missing value.
    const auto no_base = [](SocialTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); };
    const auto no_token = [](SocialTest& t) {
        t.edit([](AppState& s) { s.access_token.clear(); });
    };
    const auto nothing = [](SocialTest&) {};
    // The id ".." is refused before it becomes part of a path: URL rules read it as a step up, so
    // the DELETE would be aimed at another resource than a friend.
    const std::vector<FriendChangeFailure> cases = {
        {"accept without a pending request", "friend_accept", nothing, "<veli>", 5,
         "bekleyen istek bulunamadi", "not_found", 1},
        {"remove without a relationship", "friend_remove", nothing, "<veli>", 5,
         "arkadaslik bulunamadi", "not_found", 1},
        {"accept not connected", "friend_accept", no_base, "<veli>", 1,
         "arkadaslik kabulu cozulemedi: sunucuya bagli degil", "", 0},
        {"remove not logged in", "friend_remove", no_token, "<veli>", 1,
         "arkadas silme cozulemedi: once giris yapilmali", "", 0},
        {"an id that is no path segment", "friend_remove", nothing, "..", 1,
         "arkadas silme cozulemedi: gecersiz kimlik: ..", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        const std::string user_id = c.user_id == "<veli>" ? veli : c.user_id;
        // The local entry has no counterpart on the server, which therefore answers not_found. The
        // entry must still be Incoming afterwards, which shows that the core changes its state
        // only once the server has agreed.
        edit([&](AppState& s) {
            s.relationships.edit()[veli] =
                server::Relationship{veli, RelationshipKind::Incoming, "Veli", "veli"};
        });
        c.arrange(*this);
        server.requests().clear();

        const auto error = error_of(envelope_of(c.command, {{"userId", user_id}}));

        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.servercode(), c.server_code);
        EXPECT_EQ(error.sourcetype(), 7u);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_EQ(local_kind(veli), RelationshipKind::Incoming);
        app->shutdown();
        app.reset();
    }
}

// --- dm_open

TEST_F(SocialTest, OpeningADmWithAFriendNamesItAndShowsTheConversation) {
    server.model().befriend(ali, veli);
    const std::string sid = server.model().create_server(ali, "Bahce");
    log_in();
    // Starts from a selected server and, with the next line, an open friends page, so that the
    // switch to the conversation has something to change. The selection itself must survive:
    // selected_server_id is still sid at the end.
    ASSERT_EQ(envelope_of("select_server", {{"serverId", sid}}).type, 6);
    edit([](AppState& s) { s.friends_open = true; });
    server.requests().clear();

    const Envelope reply = envelope_of("dm_open", {{"userId", veli}});

    EXPECT_EQ(reply.type, 6);
    const auto sent = server.requests().matching("POST", kChannels);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(boost::json::parse(sent[0].body()),
              boost::json::parse(R"({"user_id":")" + veli + R"("})"));
    // Read from veli's side, which shows that the conversation exists for the other user too and
    // gives the id that the core must have made active.
    const auto dms = server.model().dms_of(veli);
    ASSERT_EQ(dms.size(), 1u);
    const std::string dm = dms[0].id;
    const AppState s = state();
    EXPECT_EQ(s.active_channel_id, dm);
    EXPECT_TRUE(s.home_active);
    EXPECT_FALSE(s.friends_open);
    EXPECT_EQ(s.selected_server_id, sid);
    // The name comes from the friend's entry and the fourth field is the other user's id. The
    // whole record is compared, so a field filled by mistake shows as well.
    const shell::ChannelRecord expected{"Veli", "dm", std::nullopt, veli, std::nullopt, 0};
    EXPECT_EQ(s.channel_map.at(dm), expected);
    const auto mirror = last_snapshot();
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(mirror->active_channel_id(), dm);
    EXPECT_TRUE(mirror->home_active());
    EXPECT_FALSE(mirror->friends_open());
}

TEST_F(SocialTest, AStrangersDmIsNamedDmAndAKnownOneKeepsItsName) {
    // Opened before the login, so the core already has this conversation in its channel map when
    // the test renames it. For cem there is neither a conversation nor a relationship, so the core
    // has no name to use.
    const std::string known = server.model().open_dm(ali, veli);
    const std::string cem = server.model().add_account(
        {.email = "cem@ornek.com", .password = kPassword, .handle = "cem", .username = "Cem"});
    log_in();
    // A name the server does not know. If opening the conversation again rewrote the entry, "eski
    // ad" would be gone.
    edit([&](AppState& s) { s.channel_map.edit().at(known).name = "eski ad"; });

    // A scripted reply, so no dm_create event names the entry before the core does.
    server.faults().script({.method = "POST", .path = kChannels},
                           Fault::reply(200, R"({"id":"555","recipients":[]})"), 1);
    ASSERT_EQ(envelope_of("dm_open", {{"userId", cem}}).type, 6);
    EXPECT_EQ(state().active_channel_id, "555");
    // The scripted reply lists no recipients and cem is not among the relationships, so the name
    // falls back to "DM". The peer id is still known, because it comes from the command.
    const shell::ChannelRecord stranger{"DM", "dm", std::nullopt, cem, std::nullopt, 0};
    EXPECT_EQ(state().channel_map.at("555"), stranger);

    // Opening a conversation the core holds only switches to it (the server answers the same id).
    ASSERT_EQ(envelope_of("dm_open", {{"userId", veli}}).type, 6);
    const AppState s = state();
    EXPECT_EQ(s.active_channel_id, known);
    EXPECT_EQ(s.channel_map.at(known).name, "eski ad");
    EXPECT_EQ(s.channel_map.at(known).dm_peer_id, std::optional<std::string>(veli));
}

// Here code 1 can also go with one request: the server answered with success, but its reply held
// no usable channel id.
struct DmFailureCase {
    std::string name;
    std::function<void(SocialTest&)> arrange;
    std::string user_id;  // "<veli>" stands for the other user's id
    std::uint32_t code;
    std::string message;
    std::string server_code;
    std::size_t requests;
};

TEST_F(SocialTest, DmFailuresLeaveTheViewAsItWas) {
    // Builds an arrange step that scripts one successful reply with the given body. The inner
    // lambda holds its own copy of the body, because it runs long after reply_with has returned.
    const auto reply_with = [](std::string body) {
        return [body](SocialTest& t) {
            t.server.faults().script({.method = "POST", .path = kChannels}, Fault::reply(200, body),
                                     1);
        };
    };
    // The first five replies arrive with status 200 and must still fail. The id has to be a string
    // that is not empty: the number 42 is refused just like a missing key, an array or an empty
    // body.
    const std::vector<DmFailureCase> cases = {
        {"a numeric id", reply_with(R"({"id":42})"), "<veli>", 1,
         "DM acma cozulemedi: DM yanitinda kanal kimligi yok", "", 1},
        {"no id", reply_with(R"({"kanal":"42"})"), "<veli>", 1,
         "DM acma cozulemedi: DM yanitinda kanal kimligi yok", "", 1},
        {"not an object", reply_with(R"(["42"])"), "<veli>", 1,
         "DM acma cozulemedi: DM yanitinda kanal kimligi yok", "", 1},
        {"an empty body", reply_with(""), "<veli>", 1,
         "DM acma cozulemedi: DM yanitinda kanal kimligi yok", "", 1},
        {"an empty id", reply_with(R"({"id":""})"), "<veli>", 1,
         "DM acma cozulemedi: DM yanitinda kanal kimligi yok", "", 1},
        {"unknown user", [](SocialTest&) {}, "999999", 5, "kullanici bulunamadi", "not_found", 1},
        {"myself", [](SocialTest& t) { (void)t; }, "<ali>", 5, "kendinle sohbet acamazsin",
         "invalid_request", 1},
        {"not connected", [](SocialTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); },
         "<veli>", 1, "DM acma cozulemedi: sunucuya bagli degil", "", 0},
        {"not logged in",
         [](SocialTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); }, "<veli>", 1,
         "DM acma cozulemedi: once giris yapilmali", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        std::string user_id = c.user_id == "<veli>" ? veli : c.user_id;
        if (c.user_id == "<ali>") user_id = ali;
        c.arrange(*this);
        // Taken after arrange(), so a cleared address or token is part of the starting point. The
        // comparison below then shows what the command itself changed.
        const AppState before = state();
        server.requests().clear();

        const auto error = error_of(envelope_of("dm_open", {{"userId", user_id}}));

        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.servercode(), c.server_code);
        EXPECT_EQ(error.sourcetype(), 6u);
        EXPECT_EQ(server.requests().count("POST", kChannels), c.requests);
        const AppState after = state();
        EXPECT_EQ(after.channel_map, before.channel_map);
        EXPECT_EQ(after.active_channel_id, before.active_channel_id);
        EXPECT_EQ(after.home_active, before.home_active);
        app->shutdown();
        app.reset();
    }
}

TEST_F(SocialTest, DmOpenRenewsAnExpiredTokenOnce) {
    log_in();
    const std::string old_token = state().access_token;
    server.model().expire_access_tokens(ali);
    server.requests().clear();

    ASSERT_EQ(envelope_of("dm_open", {{"userId", veli}}).type, 6);

    const auto sent = server.requests().matching("POST", kChannels);
    // The first request is refused for its token and only the second opens the conversation, so
    // the list of ali's conversations holds the one that became active.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer_token(), old_token);
    EXPECT_EQ(sent[1].bearer_token(), state().access_token);
    EXPECT_EQ(state().active_channel_id, server.model().dms_of(ali).at(0).id);
}

// --- engelle and engellenenler

TEST_F(SocialTest, BlockingAFriendDropsTheFriendshipForBothAndUnblockingDoesNotRestoreIt) {
    server.model().befriend(ali, veli);
    log_in();
    ASSERT_EQ(local_kind(veli), RelationshipKind::Friend);

    ASSERT_EQ(envelope_of("engelle", {{"kullaniciId", veli}, {"engel", true}}).type, 6);

    EXPECT_EQ(server.requests().count("PUT", std::string(kBlocks) + "/" + veli), 1u);
    EXPECT_EQ(server.model().blocks_of(ali), std::vector<std::string>{veli});
    EXPECT_FALSE(on_server(veli, ali).has_value());
    // A copy of the state, taken without waiting: the block and the loss of the friendship must
    // both be there once the command has answered.
    AppState s = state();
    EXPECT_TRUE(s.blocked_ids.contains(veli));
    EXPECT_FALSE(s.relationships.contains(veli));
    EXPECT_TRUE(snapshot_friends().empty());

    ASSERT_EQ(envelope_of("engelle", {{"kullaniciId", veli}, {"engel", false}}).type, 6);
    // Waits for the server's remaining events, so that one which brought the friendship back would
    // show in the checks below.
    settle();

    EXPECT_EQ(server.requests().count("DELETE", std::string(kBlocks) + "/" + veli), 1u);
    EXPECT_TRUE(server.model().blocks_of(ali).empty());
    // The earlier copy does not follow the core, so the state has to be fetched again after the
    // unblocking.
    s = state();
    EXPECT_FALSE(s.blocked_ids.contains(veli));
    EXPECT_FALSE(s.relationships.contains(veli));
}

// engel chooses the request: true blocks with PUT and false unblocks with DELETE. The request is
// sent even when the user is already in the wanted state.
struct BlockCase {
    std::string name;
    bool blocked_before;
    bool engel;
    std::string method;
};

// The reply carries nothing and no event follows: the set shows the core's own change.
TEST_F(SocialTest, BlockingTwiceOrUnblockingTheUnblockedLeavesTheSetAsItWas) {
    const std::vector<BlockCase> cases = {
        {"block", false, true, "PUT"},
        {"block again", true, true, "PUT"},
        {"unblock", true, false, "DELETE"},
        {"unblock the unblocked", false, false, "DELETE"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the set before each case, since the login is shared and the previous case may
        // have left veli in it.
        edit([&](AppState& s) {
            s.blocked_ids.edit().clear();
            if (c.blocked_before) s.blocked_ids.edit().insert(veli);
        });
        const std::string path = std::string(kBlocks) + "/" + veli;
        quiet(c.method, path);
        server.requests().clear();

        EXPECT_EQ(envelope_of("engelle", {{"kullaniciId", veli}, {"engel", c.engel}}).type, 6);

        EXPECT_EQ(server.requests().count(c.method, path), 1u);
        // The result depends on engel alone and not on blocked_before: blocking turns {} and
        // {veli} alike into {veli}, and unblocking turns both into {}.
        EXPECT_EQ(state().blocked_ids, c.engel ? shell::StringSet{veli} : shell::StringSet{});
    }
}

TEST_F(SocialTest, BlockFailuresChangeNothing) {
    struct Case {
        std::string name;
        std::function<void(SocialTest&)> arrange;
        std::string user_id;
        std::uint32_t code;
        std::string message;
        std::size_t requests;
    };
    // "." is refused like ".." above: as a path segment it means the current level and names no
    // user.
    const std::vector<Case> cases = {
        {"unknown user", [](SocialTest&) {}, "999999", 5, "kullanici bulunamadi", 1},
        {"not connected", [](SocialTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); },
         "<veli>", 1, "engelleme cozulemedi: sunucuya bagli degil", 0},
        {"an id that is no path segment", [](SocialTest&) {}, ".", 1,
         "engelleme cozulemedi: gecersiz kimlik: .", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.model().befriend(ali, veli);
        log_in();
        c.arrange(*this);
        server.requests().clear();
        const std::string user_id = c.user_id == "<veli>" ? veli : c.user_id;

        const auto error =
            error_of(envelope_of("engelle", {{"kullaniciId", user_id}, {"engel", true}}));

        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), 6u);
        EXPECT_EQ(server.requests().size(), c.requests);
        EXPECT_TRUE(state().blocked_ids.empty());
        // A successful block removes the friendship, so its presence shows that the local change
        // was not made ahead of the server's consent.
        EXPECT_TRUE(state().relationships.contains(veli));
        app->shutdown();
        app.reset();
    }
}

TEST_F(SocialTest, TheBlockListIsWrittenForTheAccountPage) {
    log_in();
    ASSERT_EQ(envelope_of("engelle", {{"kullaniciId", veli}, {"engel", true}}).type, 6);
    server.requests().clear();

    // value_of gives either a JSON value on success or a plain string with the error text, so the
    // test first checks which of the two it holds.
    const auto answer = value_of("engellenenler", {});

    ASSERT_TRUE(std::holds_alternative<boost::json::value>(answer));
    // The expected value is a JSON string that contains the list as text, not a JSON array. The
    // comparison is therefore by character, and the order of the keys counts.
    EXPECT_EQ(std::get<boost::json::value>(answer),
              boost::json::value(R"([{"userId":")" + veli +
                                 R"(","username":"Veli","avatar":"","initial":"V"}])"));
    EXPECT_EQ(server.requests().count("GET", kBlocks), 1u);
}

struct BlockListCase {
    std::string name;
    std::string reply;
    std::string text;
};

// Calls the conversion directly and needs no server or login, so it does not use the fixture.
TEST(BlockListText, OneObjectPerReadableElementInOrder) {
    const std::string hash(64, 'a');
    // A numeric id is accepted here and written as text: 7 becomes "7". "yedi" gives the initial
    // "Y", and a missing name gives an empty username with "?". The element without an id is left
    // out, so three elements become two. In the last case the initial is the upper-case form of a
    // letter that takes two bytes in UTF-8, so cutting off one byte would break it.
    const std::vector<BlockListCase> cases = {
        {"empty", "[]", "[]"},
        {"not an array", R"({"id":"1"})", "[]"},
        {"a numeric id, one without an id, one without a name",
         R"([{"id":7,"username":"yedi"},{"username":"kimsiz"},{"id":"8"}])",
         R"([{"userId":"7","username":"yedi","avatar":"","initial":"Y"},)"
         R"({"userId":"8","username":"","avatar":"","initial":"?"}])"},
        {"non-ASCII stays unescaped, quotes are escaped",
         R"([{"id":"9","username":"\u00e7i\"g","avatar_hash":")" + hash + R"("}])",
         "[{\"userId\":\"9\",\"username\":\"\xc3\xa7i\\\"g\",\"avatar\":\"" +
             std::string(server::kImageUrlBase) + hash + "\",\"initial\":\"\xc3\x87\"}]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blocked_users_text(boost::json::parse(c.reply)), c.text);
    }
}

TEST_F(SocialTest, BlockListFailuresAreTheirTexts) {
    struct Case {
        std::string name;
        std::function<void(SocialTest&)> arrange;
        std::string text;
    };
    // The first case clears both fields, and the text expected is the one about the connection:
    // that check comes before the one for the login. The texts stand without the "cozulemedi"
    // prefix that the other commands put before their own errors.
    const std::vector<Case> cases = {
        {"not connected comes first",
         [](SocialTest& t) {
             t.edit([](AppState& s) {
                 s.base_url.clear();
                 s.access_token.clear();
             });
         },
         "sunucuya bagli degil"},
        {"not logged in",
         [](SocialTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); },
         "once giris yapilmali"},
        {"the server's refusal",
         [](SocialTest& t) {
             t.server.faults().script({.method = "GET", .path = kBlocks},
                                      Fault::error(500, "ic_hata", "bir sorun olustu"), 1);
         },
         "bir sorun olustu"},
    };
    log_in();
    // The logged-in state is kept and put back before each case, so one login serves them all.
    // Without this the second case would still lack the address cleared by the first and would
    // give the wrong text.
    const AppState start = state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit([&](AppState& s) { s = start; });
        c.arrange(*this);

        const auto answer = value_of("engellenenler", {});

        ASSERT_TRUE(std::holds_alternative<std::string>(answer));
        EXPECT_EQ(std::get<std::string>(answer), c.text);
    }
}

TEST_F(SocialTest, BlockListRenewsAnExpiredTokenOnce) {
    // Blocked before the login so that the list has an entry: an empty list could not be told from
    // a reply that was lost on the way.
    server.model().block(ali, veli);
    log_in();
    server.model().expire_access_tokens(ali);
    server.requests().clear();

    const auto answer = value_of("engellenenler", {});

    ASSERT_TRUE(std::holds_alternative<boost::json::value>(answer));
    // The answer is text inside a JSON value, so the empty list to rule out is the string "[]" and
    // not an empty array.
    EXPECT_NE(std::get<boost::json::value>(answer), boost::json::value("[]"));
    // One request refused for the expired token and one repeated after the renewal.
    EXPECT_EQ(server.requests().count("GET", kBlocks), 2u);
}

}  // namespace
}  // namespace pelmaris::commands
