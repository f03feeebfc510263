// The channel commands through the assembled core against the test chat server: creating,
// renaming and deleting a channel with the local list changed without a fetch, the name rules,
// the order of the checks, the create reply's forms, the server's refusals, one token renewal,
// and the session's token kept from other addresses.
#include "core/commands/channels.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/server/rest_client.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::ChannelRecord;
using testserver::Fault;

// Counted in the server's request log: each expired token should lead to one POST here.
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

// Joins whole copies of the text, so times counts characters only when the text is a single
// character: "\xc5\x9f" taken 48 times is 48 letters but 96 bytes. Zero or a negative count gives
// an empty string.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Shared state for the channel tests. The server's model and the core's state are set up
// separately, so a test can hold a channel on one side only and see which side a command changed.
// login_with_quiet_server() has to run before path() and held_channel(), because both read sid;
// the one test that wants events sets sid itself.
class ChannelsTest : public CoreAppFixture {
  public:
    // Logs Ali in (once), then makes the server "Atolye" (Ali owner) and selects it with none of
    // its channels held. The server is made after the login, so the gateway sends none of its
    // events: the local list changes only through the commands.
    void login_with_quiet_server() {
        // With a core already running the login is skipped and only a new server is made. The
        // poisoned lock test resets app between its rounds, and the same call then starts and logs
        // in a new core.
        if (!app) {
            start_app();
            ASSERT_EQ(login().type, 17);
        }
        // A new server already has one channel of its own in the model, which the core does not
        // hold. Tests that count or look up the server's channels start from that one.
        sid = server.model().create_server(ali, "Atolye");
        // The commands take the server from the state while path() takes it from sid. The two must
        // name the same server, or a test would search the request log under the wrong path.
        edit([&](AppState& s) { s.selected_server_id = sid; });
        // Drops the login's requests, so that a later size of 0 means the command itself sent
        // nothing.
        server.requests().clear();
    }

    // Built from sid at the time of the call, so a test that puts another server in sid gets paths
    // of that server from then on.
    std::string path(const std::string& tail) const { return "/api/v1/servers/" + sid + tail; }

    // Takes the arguments by value, so a case table keeps its own copy unchanged. emplace does not
    // overwrite a key that is present; the test of a foreign address calls envelope_of directly
    // with its own baseUrl.
    Envelope add_channel(boost::json::object args) {
        args.emplace("baseUrl", server.base_url());
        return envelope_of("add_channel", std::move(args));
    }

    // A channel of the quiet server that the core holds too.
    std::string held_channel(const std::string& name, std::int64_t position,
                             const std::string& kind = "text") {
        // The model gives the id, and the record is then written under that same id in the core,
        // so a command finds the channel on both sides. The position is the caller's choice and
        // exists for the core's ordering only; nothing is read back from the server for it.
        const std::string id = server.model().add_channel(sid, name, kind);
        edit([&](AppState& s) {
            s.channel_map.edit()[id] =
                ChannelRecord{.name = name, .kind = kind, .server_id = sid, .position = position};
        });
        return id;
    }

    // The id of the server under test, empty until a test makes one.
    std::string sid;
};

// One accepted way of giving the category. The body is compared as text, so the order of its keys
// counts too. Null, absent and empty all send "" to the server, yet the record must then hold no
// category at all rather than an empty one.
struct CreateCase {
    std::string name;
    boost::json::object args;
    std::string body;  // with {category} for the category's id
    std::optional<std::string> category;
};

