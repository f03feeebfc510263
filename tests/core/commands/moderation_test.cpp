// Member time-outs, message deletion, kick, ban and unban through the assembled core against
// the test chat server: the request and body of each, AppState after the mirrored event, the
// server's refusals, the guards, and the single token renewal.
#include "core/commands/moderation.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/server/records_rules.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;
namespace json = boost::json;

// Planted in the member list so that a later check can show it was cleared. The tests look at its
// presence, not at its value.
constexpr std::int64_t kSomeTimeout = 1'900'000'000'000;

// Two servers give Ali two ranks: he owns one and is a plain member of the other, so a test
// changes what he may do just by selecting the other server. Tests call log_in() first, then read
// the ids it stored in the members below.
class ModerationTest : public CoreAppFixture {
  public:
    // Ali owns "Atolye" (Veli a member, Ayse a moderator); Ali is a plain member of Veli's
    // "Kahve". Atolye is selected, its member list loaded, and one message of Veli's and one
    // of Ali's are cached in its channel.
    void log_in() {
        // Accounts, servers and messages are made directly in the server's model before the core
        // starts. The ids exist only from here on, so a table of cases that copies them has to be
        // built after log_in().
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = "parola456",
                                           .handle = "veli",
                                           .username = "Veli"});
        ayse = server.model().add_account({.email = "ayse@ornek.com",
                                           .password = "parola789",
                                           .handle = "ayse",
                                           .username = "Ayse"});
        sid = server.model().create_server(ali, "Atolye");
        server.model().add_member(sid, veli);
        server.model().add_member(sid, ayse, "moderator");
        channel_id = server.model().add_channel(sid, "sohbet");
        other_sid = server.model().create_server(veli, "Kahve");
        server.model().add_member(other_sid, ali);
        other_channel = server.model().add_channel(other_sid, "masa");
        // The results are dereferenced unchecked, which holds because both authors are members of
        // the channel's server by now.
        veli_message = server.model().post_message(veli, channel_id, "selam")->message.id;
        ali_message = server.model().post_message(ali, channel_id, "merhaba")->message.id;
        kahve_message = server.model().post_message(veli, other_channel, "kahve")->message.id;
        start_app();
        ASSERT_EQ(login().type, 17);
        // Comes after the login, so that the hand-made selection, member list and cache replace
        // whatever the login put there.
        select(sid);
        // Drops the login's own requests, so the tests count from zero.
        server.requests().clear();
    }

    // Writes the state directly, without a command. The member list and the cached messages are
    // Atolye's whichever server is named, so selecting Kahve changes the rights but not the lists.
    // It also resets any time-out left by an earlier case, as the members are built anew without
    // one.
    void select(const std::string& server_id) {
        edit([&](AppState& s) {
            s.selected_server_id = server_id;
            // The order matters: tests reach Veli as index 1 of this list.
            s.server_members = {server::ServerMember{.id = ali, .username = "Ali", .role = "owner"},
                                server::ServerMember{.id = veli, .username = "Veli"},
                                server::ServerMember{.id = ayse, .username = "Ayse"}};
            s.message_cache.edit(channel_id) = {
                shell::Message{.id = veli_message, .channel_id = channel_id, .sender_id = veli},
                shell::Message{.id = ali_message, .channel_id = channel_id, .sender_id = ali}};
        });
    }

    // A missing member fails the test instead of passing for a member without a time-out, since
    // both would give nullopt.
    std::optional<std::int64_t> timeout_of(const std::string& user_id) {
        for (const auto& member : state().server_members) {
            if (member.id == user_id) return member.timeout_until;
        }
        ADD_FAILURE() << "no member " << user_id;
        return std::nullopt;
    }

    // A channel without a cached list gives an empty vector, the same as a list with no messages.
    // The order is that of the cache, and the tests compare it.
    std::vector<std::string> cached_ids(const std::string& channel) {
        std::vector<std::string> ids;
        const auto s = state();
        if (const auto found = s.message_cache.find(channel); found != s.message_cache.end()) {
            for (const auto& message : found->second) ids.push_back(message.id);
        }
        return ids;
    }

    // The body of the only request sent to the path, "" for none.
    std::string only_body(const std::string& method, const std::string& path) {
        // The count also catches a command that asks twice. It is an EXPECT because a fatal
        // assertion cannot be used in a function that returns a value, which is why the empty case
        // is handled again on return.
        const auto sent = server.requests().matching(method, path);
        EXPECT_EQ(sent.size(), 1u) << method << " " << path;
        return sent.empty() ? std::string() : sent.front().body();
    }

    std::string timeout_path(const std::string& server_id, const std::string& user_id) const {
        return "/api/v1/servers/" + server_id + "/members/" + user_id + "/timeout";
    }
    std::string message_path(const std::string& channel, const std::string& message) const {
        return "/api/v1/channels/" + channel + "/messages/" + message;
    }

    Envelope time_out(const std::string& user_id, std::uint32_t seconds,
                      std::optional<std::string> reason = std::nullopt) {
        json::object args{{"userId", user_id}, {"seconds", seconds}};
        // Without a reason the argument is left out altogether, so the command meets a missing
        // argument and not an empty text.
        if (reason) args["reason"] = *reason;
        return envelope_of("uye_zaman_asimi", std::move(args));
    }

    std::string veli, ayse, sid, other_sid, channel_id, other_channel;
    std::string veli_message, ali_message, kahve_message;
};

