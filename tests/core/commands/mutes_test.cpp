// sessiz_ayarla and bildirimleri_okundu through the assembled core against the test chat server:
// the request of each, AppState changed only after the server accepted, the snapshot that shows
// it, the token renewal, and the error forms.
#include "core/commands/mutes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;

constexpr const char* kNoticesRead = "/api/v1/users/@me/notices/read";

// Pastes the id in as it is, with no escaping, so it only matches requests whose id needs none.
// IdsGoIntoThePathAsOneSegment spells out its encoded path for that reason.
std::string mute_path(const std::string& id) {
    return "/api/v1/users/@me/mutes/" + id;
}

// Members stay public because the arrange lambdas in FailuresLeaveTheSetAsItWas reach the fixture
// through a MutesTest&, and protected members would refuse that access from a derived test.
class MutesTest : public CoreAppFixture {
  public:
    // The server and its extra channel are created in the model before the core starts, so login
    // already finds them. Each call creates a new server and overwrites both ids, so an id read
    // before a later call is stale. A failed ASSERT here returns from log_in only, not from the
    // calling test.
    void log_in() {
        server_id = server.model().create_server(ali, "Bahce");
        second_channel = server.model().add_channel(server_id, "ikinci");
        start_app();
        ASSERT_EQ(login().type, 17);
    }

    Envelope mute(const std::string& hedef, bool sessiz) {
        return envelope_of("sessiz_ayarla", {{"hedef", hedef}, {"sessiz", sessiz}});
    }

    // Waits until every event the server sent has been applied (the mute_update echoes), so a
    // late echo cannot undo the next case's change.
    void settle() {
        // Compares the last sequence number the core applied with the last one the server issued
        // on ali's newest stream. Both sides are read again on every poll, so events sent while
        // waiting are counted too.
        ASSERT_TRUE(eventually([&] {
            return state().last_seq ==
                   server.gateway().last_seq(server.gateway().streams_of(ali).back());
        }));
    }

    // The newest snapshot pushed so far.
    std::optional<pelmaris::StateMirror> last_snapshot() {
        // Goes through all recorded packets and lets each parsed snapshot replace the previous
        // one. Packets that do not decode, or are not type 8, are skipped; the result is empty
        // when no snapshot was found.
        std::optional<pelmaris::StateMirror> last;
        for (const auto& bytes : channel->packets()) {
            auto packet = shell::decode_core_packet(bytes);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) last = mirror;
        }
        return last;
    }

    std::string server_id;
    std::string second_channel;
};

struct MuteCase {
    std::string name;
    bool start_muted;  // the target is in muted_ids before the call
    bool sessiz;
    std::string method;
    bool muted_after;
};

TEST_F(MutesTest, MutingAndUnmutingChangeTheSetAfterTheServerAccepted) {
    // The order matters: each start_muted equals what the previous case left on the server, and
    // the last two cases end in DELETE, which the final check of an empty server list relies on.
    const std::vector<MuteCase> cases = {
        {"mute", false, true, "PUT", true},
        {"mute again", true, true, "PUT", true},
        {"unmute", true, false, "DELETE", false},
        {"unmute what is not muted", false, false, "DELETE", false},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the starting point in the local state only; no request is sent for it.
        edit([&](AppState& s) {
            if (c.start_muted) {
                s.muted_ids.insert(second_channel);
            } else {
                s.muted_ids.erase(second_channel);
            }
        });
        // Drops the login's requests and those of the previous case. Without this, "mute again"
        // would count two PUTs on the same path instead of one.
        server.requests().clear();

        const Envelope reply = mute(second_channel, c.sessiz);
        settle();

        EXPECT_EQ(reply.type, 6);
        EXPECT_TRUE(reply.payload.empty());
        EXPECT_EQ(server.requests().count(c.method, mute_path(second_channel)), 1u);
        EXPECT_EQ(state().muted_ids.contains(second_channel), c.muted_after);
        // The size check catches stray ids that the contains check above would miss.
        EXPECT_EQ(state().muted_ids.size(), c.muted_after ? 1u : 0u);
        const auto mirror = last_snapshot();
        ASSERT_TRUE(mirror.has_value());
        bool shown = false;
        for (const auto& item : mirror->channels()) {
            if (item.id() == second_channel) shown = item.muted();
        }
        EXPECT_EQ(shown, c.muted_after);
    }
    // The server keeps the last word, and its mute_update echo agrees with the local change.
    EXPECT_TRUE(server.model().mutes_of(ali).empty());
}