TEST_F(ChannelsTest, AddChannelSendsTheTrimmedNameAndStoresTheServersRecord) {
    login_with_quiet_server();
    // Made before the table, because its id is needed in the last case's arguments and in its
    // expected record.
    const std::string category = server.model().add_category(sid, "Genel");
    const std::vector<CreateCase> cases = {
        {"category null",
         {{"name", "  sohbet  "}, {"kind", "text"}, {"categoryId", nullptr}},
         R"({"name":"sohbet","type":"text","category_id":""})",
         std::nullopt},
        {"category absent",
         {{"name", "sohbet"}, {"kind", "voice"}},
         R"({"name":"sohbet","type":"voice","category_id":""})",
         std::nullopt},
        {"category empty",
         {{"name", "sohbet"}, {"kind", "text"}, {"categoryId", ""}},
         R"({"name":"sohbet","type":"text","category_id":""})",
         std::nullopt},
        {"category given",
         {{"name", "sohbet"}, {"kind", "text"}, {"categoryId", category}},
         R"({"name":"sohbet","type":"text","category_id":"{category}"})",
         category},
    };
    // Runs on across the cases, since all four add to the same server and the earlier channels
    // stay: the records get 0, 1, 2 and 3.
    std::int64_t position = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case looks for exactly one POST, so the previous case's must go first.
        server.requests().clear();

        const auto reply = add_channel(c.args);

        // 6 is success and 9 is an error. The error is decoded only for type 9, to put the core's
        // own reason into the failure text.
        ASSERT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
        const auto sent = server.requests().matching("POST", path("/channels"));
        ASSERT_EQ(sent.size(), 1u);
        std::string body = c.body;
        // The placeholder is 10 characters long with its braces. Bodies without it stay as they
        // are.
        if (const auto at = body.find("{category}"); at != std::string::npos) {
            body.replace(at, 10, category);
        }
        EXPECT_EQ(sent[0].body(), body);
        // The new channel is the server's last; its record is the core's own.
        const auto channels = server.model().channels_of(ali, sid);
        ASSERT_TRUE(channels.ok());
        const auto& created = channels->back();
        const AppState s = state();
        ASSERT_TRUE(s.channel_map.contains(created.id));
        const ChannelRecord& record = s.channel_map.at(created.id);
        EXPECT_EQ(record.name, "sohbet");
        // Compared with the type the model holds, so the sent kind, the server's channel and the
        // local record all have to agree.
        EXPECT_EQ(record.kind, created.type);
        EXPECT_EQ(record.server_id, sid);
        EXPECT_EQ(record.dm_peer_id, std::nullopt);
        EXPECT_EQ(record.category_id, c.category);
        // The first channel the core holds of the server is 0, then one after the highest.
        EXPECT_EQ(record.position, position++);
    }
}

TEST_F(ChannelsTest, NameRulesAreCheckedBeforeAnyRequest) {
    login_with_quiet_server();
    // The rename cases aim at a channel that exists on both sides, so nothing but the name can be
    // the reason for the refusal.
    const std::string kept = held_channel("genel-2", 0);
    // U+3000 is a blank outside ASCII, so trimming has to know Unicode white space. 49 is the
    // first length over the limit of 48. There is no long name for add_channel, because that
    // command refuses only an empty one.
    const struct {
        std::string command;
        std::string name;
        std::string message;
    } cases[] = {
        {"add_channel", " \t\u3000 ", "kanal acma cozulemedi: kanal adi bos olamaz"},
        {"add_channel", "", "kanal acma cozulemedi: kanal adi bos olamaz"},
        {"kanal_adi", "", "kanal adi cozulemedi: kanal adi 1-48 karakter olmali"},
        {"kanal_adi", "   ", "kanal adi cozulemedi: kanal adi 1-48 karakter olmali"},
        {"kanal_adi", repeat("a", 49), "kanal adi cozulemedi: kanal adi 1-48 karakter olmali"},
        {"kanal_adi", repeat("a", 60), "kanal adi cozulemedi: kanal adi 1-48 karakter olmali"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " \"" + c.name + "\"");
        // The two commands name their arguments differently: name and kind for a new channel,
        // kanalId and ad for a rename.
        const auto reply = c.command == "add_channel"
                               ? add_channel({{"name", c.name}, {"kind", "text"}})
                               : envelope_of("kanal_adi", {{"kanalId", kept}, {"ad", c.name}});
        const auto error = error_of(reply);
        // Code 1 marks an error the core raised itself; the server's refusals in the tests below
        // come with code 5.
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), 6u);
    }
    // Checked once after the loop, so it covers every case: the log was last cleared before the
    // first of them.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(state().channel_map.at(kept).name, "genel-2");
}