// In the cases here code 1 is a refusal made by the core itself, with an empty server code, while
// code 5 carries the server's refusal and its code. The source is the packet type that the same
// command answers with on success: 6 for moderation and message reports, 7 for profile reports.
void expect_error(const pelmaris::ErrorPacket& error, std::uint32_t code,
                  const std::string& message, const std::string& server_code,
                  std::uint32_t source) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.servercode(), server_code);
    EXPECT_EQ(error.sourcetype(), source);
}

// --- time-outs

struct TimeoutCase {
    std::string name;
    std::uint32_t seconds;
    std::optional<std::string> reason;
    // What the request must carry after trimming; "" stands both for no reason and for one of
    // spaces.
    std::string sent_reason;
};

// The end of the time-out shown to the user has to be the one the server set, so the expected
// value is read from the server's model and not worked out from the local clock and the length.
TEST_F(ModerationTest, ATimeOutSendsLengthAndReasonAndShowsTheServersEnd) {
    const std::vector<TimeoutCase> cases = {
        {"ten minutes with a reason", 600, "  kurallara uy \n", "kurallara uy"},
        {"one minute without a reason", 60, std::nullopt, ""},
        {"one week, a reason of spaces", 604800, "   ", ""},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests().clear();
        // Index 1 is Veli. Without this reset the time-out of the case before could pass for the
        // result of this one.
        edit([&](AppState& s) { s.server_members.edit()[1].timeout_until.reset(); });

        const Envelope reply = time_out(veli, c.seconds, c.reason);

        EXPECT_EQ(reply.type, 6);
        EXPECT_TRUE(reply.payload.empty());
        // Both sides are compared as JSON values, so the order of members is free. The reason is
        // sent even when empty, unlike in a kick: "  kurallara uy \n" goes out as "kurallara uy",
        // and "   " as "".
        const auto body = json::parse(only_body("PUT", timeout_path(sid, veli)));
        EXPECT_EQ(body,
                  (json::value(json::object{{"seconds", c.seconds}, {"reason", c.sent_reason}})));
        std::string until;
        const auto members = server.model().members_of(ali, sid);
        ASSERT_TRUE(members.ok());
        // The model gives the end as text; it is parsed to milliseconds below, the unit the member
        // list holds.
        for (const auto& member : *members) {
            if (member.user_id == veli) until = member.timeout_until;
        }
        ASSERT_FALSE(until.empty());
        EXPECT_EQ(timeout_of(veli), server::parse_rfc3339_ms(until));
    }
    // front() is the newest entry of the log.
    EXPECT_EQ(server.model().audit_log(sid).front().action, "member_timeout");
}

TEST_F(ModerationTest, OnlyTheSixLengthsAreSent) {
    log_in();
    // The refused lengths lie around accepted ones: 59 is one second under a minute, 120 falls
    // between the accepted 60 and 300, and 1209600 is twice the accepted week of 604800.
    for (const std::uint32_t seconds : {0u, 120u, 1209600u, 59u}) {
        SCOPED_TRACE(seconds);
        expect_error(error_of(time_out(veli, seconds)), 1, "zaman asimi cozulemedi: gecersiz sure",
                     "", 6);
    }
    // Even without a session: the length is checked before any guard.
    edit([](AppState& s) { s.base_url.clear(); });
    // With base_url empty a guard would refuse as well, so getting the length error again proves
    // which check runs first.
    expect_error(error_of(time_out(veli, 7)), 1, "zaman asimi cozulemedi: gecersiz sure", "", 6);
    // Covers the five calls together, since nothing has cleared the record after log_in().
    EXPECT_TRUE(server.requests().all().empty());
    EXPECT_FALSE(timeout_of(veli).has_value());
}

TEST_F(ModerationTest, AReplyWithoutAnEndLeavesTheMemberWithoutATimeOut) {
    log_in();
    // Planted once, before the loop: the first reply has to clear it, and the later ones must not
    // put one back.
    edit([](AppState& s) { s.server_members.edit()[1].timeout_until = kSomeTimeout; });
    // Four ways to give no usable end: the member missing, null, a text that is no date, and a
    // body that is not an object. The server accepted the request each time, so the command still
    // answers success.
    for (const char* body :
         {"{}", R"({"timeout_until":null})", R"({"timeout_until":"yarin"})", "[]"}) {
        SCOPED_TRACE(body);
        // Scripted for a single request, so the server's own route does not run and sets no
        // time-out that could reach the list.
        server.faults().script({"PUT", timeout_path(sid, veli)}, Fault::reply(200, body), 1);

        EXPECT_EQ(time_out(veli, 600).type, 6);

        EXPECT_FALSE(timeout_of(veli).has_value());
    }
}

TEST_F(ModerationTest, LiftingATimeOutClearsIt) {
    log_in();
    // The order of the two values matters: the first turn sets a time-out and lifts it, and the
    // second then starts from a member without one and must succeed just the same.
    for (const bool had_one : {true, false}) {
        SCOPED_TRACE(had_one);
        server.requests().clear();
        if (had_one) {
            ASSERT_EQ(time_out(veli, 3600).type, 6);
        }
        // Checks the starting point, so that a lift with nothing to lift is not mistaken for a
        // real one.
        ASSERT_EQ(timeout_of(veli).has_value(), had_one);
        server.requests().clear();

        const Envelope reply = envelope_of("uye_zaman_asimi_kaldir", {{"userId", veli}});

        EXPECT_EQ(reply.type, 6);
        EXPECT_EQ(only_body("DELETE", timeout_path(sid, veli)), "");
        EXPECT_FALSE(timeout_of(veli).has_value());
    }
    EXPECT_EQ(server.model().audit_log(sid).front().action, "member_timeout_clear");
}