TEST_F(MutesTest, AMutedServerMutesItsChannelsWithoutListingThem) {
    log_in();

    EXPECT_EQ(mute(server_id, true).type, 6);

    const AppState s = state();
    // Only the server's id is stored. The two channels below still show as muted in the snapshot,
    // so their flag is derived from the server's mute rather than from entries of their own.
    EXPECT_EQ(s.muted_ids, shell::StringSet{server_id});
    const auto mirror = last_snapshot();
    ASSERT_TRUE(mirror.has_value());
    ASSERT_EQ(mirror->servers_size(), 1);
    EXPECT_TRUE(mirror->servers(0).muted());
    ASSERT_EQ(mirror->channels_size(), 2);
    for (const auto& item : mirror->channels()) EXPECT_TRUE(item.muted()) << item.id();
    EXPECT_EQ(server.model().mutes_of(ali), std::vector<std::string>{server_id});
}

struct MuteFailureCase {
    std::string name;
    std::function<void(MutesTest&)> arrange;
    std::string hedef;  // "<server>" stands for the server's id
    // In the cases below, 5 goes with a refusal by the server and 1 with a command stopped before
    // any request was sent.
    std::uint32_t code;
    // Empty means the text is not compared; an empty server_code, by contrast, is compared and
    // must be empty.
    std::string message;
    std::string server_code;
    // Expected PUTs on the target's mute path; 0 shows that the command was refused locally.
    std::size_t requests;
};