// Characters are Unicode scalar values: 48 two-byte letters pass, and blanks around them go.
TEST_F(ChannelsTest, KanalAdiCountsCharactersAndSendsAndStoresTheTrimmedName) {
    login_with_quiet_server();
    const std::string id = held_channel("genel-2", 0);
    const std::string name = repeat("\xc5\x9f", 48);  // "ş" x 48: 96 bytes

    // With two spaces in front and a tab behind, the argument has 51 characters. It passes only if
    // the blanks are removed before the length is checked against 48.
    const auto reply = envelope_of("kanal_adi", {{"kanalId", id}, {"ad", "  " + name + "\t"}});

    ASSERT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
    const auto sent = server.requests().matching("PATCH", path("/channels/" + id));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body(), R"({"name":")" + name + R"("})");
    EXPECT_EQ(state().channel_map.at(id).name, name);
    // The renamed channel is the last one in the model, because it was added after the channel the
    // server started with.
    EXPECT_EQ(server.model().channels_of(ali, sid)->back().name, name);
}

// add_channel itself sets no upper limit: the whole name goes to the server, which decides.
TEST_F(ChannelsTest, ALongNewChannelNameIsSentInFullAndTheServerDecides) {
    login_with_quiet_server();
    const std::string name = repeat("k", 60);

    const auto error = error_of(add_channel({{"name", name}, {"kind", "text"}}));

    EXPECT_EQ(error.code(), 5);
    // The server's message is passed on as it is. Had the core refused the name itself, the text
    // would begin with "kanal acma cozulemedi:" and the code would be 1.
    EXPECT_EQ(error.message(), "kanal adi 1-48 karakter olmali");
    const auto sent = server.requests().matching("POST", path("/channels"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body(), R"({"name":")" + name + R"(","type":"text","category_id":""})");
    // The core held no channel of this server before the command, so a record with its id could
    // only come from the refused one. Records of other servers may be there and are passed over.
    for (const auto& [id, record] : state().channel_map) {
        EXPECT_NE(record.server_id, std::optional<std::string>(sid)) << id;
    }
}

// Each call breaks more than one rule at once, and the message tells which check came first. The
// blank name is wrong in both calls, yet it is never the one reported.
TEST_F(ChannelsTest, AddChannelChecksLoginThenServerThenName) {
    start_app();
    const auto logged_out = error_of(add_channel({{"name", "  "}, {"kind", "text"}}));
    EXPECT_EQ(logged_out.message(), "kanal acma cozulemedi: once giris yapilmali");

    ASSERT_EQ(login().type, 17);
    // Cleared by hand, so the result does not depend on what the login selected.
    edit([](AppState& s) { s.selected_server_id.clear(); });
    server.requests().clear();
    const auto no_server = error_of(add_channel({{"name", "  "}, {"kind", "text"}}));
    EXPECT_EQ(no_server.message(), "kanal acma cozulemedi: once bir sunucu sec");
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(ChannelsTest, RenameAndDeleteNeedAServerAndABaseUrl) {
    login_with_quiet_server();
    const std::string id = held_channel("genel-2", 0);
    // Each case takes away one thing, while the id and the new name stay valid. Only the missing
    // part can then be the reason, and both commands must give the same reason behind their own
    // prefix.
    const struct {
        std::string name;
        std::function<void(AppState&)> arrange;
        std::string rename_message;
        std::string delete_message;
    } cases[] = {
        {"no server", [](AppState& s) { s.selected_server_id.clear(); },
         "kanal adi cozulemedi: once bir sunucu sec",
         "kanal silme cozulemedi: once bir sunucu sec"},
        {"no base URL", [](AppState& s) { s.base_url.clear(); },
         "kanal adi cozulemedi: sunucuya bagli degil",
         "kanal silme cozulemedi: sunucuya bagli degil"},
        {"no token", [](AppState& s) { s.access_token.clear(); },
         "kanal adi cozulemedi: once giris yapilmali",
         "kanal silme cozulemedi: once giris yapilmali"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole state is saved here and put back at the end of the round. Otherwise the
        // cleared server of the first case would still be missing in the next two and would hide
        // their messages.
        const AppState before = state();
        edit(c.arrange);
        EXPECT_EQ(error_of(envelope_of("kanal_adi", {{"kanalId", id}, {"ad", "yeni"}})).message(),
                  c.rename_message);
        EXPECT_EQ(error_of(envelope_of("kanal_sil", {{"kanalId", id}})).message(),
                  c.delete_message);
        edit([&](AppState& s) { s = before; });
    }
    // Covers all six calls: three cases with a rename and a delete each.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(state().channel_map.at(id).name, "genel-2");
}

// A case either stores a record or fails with a message, and an empty stored marks the failing
// kind. The records carry an empty server id, which the loop replaces with sid before comparing.
struct ReplyCase {
    std::string name;
    std::string reply;
    std::optional<ChannelRecord> stored;  // under the id "777"
    std::string message;                  // when it fails
};

TEST_F(ChannelsTest, TheCreateReplyNeedsATextIdAndFallsBackToWhatWasSent) {
    login_with_quiet_server();
    const std::vector<ReplyCase> cases = {
        {"no name or type", R"({"id":"777"})",
         ChannelRecord{.name = "sesli", .kind = "voice", .server_id = "", .position = 0}, ""},
        {"name and type of other types", R"({"id":"777","name":5,"type":null})",
         ChannelRecord{.name = "sesli", .kind = "voice", .server_id = "", .position = 0}, ""},
        {"the server's name and type", R"({"id":"777","name":"Sesli","type":"stage"})",
         ChannelRecord{.name = "Sesli", .kind = "stage", .server_id = "", .position = 0}, ""},
        {"numeric id", R"({"id":777,"name":"x"})", std::nullopt,
         "kanal acma cozulemedi: kanal yanitinda kimlik yok"},
        {"no id", R"({"name":"x"})", std::nullopt,
         "kanal acma cozulemedi: kanal yanitinda kimlik yok"},
        {"empty body", "", std::nullopt, "kanal acma cozulemedi: kanal yanitinda kimlik yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the id "777", so a record left from the round before could pass for this
        // one's. An empty map also brings the next position back to 0, which every expected record
        // has.
        edit([](AppState& s) { s.channel_map.edit().clear(); });
        const auto fault = server.faults().script({.method = "POST", .path = path("/channels")},
                                                  Fault::reply(200, c.reply), 1);

        // The blanks around the name matter for the first two cases: when the reply has no usable
        // name, the trimmed "sesli" that was sent is stored, not the argument as given.
        const auto reply = add_channel({{"name", " sesli "}, {"kind", "voice"}});

        // Removed before anything is asserted, so an answer that was not used up cannot serve the
        // next case.
        server.faults().remove(fault);
        const AppState s = state();
        if (c.stored) {
            ASSERT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
            ChannelRecord expected = *c.stored;
            expected.server_id = sid;
            ASSERT_TRUE(s.channel_map.contains("777"));
            // Compares whole records, so the fields the table leaves out, such as the category,
            // must be empty too.
            EXPECT_EQ(s.channel_map.at("777"), expected);
        } else {
            EXPECT_EQ(error_of(reply).message(), c.message);
            // The server answered 200 here, but without a text id there is no key to store the
            // channel under, so nothing is kept.
            EXPECT_TRUE(s.channel_map.empty());
        }
    }
}

// A record the server's event stored under the new id before the reply arrived is replaced,
// and the new channel goes after every channel of the server, itself included.
TEST_F(ChannelsTest, ARecordAlreadyHeldUnderTheNewIdIsReplaced) {
    login_with_quiet_server();
    held_channel("genel-2", 0);
    // Stands in for the event: same id, a different name, and position 1 behind "genel-2" at 0.
    edit([&](AppState& s) {
        s.channel_map.edit()["777"] =
            ChannelRecord{.name = "olaydan", .kind = "text", .server_id = sid, .position = 1};
    });
    server.faults().script({.method = "POST", .path = path("/channels")},
                           Fault::reply(200, R"({"id":"777","name":"yeni","type":"text"})"), 1);

    ASSERT_EQ(add_channel({{"name", "yeni"}, {"kind", "text"}}).type, 6);

    const AppState after = state();
    const ChannelRecord& record = after.channel_map.at("777");
    EXPECT_EQ(record.name, "yeni");
    // The highest position held is 1, that of the old "777" record, so the new one is 1 + 1 = 2.
    // Leaving the old record out of the count would give 1.
    EXPECT_EQ(record.position, 2);
}

// Deviation from the letter: the session's token goes to the session's own server only.
TEST_F(ChannelsTest, AddChannelRefusesABaseUrlOfAnotherOrigin) {
    login_with_quiet_server();
    // Only the host differs; scheme and port are those of the session's server. A check that
    // looked at the port alone would let this address through.
    const std::string other = "http://127.0.0.2:" + std::to_string(server.port());

    const auto error = error_of(
        envelope_of("add_channel", {{"baseUrl", other}, {"name", "sohbet"}, {"kind", "text"}}));

    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.message(),
              "kanal acma cozulemedi: oturumun sunucusu disinda bir adres: " + other);
    EXPECT_EQ(server.requests().size(), 0u);
    // Only the channel the server started with is there, so none was made.
    EXPECT_EQ(server.model().channels_of(ali, sid)->size(), 1u);
}

TEST_F(ChannelsTest, RenamingAChannelTheCoreDoesNotHoldChangesNothingLocally) {
    login_with_quiet_server();
    // The channel the server made by itself, which was never put into the core's state.
    const std::string genel = server.model().channels_of(ali, sid)->front().id;
    const AppState before = state();

    // The command does not require the channel to be known locally: the server accepts the rename
    // and the answer is success.
    ASSERT_EQ(envelope_of("kanal_adi", {{"kanalId", genel}, {"ad", "sohbet"}}).type, 6);

    EXPECT_EQ(server.model().channels_of(ali, sid)->front().name, "sohbet");
    // The whole map is compared, which also shows that the rename did not add an entry for the
    // unknown id.
    EXPECT_EQ(state().channel_map, before.channel_map);
}

// The voice channel at position 1 lies between the deleted text channel at 0 and the next text
// channel at 2. Going by position alone would pick the voice channel, so the expected choice shows
// that it is skipped.
TEST_F(ChannelsTest, DeletingTheActiveChannelSelectsTheNextOne) {
    login_with_quiet_server();
    const std::string first = held_channel("a-kanal", 0);
    const std::string voice = held_channel("ses", 1, "voice");
    const std::string second = held_channel("b-kanal", 2);
    // The channel is made active and given a read position first, so that the test can see the
    // delete clean up both along with the record.
    edit([&](AppState& s) {
        s.active_channel_id = first;
        s.read_states.edit(first) = shell::ReadPosition{.last_read_id = 1, .last_message_id = 2};
    });
    // Earlier pushes are in this count already, so only its growth after the command has a
    // meaning.
    const auto pushed_before = pushed_packets();

    const auto reply = envelope_of("kanal_sil", {{"kanalId", first}});

    ASSERT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
    EXPECT_EQ(server.requests().matching("DELETE", path("/channels/" + first)).size(), 1u);
    EXPECT_EQ(server.requests().matching("DELETE", path("/channels/" + first))[0].body(), "");
    const AppState s = state();
    EXPECT_FALSE(s.channel_map.contains(first));
    EXPECT_FALSE(s.read_states.contains(first));
    EXPECT_TRUE(s.channel_map.contains(voice));
    EXPECT_EQ(s.active_channel_id, second);
    // The snapshot pushed with the answer shows it.
    EXPECT_GT(pushed_packets(), pushed_before);
}

TEST_F(ChannelsTest, TheServersRefusalsChangeNothingLocally) {
    login_with_quiet_server();
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = "parola456", .handle = "veli", .username = "Veli"});
    const std::string other = server.model().create_server(veli, "Veli'nin");
    // A moderator is a member but may not manage channels, which makes the server refuse all three
    // commands.
    server.model().add_member(other, ali, "moderator");
    // Has to come before held_channel(), which adds the channel to whatever server sid names.
    sid = other;
    const std::string id = held_channel("genel-2", 0);
    edit([&](AppState& s) { s.selected_server_id = other; });
    // Taken once for all cases. None of them may change the channels, so the same copy serves for
    // every comparison.
    const AppState before = state();
    // The calls are wrapped in functions so that they run inside the loop, not while the table is
    // built. The unknown channel is refused with "forbidden" as well: the server looks at the
    // member's rights before it looks for the channel.
    const struct {
        std::string name;
        std::function<Envelope()> run;
        std::string code;
        std::string message;
    } cases[] = {
        {"create",
         [&] {
             return add_channel({{"name", "x"}, {"kind", "text"}});
         },
         "forbidden", "kanal acmak icin yonetici olmalisin"},
        {"rename",
         [&] {
             return envelope_of("kanal_adi", {{"kanalId", id}, {"ad", "x"}});
         },
         "forbidden", "bu islem icin yonetici olmalisin"},
        {"delete",
         [&] {
             return envelope_of("kanal_sil", {{"kanalId", id}});
         },
         "forbidden", "bu islem icin yonetici olmalisin"},
        {"delete unknown",
         [&] {
             return envelope_of("kanal_sil", {{"kanalId", "404"}});
         },
         "forbidden", "bu islem icin yonetici olmalisin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = error_of(c.run());
        EXPECT_EQ(error.code(), 5);
        EXPECT_EQ(error.servercode(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(state().channel_map, before.channel_map);
    }
    // As an admin the unknown channel is the server's to report.
    server.model().add_member(other, ali, "admin");
    const auto unknown = error_of(envelope_of("kanal_sil", {{"kanalId", "404"}}));
    EXPECT_EQ(unknown.servercode(), "not_found");
    EXPECT_EQ(unknown.message(), "kanal bulunamadi");
}

TEST_F(ChannelsTest, AnExpiredTokenIsRenewedOnceForEachCommand) {
    login_with_quiet_server();
    const std::string renamed = held_channel("genel-2", 0);
    // The delete has a channel of its own, so the final check of the renamed one does not depend
    // on the order of the cases.
    const std::string deleted = held_channel("genel-3", 1);
    const struct {
        std::string name;
        std::function<Envelope()> run;
        std::string method;
        std::string path;
    } cases[] = {
        {"add_channel",
         [&] {
             return add_channel({{"name", "yeni"}, {"kind", "text"}});
         },
         "POST", path("/channels")},
        {"kanal_adi",
         [&] {
             return envelope_of("kanal_adi", {{"kanalId", renamed}, {"ad", "ad"}});
         },
         "PATCH", path("/channels/" + renamed)},
        {"kanal_sil",
         [&] {
             return envelope_of("kanal_sil", {{"kanalId", deleted}});
         },
         "DELETE", path("/channels/" + deleted)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Done in every round, because the renewal in the round before left the core with a
        // working token.
        server.model().expire_access_tokens(ali);
        server.requests().clear();

        const auto reply = c.run();

        EXPECT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
        EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
        const auto attempts = server.requests().matching(c.method, c.path);
        // The first attempt is refused and the second is the repeat after the renewal.
        ASSERT_EQ(attempts.size(), 2u);
        // The repeat must carry the token the state now holds, which shows that the renewed one
        // was stored and not used for this request alone.
        EXPECT_EQ(attempts[1].bearer_token(), state().access_token);
        EXPECT_EQ(attempts[1].body(), attempts[0].body());
    }
    const AppState s = state();
    EXPECT_EQ(s.channel_map.at(renamed).name, "ad");
    EXPECT_FALSE(s.channel_map.contains(deleted));
}

TEST_F(ChannelsTest, ASecondUnauthorizedIsFinalAndNothingChanges) {
    login_with_quiet_server();
    const std::string id = held_channel("genel-2", 0);
    // Two refusals cover the first attempt and the repeat. The renewal between them succeeds, so
    // the error comes from the repeat.
    server.faults().script({.method = "DELETE", .path = path("/channels/" + id)},
                           Fault::unauthorized(), 2);

    const auto error = error_of(envelope_of("kanal_sil", {{"kanalId", id}}));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "unauthorized");
    // A second refusal must not start another renewal, or a server that keeps refusing would keep
    // the command going.
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    EXPECT_TRUE(state().channel_map.contains(id));
}

// A lock poisoned while the request was under way: add_channel cannot store what the server
// made and says so; kanal_sil was accepted by the server and answers success.
TEST_F(ChannelsTest, ALockPoisonedDuringTheRequest) {
    // The functions take the fixture because they run after login_with_quiet_server() has made a
    // new server, so paths and ids have to be read then. For each case arrange runs before start,
    // and the delete relies on this: it finds its channel as the last one of the server.
    const struct {
        std::string name;
        std::string method;
        std::function<std::string(ChannelsTest&)> arrange;  // the path to hold
        std::function<std::future<host::Answer>(ChannelsTest&)> start;
        int type;
        std::string message;
    } cases[] = {
        {"add_channel", "POST", [](ChannelsTest& t) { return t.path("/channels"); },
         [](ChannelsTest& t) {
             return t.start_call(
                 "add_channel",
                 {{"baseUrl", t.server.base_url()}, {"name", "yeni"}, {"kind", "text"}});
         },
         9, "kanal acma cozulemedi: state kilidi zehirlendi"},
        {"kanal_sil", "DELETE",
         [](ChannelsTest& t) { return t.path("/channels/" + t.held_channel("eski", 0)); },
         [](ChannelsTest& t) {
             const auto id = t.server.model().channels_of(t.ali, t.sid)->back().id;
             return t.start_call("kanal_sil", {{"kanalId", id}});
         },
         6, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The poisoned lock belongs to the core of the previous round, so that core is shut down
        // and a new one is started for the next case.
        if (app) {
            app->shutdown();
            app.reset();
        }
        login_with_quiet_server();
        const auto hold =
            server.faults().script({.method = c.method, .path = c.arrange(*this)}, Fault::hold());
        auto answer = c.start(*this);
        // Waits until the request has reached the server. By then the command is past its checks,
        // so the poisoned lock meets only the step that stores the result. Poisoned earlier, it
        // could end the command before any request.
        ASSERT_TRUE(server.faults().wait_held(1, 10s));
        app->state().poison();
        server.faults().release(hold);

        // Without a limit, a command that never answers would block the test in get().
        ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
        const host::Answer got = answer.get();
        const auto* raw = std::get_if<host::RawReply>(&got);
        ASSERT_NE(raw, nullptr);
        const auto packet = shell::decode_core_packet(raw->bytes);
        ASSERT_TRUE(packet.ok());
        EXPECT_EQ(packet->type, c.type);
        if (c.type == 9) {
            const auto error = error_of({packet->type, packet->payload});
            EXPECT_EQ(error.message(), c.message);
        }
        // The server made its change either way.
        const auto channels = server.model().channels_of(ali, sid);
        // A new server has one channel. Creating one makes 1 + 1 = 2; for the delete, arrange
        // added one and the command removed it again, so 1 + 1 - 1 = 1.
        EXPECT_EQ(channels->size(), c.name == "add_channel" ? 2u : 1u);
    }
}

// With the server watched, another admin's changes reach the core as the server's events.
TEST_F(ChannelsTest, AnotherAdminsChangesArriveAsEvents) {
    start_app();
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = "parola456", .handle = "veli", .username = "Veli"});
    // Made before the login, unlike the quiet server, so that the core subscribes to it and gets
    // its events.
    sid = server.model().create_server(ali, "Atolye");
    server.model().add_member(sid, veli, "admin");
    ASSERT_EQ(login().type, 17);
    // A change made before the subscription stands would not reach the core as an event, and the
    // waits below would run out.
    ASSERT_TRUE(eventually([&] { return subscribed(sid); }));
    const std::string token = server.model().issue_tokens(veli).access_token;
    // Sends as Veli straight from the test and past the core's commands, so what shows up in the
    // core's state has to come by event.
    const auto send = [&](server::Method method, const std::string& tail,
                          std::optional<boost::json::value> body) {
        return base::block_on(server::send_api_request(method, server.base_url() + path(tail),
                                                       token, std::move(body), "test"))
            .ok();
    };

    ASSERT_TRUE(
        send(server::Method::Post, "/channels",
             boost::json::value{{"name", "duyuru"}, {"type", "text"}, {"category_id", ""}}));
    std::string created;
    // The reply to the POST is reduced to success or failure, so the id is learned from the core's
    // own map by the channel's name. Waiting for it here also makes sure the record is held before
    // it is renamed and deleted.
    ASSERT_TRUE(eventually([&] {
        for (const auto& [id, record] : state().channel_map) {
            if (record.name == "duyuru") created = id;
        }
        return !created.empty();
    }));
    ASSERT_TRUE(send(server::Method::Patch, "/channels/" + created,
                     boost::json::value{{"name", "haberler"}}));
    EXPECT_TRUE(eventually([&] { return state().channel_map.at(created).name == "haberler"; }));
    ASSERT_TRUE(send(server::Method::Delete, "/channels/" + created, std::nullopt));
    EXPECT_TRUE(eventually([&] { return !state().channel_map.contains(created); }));
}

}  // namespace
}  // namespace pelmaris::commands