TEST_F(ModerationTest, ATimeOutForTheServerNoLongerSelectedChangesNothing) {
    log_in();
    // The held answer keeps the command waiting between its request and its result, the gap in
    // which the selection can change.
    const auto hold = server.faults().script({"PUT", timeout_path(sid, veli)}, Fault::hold(), 1);
    auto answer = start_call("uye_zaman_asimi", {{"userId", veli}, {"seconds", 600}});
    // The selection may change only after the request has arrived. Changed sooner, the command
    // could read the other server's id and send its request there, and the test would show
    // nothing.
    ASSERT_TRUE(server.requests().wait_for(1, 20s));
    // Another server is selected meanwhile; its list happens to hold a member of that id.
    edit([&](AppState& s) { s.selected_server_id = other_sid; });
    server.faults().release(hold);
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);

    EXPECT_FALSE(timeout_of(veli).has_value());
    // Shows that the command did ask the first server, so the unchanged member comes from dropping
    // the answer and not from skipping the request.
    EXPECT_EQ(server.requests().count("PUT", timeout_path(sid, veli)), 1u);
}

struct RefusalCase {
    std::string name;
    // Runs after the login and the reset of the case before, and sets up the one condition that
    // causes the refusal.
    std::function<void(ModerationTest&)> arrange;
    std::string user;  // "veli", "ayse" or another id
    std::uint32_t code;
    std::string message;
    std::string server_code;
    // 1 where the server itself refuses, 0 where the core stops the command before anything is
    // sent.
    std::size_t requests;
};

TEST_F(ModerationTest, RefusedTimeOutsChangeNothing) {
    // Built before log_in(), when Veli has no id yet, so the user is given by name and exchanged
    // for the id in the loop. The last case uses "..", which as a path segment would mean the
    // parent and so turn the request to another address.
    const std::vector<RefusalCase> cases = {
        {"a plain member", [](ModerationTest& t) { t.select(t.other_sid); }, "veli", 5,
         "bu islem icin moderator olmalisin", "forbidden", 1},
        {"an unknown user", [](ModerationTest&) {}, "424242", 5, "uye bulunamadi", "not_found", 1},
        {"no server selected",
         [](ModerationTest& t) { t.edit([](AppState& s) { s.selected_server_id.clear(); }); },
         "veli", 1, "zaman asimi cozulemedi: once bir sunucu sec", "", 0},
        {"not logged in",
         [](ModerationTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); }, "veli", 1,
         "zaman asimi cozulemedi: once giris yapilmali", "", 0},
        {"an id that is no path segment", [](ModerationTest&) {}, "..", 1,
         "zaman asimi cozulemedi: gecersiz kimlik: ..", "", 0},
    };
    log_in();
    // Kept because one case empties the token; the cases after it need it back.
    const std::string token = state().access_token;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the selection, and the next line the token, so that one case's damage does not
        // decide the next one's result.
        select(sid);
        edit([&](AppState& s) { s.access_token = token; });
        c.arrange(*this);
        server.requests().clear();
        // "424242" and ".." pass through unchanged.
        const std::string user = c.user == "veli" ? veli : c.user;

        expect_error(error_of(time_out(user, 600)), c.code, c.message, c.server_code, 6);

        EXPECT_EQ(server.requests().all().size(), c.requests);
        EXPECT_FALSE(timeout_of(veli).has_value());
    }
}

TEST_F(ModerationTest, AnExpiredTokenIsRenewedOnceForEachCommand) {
    log_in();
    // The order is part of the test: the time-out is set before it is lifted, and Veli is banned
    // before the ban is removed. Ayse is the one kicked, so that Veli is still a member when his
    // ban comes.
    const std::vector<std::function<void()>> commands = {
        [&] { EXPECT_EQ(time_out(veli, 300).type, 6); },
        [&] {
            EXPECT_EQ(envelope_of("uye_zaman_asimi_kaldir", {{"userId", veli}}).type, 6);
        },
        [&] {
            EXPECT_EQ(
                envelope_of("mesaj_sil", {{"channelId", channel_id}, {"messageId", ali_message}})
                    .type,
                6);
        },
        [&] {
            EXPECT_EQ(envelope_of("uye_at", {{"userId", ayse}}).type, 6);
        },
        [&] {
            EXPECT_EQ(envelope_of("uye_yasakla", {{"userId", veli}}).type, 6);
        },
        [&] {
            const auto answer = value_of("yasak_kaldir", {{"userId", veli}});
            ASSERT_TRUE(std::holds_alternative<json::value>(answer));
            EXPECT_TRUE(std::get<json::value>(answer).is_null());
        },
    };
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        // Read anew in each turn, as the turn before has replaced the token.
        const std::string old_token = state().access_token;
        // The session looks valid to the core, so the expiry shows only when the server turns down
        // the first request.
        server.model().expire_access_tokens(ali);
        server.requests().clear();

        commands[i]();

        std::vector<std::string> tokens;
        for (const auto& request : server.requests().all()) {
            // The renewal request is left out, which leaves the command's own tries: the first
            // with the old token and the second with the new one. A third try, or a renewal that
            // is not followed by a repeat, would change the count of 2.
            if (request.path() != "/api/v1/auth/refresh")
                tokens.push_back(request.bearer_token().value_or(""));
        }
        ASSERT_EQ(tokens.size(), 2u);
        EXPECT_EQ(tokens[0], old_token);
        EXPECT_EQ(tokens[1], state().access_token);
        EXPECT_NE(tokens[1], old_token);
    }
}