TEST_F(MutesTest, FailuresLeaveTheSetAsItWas) {
    const std::vector<MuteFailureCase> cases = {
        {"unknown target: the server decides", [](MutesTest&) {}, "999999", 5, "hedef bulunamadi",
         "not_found", 1},
        {"not connected", [](MutesTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); },
         "<server>", 1, "sessize alma cozulemedi: sunucuya bagli degil", "", 0},
        {"not logged in", [](MutesTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); },
         "<server>", 1, "sessize alma cozulemedi: once giris yapilmali", "", 0},
        {"an id that is no path segment", [](MutesTest&) {}, "..", 1,
         "sessize alma cozulemedi: gecersiz kimlik: ..", "", 0},
        {"expired token and a dead refresh token",
         [](MutesTest& t) {
             // With both tokens dead the renewal cannot succeed, so the mute is sent once and not
             // repeated, and the server's unauthorized code comes back.
             t.server.model().expire_access_tokens(t.ali);
             t.server.model().revoke_refresh_tokens(t.ali);
         },
         "<server>", 5, "", "unauthorized", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        // Resolved only after log_in, because every round has a new server id that the table could
        // not know.
        const std::string hedef = c.hedef == "<server>" ? server_id : c.hedef;
        c.arrange(*this);
        server.requests().clear();

        const auto error = error_of(mute(hedef, true));

        EXPECT_EQ(error.code(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_EQ(error.servercode(), c.server_code);
        EXPECT_EQ(error.sourcetype(), 6u);
        EXPECT_EQ(server.requests().count("PUT", mute_path(hedef)), c.requests);
        EXPECT_TRUE(state().muted_ids.empty());
        // Every round ends its core, so the cleared address or token of one case cannot reach the
        // next; log_in then starts another.
        app->shutdown();
        app.reset();
    }
}

TEST_F(MutesTest, AnExpiredTokenIsRenewedOnceAndTheMuteRepeated) {
    log_in();
    const std::string old_token = state().access_token;
    server.model().expire_access_tokens(ali);

    EXPECT_EQ(mute(server_id, true).type, 6);

    const auto sent = server.requests().matching("PUT", mute_path(server_id));
    // Must stop the test on a mismatch, since the lines below index both entries. The first PUT
    // carries the expired token, the second the renewed one.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bearer_token(), old_token);
    EXPECT_EQ(sent[1].bearer_token(), state().access_token);
    EXPECT_NE(state().access_token, old_token);
    EXPECT_TRUE(state().muted_ids.contains(server_id));
}

TEST_F(MutesTest, IdsGoIntoThePathAsOneSegment) {
    log_in();
    server.requests().clear();

    // The slash and the space must arrive as %2F and %20; a bare slash would split the id into two
    // segments. Percent-encoding leaves dots alone, which is why ".." is refused locally instead.
    const auto error = error_of(mute("a/b c", true));

    EXPECT_EQ(error.servercode(), "not_found");
    EXPECT_EQ(server.requests().count("PUT", "/api/v1/users/@me/mutes/a%2Fb%20c"), 1u);
}

TEST_F(MutesTest, NoticesReadEmptiesTheUnreadNotices) {
    server.model().add_notice(ali, "warning", "kurallara uy");
    server.model().add_notice(ali, "timeout", "10 dakika");
    log_in();
    // Both notices must be in the state first, otherwise the emptiness checks below could pass
    // without the command having removed anything.
    ASSERT_TRUE(eventually([&] { return state().unread_notices.size() == 2; }));

    const Envelope reply = envelope_of("bildirimleri_okundu", {});

    EXPECT_EQ(reply.type, 7);
    EXPECT_TRUE(reply.payload.empty());
    EXPECT_EQ(server.requests().count("POST", kNoticesRead), 1u);
    EXPECT_TRUE(state().unread_notices.empty());
    const auto mirror = last_snapshot();
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(mirror->notices_size(), 0);
    // The server must have marked them read as well, not just the local list emptied.
    for (const auto& notice : server.model().notices_of(ali)) EXPECT_FALSE(notice.read_at.empty());
}

TEST_F(MutesTest, NoticesReadWithNothingUnreadStillAsksTheServer) {
    log_in();
    const auto pushed = pushed_packets();

    EXPECT_EQ(envelope_of("bildirimleri_okundu", {}).type, 7);

    EXPECT_EQ(server.requests().count("POST", kNoticesRead), 1u);
    EXPECT_GT(pushed_packets(), pushed);
}

TEST_F(MutesTest, AServerErrorKeepsTheNotices) {
    server.model().add_notice(ali, "warning", "kurallara uy");
    log_in();
    ASSERT_TRUE(eventually([&] { return state().unread_notices.size() == 1; }));
    // Scripted for this one route, so the command's own request meets the 503. The code and
    // message given here are expected back unchanged in the error.
    server.faults().script({"POST", kNoticesRead}, Fault::error(503, "bakimda", "sunucu bakimda"));

    const auto error = error_of(envelope_of("bildirimleri_okundu", {}));

    EXPECT_EQ(error.code(), 5u);
    EXPECT_EQ(error.message(), "sunucu bakimda");
    EXPECT_EQ(error.servercode(), "bakimda");
    // The source type is the number a successful reply would carry: 7 here, 6 for mutes.
    EXPECT_EQ(error.sourcetype(), 7u);
    EXPECT_EQ(state().unread_notices.size(), 1u);
}

TEST_F(MutesTest, NoticesReadWithoutASessionNamesTheLabel) {
    // Starts the core without logging in. The error names the missing connection rather than the
    // missing login, and begins with this command's own label where mutes use "sessize alma".
    start_app();

    const auto error = error_of(envelope_of("bildirimleri_okundu", {}));

    EXPECT_EQ(error.code(), 1u);
    EXPECT_EQ(error.message(), "bildirim okundu cozulemedi: sunucuya bagli degil");
    EXPECT_EQ(server.requests().count("POST", kNoticesRead), 0u);
}

}  // namespace
}  // namespace pelmaris::commands