// --- message deletion

struct DeleteCase {
    std::string name;
    bool own;  // Ali's message, else Veli's
    std::optional<std::string> reason;
    // The exact body of the DELETE request; "" means it has none.
    std::string body;
    bool server_sends_event = true;  // false: a scripted answer, no message_delete event
};

// Two things can remove a message from the cache: the command after a success, and the server's
// delete event. The cases with a scripted answer switch the event off, so they pass only if the
// command does its own removal.
TEST_F(ModerationTest, ADeletedMessageLeavesTheCachedListAtOnce) {
    const std::vector<DeleteCase> cases = {
        {"own message, no reason", true, std::nullopt, ""},
        {"own message, a reason of spaces", true, " \t ", ""},
        {"someone else's, with a reason", false, "  reklam ", R"({"reason":"reklam"})"},
        // The command's own removal, with no event from the server to do it.
        {"own message, the server sends no event", true, std::nullopt, "", false},
        {"someone else's, the server sends no event", false, "spam", R"({"reason":"spam"})", false},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh messages on both sides for every case.
        veli_message = server.model().post_message(veli, channel_id, "selam")->message.id;
        ali_message = server.model().post_message(ali, channel_id, "merhaba")->message.id;
        // Puts the new pair of ids in the cache; the list still held those of the case before.
        select(sid);
        server.requests().clear();
        // The other message is followed too, so a command that emptied the whole list would fail.
        const std::string gone = c.own ? ali_message : veli_message;
        const std::string kept = c.own ? veli_message : ali_message;
        json::object args{{"channelId", channel_id}, {"messageId", gone}};
        if (c.reason) args["reason"] = *c.reason;
        std::optional<testserver::FaultId> quiet;
        if (!c.server_sends_event) {
            // The 204 is given in place of the server's own route, so the model keeps the message
            // and sends no event.
            quiet = server.faults().script(
                {.method = "DELETE", .path = message_path(channel_id, gone)}, Fault::reply(204, ""),
                1);
        }

        const Envelope reply = envelope_of("mesaj_sil", std::move(args));

        EXPECT_EQ(reply.type, 6);
        EXPECT_TRUE(reply.payload.empty());
        EXPECT_EQ(only_body("DELETE", message_path(channel_id, gone)), c.body);
        // Read without waiting, because the removal has to be done by the time the command
        // answers.
        EXPECT_EQ(cached_ids(channel_id), std::vector<std::string>{kept});
        if (quiet) {
            // Proves that the scripted answer was used; otherwise a real deletion and its event
            // could have done the work unnoticed.
            EXPECT_EQ(server.faults().hits(*quiet), 1u);
        }
    }
    // The last answer from the server's own route was the one with a reason.
    EXPECT_EQ(server.model().audit_log(sid).front().action, "message_delete");
    EXPECT_EQ(server.model().audit_log(sid).front().reason, "reklam");
}

TEST_F(ModerationTest, DeletingWithoutASelectedServerOrCacheStillAsksTheServer) {
    log_in();
    // Deletion names its channel itself, so unlike kick and ban it has to work without a selected
    // server.
    edit([](AppState& s) {
        s.selected_server_id.clear();
        s.home_active = true;
    });
    // Kahve's channel is not cached: nothing to remove locally, the answer is still success.
    ASSERT_TRUE(state().message_cache.find(other_channel) == state().message_cache.end());
    // The message is Veli's, and a plain member may not delete it. The higher rank leaves the
    // missing selection and cache as the only unusual things here.
    server.model().add_member(other_sid, ali, "moderator");

    const Envelope reply = envelope_of(
        "mesaj_sil", {{"channelId", other_channel}, {"messageId", kahve_message}, {"reason", "x"}});

    EXPECT_EQ(reply.type, 6);
    EXPECT_EQ(server.requests().count("DELETE", message_path(other_channel, kahve_message)), 1u);
    // Atolye's two cached messages must survive a deletion in another channel.
    EXPECT_EQ(cached_ids(channel_id).size(), 2u);
    EXPECT_TRUE(server.model().messages_in(other_channel).empty());
}

TEST_F(ModerationTest, RefusedDeletionsKeepTheMessage) {
    // Holds both kinds of refusal, so the code tells whether the server (5) or the core (1) gave
    // the answer.
    struct Case {
        std::string name;
        std::string channel;
        std::string message;
        std::optional<std::string> reason;
        std::uint32_t code;
        std::string text;
        std::string server_code;
    };
    // Runs before the table is built, because the cases copy the channel and message ids it
    // creates.
    log_in();
    // In the first case the reason of two spaces is trimmed to nothing, so the server sees someone
    // else's message being deleted without a reason. The last case, ".", is stopped by the core,
    // as a path segment of that form means the current place and not a message.
    const std::vector<Case> cases = {
        {"someone else's without a reason", channel_id, veli_message, "  ", 5,
         "baskasinin mesajini silerken gerekce zorunlu", "invalid_request"},
        {"a plain member deleting someone else's", other_channel, kahve_message, "spam", 5,
         "baskasinin mesajini silmek icin yonetici olmalisin", "forbidden"},
        {"an unknown message", channel_id, "777777", std::nullopt, 5, "mesaj bulunamadi",
         "not_found"},
        {"an id that is no path segment", channel_id, ".", std::nullopt, 1,
         "mesaj silme cozulemedi: gecersiz kimlik: .", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::object args{{"channelId", c.channel}, {"messageId", c.message}};
        if (c.reason) args["reason"] = *c.reason;

        expect_error(error_of(envelope_of("mesaj_sil", std::move(args))), c.code, c.text,
                     c.server_code, 6);

        // Both messages must be there, in the order in which select() put them.
        EXPECT_EQ(cached_ids(channel_id), (std::vector<std::string>{veli_message, ali_message}));
    }
    // The server's side is checked as well: two messages in Atolye's channel and one in Kahve's,
    // as log_in() left them.
    EXPECT_EQ(server.model().messages_in(channel_id).size(), 2u);
    EXPECT_EQ(server.model().messages_in(other_channel).size(), 1u);
}

// --- kick, ban and unban

TEST_F(ModerationTest, KickSendsAReasonOnlyWhenOneRemains) {
    struct Case {
        std::string name;
        std::optional<std::string> reason;
        // "" means that the request has no body at all, not a body with an empty reason.
        std::string body;
    };
    const std::vector<Case> cases = {
        {"no reason", std::nullopt, ""},
        {"a reason of spaces", "   ", ""},
        {"a reason", " gurultu ", R"({"reason":"gurultu"})"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kick of the turn before removed Veli, so he is put back for this one.
        server.model().add_member(sid, veli);
        server.requests().clear();
        json::object args{{"userId", veli}};
        if (c.reason) args["reason"] = *c.reason;

        const Envelope reply = envelope_of("uye_at", std::move(args));

        EXPECT_EQ(reply.type, 6);
        EXPECT_EQ(only_body("DELETE", "/api/v1/servers/" + sid + "/members/" + veli), c.body);
        EXPECT_FALSE(server.model().is_member(sid, veli));
    }
    // The member leaves the list through the server's member_remove event.
    EXPECT_TRUE(eventually([&] {
        for (const auto& member : state().server_members) {
            if (member.id == veli) return false;
        }
        return true;
    }));
    EXPECT_EQ(server.model().audit_log(sid).front().action, "member_kick");
    // The newest entry belongs to the last case, whose reason " gurultu " reached the server
    // trimmed.
    EXPECT_EQ(server.model().audit_log(sid).front().reason, "gurultu");
}

// Differs from a kick in that the body is sent even without a reason, as it also has to name the
// user: no reason and "  " both go out as an empty text.
TEST_F(ModerationTest, BanAlwaysSendsUserAndReason) {
    struct Case {
        std::string name;
        std::optional<std::string> reason;
        std::string sent_reason;
    };
    const std::vector<Case> cases = {
        {"no reason", std::nullopt, ""},
        {"a reason of spaces", "  ", ""},
        {"a reason", "\tdolandirici ", "dolandirici"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ban of the turn before ended Veli's membership, and the check at the end of the turn
        // needs one to end again.
        server.model().add_member(sid, veli);
        server.requests().clear();
        json::object args{{"userId", veli}};
        if (c.reason) args["reason"] = *c.reason;

        const Envelope reply = envelope_of("uye_yasakla", std::move(args));

        EXPECT_EQ(reply.type, 6);
        EXPECT_EQ(json::parse(only_body("POST", "/api/v1/servers/" + sid + "/bans")),
                  (json::value(json::object{{"user_id", veli}, {"reason", c.sent_reason}})));
        const auto bans = server.model().bans(sid);
        // Veli is banned in every turn, yet the list holds a single ban, with this turn's reason.
        ASSERT_EQ(bans.size(), 1u);
        EXPECT_EQ(bans[0].reason, c.sent_reason);
        EXPECT_FALSE(server.model().is_member(sid, veli));
    }
}

TEST_F(ModerationTest, RefusedRemovalsAnswerTheServersError) {
    struct Case {
        std::string name;
        std::string command;
        std::function<void(ModerationTest&)> arrange;
        std::string user;
        std::uint32_t code;
        std::string text;
        std::string server_code;
    };
    // Kick and ban ask for different ranks, which shows in the two texts for a plain member: one
    // names the moderator, the other the "yonetici". The local refusals start with the command's
    // own prefix, "atma" or "yasaklama", so the shared guards still tell which command failed.
    const std::vector<Case> cases = {
        {"kick as a plain member", "uye_at", [](ModerationTest& t) { t.select(t.other_sid); },
         "veli", 5, "bu islem icin moderator olmalisin", "forbidden"},
        {"ban as a plain member", "uye_yasakla", [](ModerationTest& t) { t.select(t.other_sid); },
         "veli", 5, "bu islem icin yonetici olmalisin", "forbidden"},
        {"kick of an unknown user", "uye_at", [](ModerationTest&) {}, "424242", 5, "uye bulunamadi",
         "not_found"},
        {"ban of an unknown user", "uye_yasakla", [](ModerationTest&) {}, "424242", 5,
         "kullanici bulunamadi", "not_found"},
        {"kick with no server selected", "uye_at",
         [](ModerationTest& t) { t.edit([](AppState& s) { s.selected_server_id.clear(); }); },
         "veli", 1, "atma cozulemedi: once bir sunucu sec", ""},
        {"ban when not connected", "uye_yasakla",
         [](ModerationTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); }, "veli", 1,
         "yasaklama cozulemedi: sunucuya bagli degil", ""},
    };
    log_in();
    // The last case empties the address. Putting it back in every turn keeps the table free of any
    // order.
    const std::string base_url = state().base_url;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(sid);
        edit([&](AppState& s) { s.base_url = base_url; });
        c.arrange(*this);

        // The cases are built before the login, so "veli" is exchanged for his id here.
        expect_error(
            error_of(envelope_of(c.command, {{"userId", c.user == "veli" ? veli : c.user}})),
            c.code, c.text, c.server_code, 6);
    }
    // Checked once after the loop: had any refused command gone through, Veli would be missing
    // from one of the servers or a ban would exist.
    EXPECT_TRUE(server.model().is_member(sid, veli));
    EXPECT_TRUE(server.model().is_member(other_sid, veli));
    EXPECT_TRUE(server.model().bans(sid).empty());
}

// This command answers with a value and not with a packet: JSON null for success, or a plain text
// for the user. The text has no command prefix, code or server code.
TEST_F(ModerationTest, UnbanAnswersNullOrTheErrorText) {
    log_in();
    // Put straight into the model, so the test does not depend on the ban command.
    server.model().add_ban(sid, veli, "eski");

    const auto lifted = value_of("yasak_kaldir", {{"userId", veli}});

    ASSERT_TRUE(std::holds_alternative<json::value>(lifted));
    EXPECT_TRUE(std::get<json::value>(lifted).is_null());
    EXPECT_EQ(server.requests().count("DELETE", "/api/v1/servers/" + sid + "/bans/" + veli), 1u);
    EXPECT_TRUE(server.model().bans(sid).empty());
    EXPECT_EQ(server.model().audit_log(sid).front().action, "member_unban");

    struct Case {
        std::string name;
        std::function<void(ModerationTest&)> arrange;
        std::string text;
    };
    // The first case needs no preparation, because the ban was lifted above and a second try finds
    // none.
    const std::vector<Case> cases = {
        {"no ban", [](ModerationTest&) {}, "yasak bulunamadi"},
        {"a plain member", [](ModerationTest& t) { t.select(t.other_sid); },
         "bu islem icin yonetici olmalisin"},
        {"no server selected",
         [](ModerationTest& t) { t.edit([](AppState& s) { s.selected_server_id.clear(); }); },
         "once bir sunucu sec"},
        {"unreachable",
         [](ModerationTest& t) {
             // The address is fetched first, outside the edit, and then only copied into the
             // state.
             const auto url = t.unreachable_base_url();
             t.edit([&](AppState& s) { s.base_url = url; });
         },
         "sunucuya ulasilamadi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the selection but not the address, so the unreachable case has to stay last.
        select(sid);
        c.arrange(*this);

        const auto answer = value_of("yasak_kaldir", {{"userId", veli}});

        ASSERT_TRUE(std::holds_alternative<std::string>(answer));
        EXPECT_EQ(std::get<std::string>(answer), c.text);
    }
}

// --- reports

TEST_F(ModerationTest, ReportsSendCategoryAndTrimmedNote) {
    struct Case {
        std::string name;
        bool message;
        std::optional<std::string> note;
        std::string sent_note;
        // The packet type on success, which is also the source named in the error of a second
        // report.
        std::int32_t type;
    };
    // The note is trimmed like a reason and is sent even when empty: "   " becomes "" in the body.
    const std::vector<Case> cases = {
        {"a message, with a note", true, "  reklam yapiyor ", "reklam yapiyor", 6},
        {"a profile, a note of spaces", false, "   ", "", 7},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.requests().clear();
        json::object args{{"category", "spam"}};
        if (c.note) args["note"] = *c.note;
        // Starts as the profile's path and is replaced when a message is reported. The author's id
        // is enough for a profile, while a message needs its channel and its own id.
        std::string path = "/api/v1/users/" + veli + "/reports";
        if (c.message) {
            args["channelId"] = channel_id;
            args["messageId"] = veli_message;
            path = message_path(channel_id, veli_message) + "/reports";
        } else {
            args["userId"] = veli;
        }

        // The arguments are passed as a copy, not moved, because the second report below sends
        // them again.
        const Envelope reply = envelope_of(c.message ? "mesaj_bildir" : "profil_bildir", args);

        EXPECT_EQ(reply.type, c.type);
        EXPECT_EQ(json::parse(only_body("POST", path)),
                  (json::value(json::object{{"category", "spam"}, {"note", c.sent_note}})));
        // A second report of the same thing is the server's conflict, with its code kept.
        expect_error(error_of(envelope_of(c.message ? "mesaj_bildir" : "profil_bildir", args)), 5,
                     c.message ? "bu mesaji zaten bildirdin" : "bu profili zaten bildirdin",
                     "conflict", static_cast<std::uint32_t>(c.type));
    }
    // Four calls were made but the two repeats were refused, so two reports are stored, the
    // message's first.
    EXPECT_EQ(server.model().reports().size(), 2u);
    EXPECT_EQ(server.model().reports()[0].note, "reklam yapiyor");
}

TEST_F(ModerationTest, RefusedReportsNameTheirType) {
    struct Case {
        std::string name;
        std::string command;
        json::object args;
        std::uint32_t code;
        std::string text;
        std::uint32_t source;
    };
    log_in();
    // Built after log_in(), as the arguments hold ids. Three cases are refused by the server with
    // code 5; the last one is stopped by the core, whose message names the command and the bad id.
    const std::vector<Case> cases = {
        {"own message",
         "mesaj_bildir",
         {{"channelId", channel_id}, {"messageId", ali_message}, {"category", "spam"}},
         5,
         "kendi mesajini bildiremezsin",
         6},
        {"own profile",
         "profil_bildir",
         {{"userId", ali}, {"category", "diger"}},
         5,
         "kendi profilini bildiremezsin",
         7},
        {"unknown message",
         "mesaj_bildir",
         {{"channelId", channel_id}, {"messageId", "989898"}, {"category", "spam"}},
         5,
         "mesaj bulunamadi",
         6},
        {"an id that is no path segment",
         "profil_bildir",
         {{"userId", ".."}, {"category", "x"}},
         1,
         "profil bildirme cozulemedi: gecersiz kimlik: ..",
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = error_of(envelope_of(c.command, c.args));
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.text);
        EXPECT_EQ(error.sourcetype(), c.source);
    }
    // No selected server is needed, but a session is.
    edit([](AppState& s) { s.access_token.clear(); });
    // The token was emptied in the line before, so this answer comes from the core's own guard and
    // has no server code.
    expect_error(error_of(envelope_of("profil_bildir", {{"userId", veli}, {"category", "spam"}})),
                 1, "profil bildirme cozulemedi: once giris yapilmali", "", 7);
    // No case, refused by either side, may leave a report behind.
    EXPECT_TRUE(server.model().reports().empty());
}

TEST_F(ModerationTest, ClosingAReportNeedsAResolution) {
    log_in();
    // Filed by Ayse directly in the model, so that Ali has an open report to close and the record
    // of requests stays empty.
    ASSERT_TRUE(server.model().report_message(ayse, channel_id, veli_message, "spam", "").ok());
    const std::string report_id = server.model().reports().at(0).id;
    const std::string path = "/api/v1/servers/" + sid + "/reports/" + report_id;
    // The report and the outcome stay the same in all the calls; just the resolution and the
    // selected server vary.
    const auto close = [&](const std::string& resolution) {
        return value_of("sikayet_kapat",
                        {{"reportId", report_id}, {"actioned", true}, {"resolution", resolution}});
    };

    // The resolution is checked before any guard.
    edit([](AppState& s) { s.selected_server_id.clear(); });
    // With no server selected, a blank resolution still gets the resolution's error, and the next
    // line shows that a real one gets as far as the guard. std::get throws if the answer is a
    // value and not a text, which fails the test.
    EXPECT_EQ(std::get<std::string>(close(" \n ")), "karar gerekcesi zorunlu");
    EXPECT_EQ(std::get<std::string>(close("uyarildi")), "once bir sunucu sec");
    EXPECT_TRUE(server.requests().all().empty());
    select(sid);

    const auto closed = close("  uyarildi ");

    ASSERT_TRUE(std::holds_alternative<json::value>(closed));
    EXPECT_TRUE(std::get<json::value>(closed).is_null());
    // Has to come before the next close, which sends a second request to the same path and would
    // break the count of one.
    EXPECT_EQ(json::parse(only_body("POST", path)),
              (json::value(json::object{{"actioned", true}, {"resolution", "uyarildi"}})));
    EXPECT_FALSE(server.model().reports().at(0).open);
    EXPECT_EQ(server.model().audit_log(sid).front().action, "report_actioned");
    // Closed already: the server's text.
    EXPECT_EQ(std::get<std::string>(close("tekrar")), "sikayet bulunamadi");
    // Ali is a plain member here, so his rank is refused before the server says anything about the
    // report.
    select(other_sid);
    EXPECT_EQ(std::get<std::string>(close("tekrar")), "bu islem icin moderator olmalisin");
}

// --- moderation lists

// A list answer: a JSON text holding an array.
json::array list_of(const std::variant<json::value, std::string>& answer) {
    // The order of the two checks matters: asking for the value of an answer that holds an error
    // text would throw.
    if (!std::holds_alternative<json::value>(answer) ||
        !std::get<json::value>(answer).is_string()) {
        ADD_FAILURE() << "not a JSON text";
        // An empty array lets the caller's own size check fail after this one.
        return {};
    }
    // The list is JSON inside a JSON string, so it is parsed a second time here; a text that is
    // not JSON, or not an array, throws and fails the test.
    const auto parsed = json::parse(std::string(std::get<json::value>(answer).as_string()));
    return parsed.as_array();
}

TEST_F(ModerationTest, ListsAnswerFlatRecordsAsJsonText) {
    log_in();
    // The quotes and the line break would damage a list text put together without escaping.
    server.model().add_ban(sid, veli, "dedi ki \"git\"\nve gitti");
    ASSERT_TRUE(server.model().report_message(ayse, channel_id, veli_message, "spam", "not").ok());
    // The one action taken through a command, so it is the one entry expected in the audit log
    // further down.
    ASSERT_EQ(envelope_of("uye_at", {{"userId", ayse}, {"reason", "kavga"}}).type, 6);
    select(sid);  // Ayse is still in the loaded list; Veli is the reported author

    const auto bans = list_of(value_of("sunucu_yasaklari", {}));
    ASSERT_EQ(bans.size(), 1u);
    // Serialized text is compared, which fixes the order of the members as well as their values.
    // The initial "V" is derived from the username.
    EXPECT_EQ(json::serialize(bans[0]),
              json::serialize(json::object{{"userId", veli},
                                           {"username", "Veli"},
                                           {"avatar", ""},
                                           {"initial", "V"},
                                           {"reason", "dedi ki \"git\"\nve gitti"},
                                           {"at", server.model().bans(sid)[0].created_at}}));

    const auto reports = list_of(value_of("sunucu_sikayetleri", {}));
    ASSERT_EQ(reports.size(), 1u);
    // The name is looked up in the loaded member list, as the removal below shows by turning it
    // into an empty text.
    EXPECT_EQ(reports[0].at("author"), "Veli");
    EXPECT_EQ(reports[0].at("excerpt"), "selam");
    EXPECT_EQ(reports[0].at("category"), "spam");
    // Veli leaves the loaded member list: the author is no longer known.
    edit([&](AppState& s) {
        // Removes Veli from the local list alone; the server still has the same report.
        std::erase_if(s.server_members.edit(), [&](auto& m) { return m.id == veli; });
    });
    EXPECT_EQ(list_of(value_of("sunucu_sikayetleri", {}))[0].at("author"), "");

    server.model().expire_access_tokens(ali);
    server.requests().clear();
    const auto audit = list_of(value_of("denetim_kaydi", {}));
    // Two requests for one answer: the first is turned down for the expired token, the second
    // repeats it after the renewal.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/servers/" + sid + "/audit-log"), 2u);
    ASSERT_EQ(audit.size(), 1u);
    // Gathered in the order in which the object holds them, so the comparison fixes the order too.
    std::vector<std::string> keys;
    for (const auto& field : audit[0].as_object()) keys.emplace_back(field.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "actor", "action", "target", "reason", "at"}));
    EXPECT_EQ(audit[0].at("actor"), "Ali");
    EXPECT_EQ(audit[0].at("action"), "member_kick");
    // The name is still shown although Ayse has been kicked.
    EXPECT_EQ(audit[0].at("target"), "Ayse");
    EXPECT_EQ(audit[0].at("reason"), "kavga");
    // The first request is the one sent with the expired token, as the record was cleared just
    // before the call.
    EXPECT_NE(server.requests().all().front().request.target.find("limit=100"), std::string::npos);
}

TEST_F(ModerationTest, MalformedListRepliesSkipOrEmpty) {
    struct Case {
        std::string name;
        std::string command;
        std::string path;
        std::string body;
        std::string text;
    };
    log_in();
    const std::string bans = "/api/v1/servers/" + sid + "/bans";
    const std::string audit = "/api/v1/servers/" + sid + "/audit-log";
    // A reply that is not an array gives an empty list, not an error. Inside an array, an entry
    // without a usable id is dropped and the rest is kept: of the two audit entries, the one
    // without an id goes, and the other stays with its numeric reason 7 turned into "".
    const std::vector<Case> cases = {
        {"an object", "denetim_kaydi", audit, "{}", "[]"},
        {"null", "sunucu_yasaklari", bans, "null", "[]"},
        {"a numeric user id is skipped, a lower-case name gives an upper-case initial",
         "sunucu_yasaklari", bans, R"([{"user_id":5},{"user_id":"7","username":"zeynep"}])",
         R"([{"userId":"7","username":"zeynep","avatar":"","initial":"Z","reason":"","at":""}])"},
        {"an empty name gives ?", "sunucu_yasaklari", bans, R"([{"user_id":"8","username":""}])",
         R"([{"userId":"8","username":"","avatar":"","initial":"?","reason":"","at":""}])"},
        {"an audit entry without an id is skipped", "denetim_kaydi", audit,
         R"([{"action":"x"},{"id":"3","reason":7}])",
         R"([{"id":"3","actor":"","action":"","target":"","reason":"","at":""}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Good for one request; each case scripts its own reply.
        server.faults().script({"GET", c.path}, Fault::reply(200, c.body), 1);

        const auto answer = value_of(c.command, {});

        ASSERT_TRUE(std::holds_alternative<json::value>(answer));
        // The answer is compared as a string value, not parsed, so the exact text of the list is
        // fixed.
        EXPECT_EQ(std::get<json::value>(answer), json::value(c.text));
    }
}

TEST_F(ModerationTest, ListFailuresAnswerTheDisplayText) {
    log_in();
    // Ali is a plain member of this server, so both ranks that the lists ask for are out of his
    // reach.
    select(other_sid);
    for (const char* command : {"sunucu_sikayetleri", "denetim_kaydi"}) {
        EXPECT_EQ(std::get<std::string>(value_of(command, {})),
                  "bu islem icin moderator olmalisin");
    }
    // The ban list asks for a higher rank than reports and the audit log do, which shows in the
    // different text.
    EXPECT_EQ(std::get<std::string>(value_of("sunucu_yasaklari", {})),
              "bu islem icin yonetici olmalisin");
    // Without a selection the core answers by itself, in the same plain form as the server's
    // refusals above.
    edit([](AppState& s) { s.selected_server_id.clear(); });
    EXPECT_EQ(std::get<std::string>(value_of("sunucu_yasaklari", {})), "once bir sunucu sec");
}

}  // namespace
}  // namespace pelmaris::commands
