// The server settings commands through the assembled core against the test chat server:
// renaming, the icon upload and removal applied from the server's reply, deleting with the
// typed name, the name and body rules with the order of the checks, the upload's own error
// texts, and one token renewal.
#include "core/commands/server_settings.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using shell::ServerEntry;
using testserver::Fault;

constexpr const char* kRefreshPath = "/api/v1/auth/refresh";
// The length has to be given because the literal holds a NUL as its ninth byte. Built from the
// pointer alone, the string would end after eight bytes and the upload tests would no longer cover
// binary content.
const std::string kIcon = std::string("\x89PNG\r\n\x1a\n\0\x01\xff", 11);
// The icon before each change. Tests tell it apart from a removed icon, which is nullopt, and from
// the hash the server makes for an upload.
const std::string kOldHash(64, 'a');

// Counts repeats of the text, not bytes: the two-byte "\xc4\x9f" taken 65 times gives 130 bytes
// but 65 characters, which lets the name tests separate the two ways of measuring.
std::string repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Each test works on the one server whose id is in sid. The helpers compare three views of it: the
// requests the test server recorded, its model, and the entry in the app's state.
class ServerSettingsTest : public CoreAppFixture {
  public:
    // Logs Ali in, then makes the server "Atolye" (Ali owner, with an icon) after the login so
    // the gateway sends none of its events, and selects it.
    void login_with_quiet_server() {
        start_app();
        // A failed ASSERT leaves only this helper, not the calling test, which would then go on
        // with an empty sid.
        ASSERT_EQ(login().type, 17);
        sid = server.model().create_server(ali, "Atolye");
        server.model().set_server_icon(sid, kOldHash);
        const std::string genel = server.model().channels_of(ali, sid)->front().id;
        // The app has not heard of the new server, so its list entry, channel and selection are
        // written by hand. Id, name and icon hash must agree with the model, since later checks
        // compare the two.
        edit([&](AppState& s) {
            s.my_servers.edit().push_back({sid, "Atolye", kOldHash});
            s.channel_map.edit()[genel] = shell::ChannelRecord{
                .name = "genel", .kind = "text", .server_id = sid, .position = 0};
            s.selected_server_id = sid;
            s.active_channel_id = genel;
        });
        // Drops the requests made by the login, so the tests can count from zero.
        server.requests().clear();
    }

    std::string path(const std::string& tail = "") const { return "/api/v1/servers/" + sid + tail; }

    // Looks the server up in the current state on each call. The result is nullopt once the server
    // has left the list, which is what the deletion tests wait to see.
    std::optional<ServerEntry> entry() {
        for (const auto& s : state().my_servers) {
            if (s.id == sid) return s;
        }
        return std::nullopt;
    }

    // Sends the bytes as a raw body and unpacks the raw reply into an Envelope. Where no packet
    // can be read, a default Envelope comes back, so the caller's check of the type or message
    // reports the failure.
    Envelope upload(std::string bytes) {
        auto pending = host::make_call("sunucu_simgesi_yukle", host::RawBody{std::move(bytes)});
        if (!app->dispatch_command(std::move(pending.call))) return {};
        // The bounded wait turns a command that never answers into a test failure instead of a
        // hanging run.
        if (pending.answer.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return {};
        }
        const auto answer = pending.answer.get();
        const auto* raw = std::get_if<host::RawReply>(&answer);
        if (!raw) return {};
        auto packet = shell::decode_core_packet(raw->bytes);
        if (!packet) return {};
        return {packet->type, packet->payload};
    }

    // Empty until login_with_quiet_server has run; path() and entry() mean nothing before that.
    std::string sid;
};

// Type 9 is the error packet. Any other reply gives an empty text, so a command that succeeds by
// mistake fails the comparison with the expected message.
std::string message_of(const Envelope& reply) {
    return reply.type == 9 ? CoreAppFixture::error_of(reply).message() : "";
}

TEST_F(ServerSettingsTest, RenameSendsTheTrimmedNameAndAppliesTheReply) {
    login_with_quiet_server();
    const std::string name = repeat("\xc4\x9f", 64);  // "ğ" x 64: 128 bytes

    // The blanks at both ends, including the wide U+3000, are to be cut, while the two spaces
    // inside the name must survive.
    const auto spaced = envelope_of("sunucu_adi_yaz", {{"name", " \t Yeni  ad\u3000"}});

    ASSERT_EQ(spaced.type, 6) << message_of(spaced);
    const auto sent = server.requests().matching("PATCH", path());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body(), R"({"name":"Yeni  ad"})");
    EXPECT_EQ(entry(), (ServerEntry{sid, "Yeni  ad", kOldHash}));
    EXPECT_EQ(server.model().server(sid)->name, "Yeni  ad");

    // This name has 64 characters in 128 bytes and is accepted, so the limit is on characters. The
    // 65-character case in the next test marks the other side of it.
    const auto longest = envelope_of("sunucu_adi_yaz", {{"name", name}});
    ASSERT_EQ(longest.type, 6) << message_of(longest);
    EXPECT_EQ(entry()->name, name);
}

// The guards for base URL and server come first, then the name, then the token guard.
TEST_F(ServerSettingsTest, NameRulesAndTheOrderOfTheChecks) {
    login_with_quiet_server();
    const AppState before = state();
    // The cases about order break two rules at once, and the message shows which check ran first.
    // An empty name without a token reports the name, but an empty name without a selected server
    // reports the server.
    const struct {
        std::string name;
        std::string value;
        std::function<void(AppState&)> arrange;
        std::string message;
    } cases[] = {
        {"empty", "", [](AppState&) {}, "sunucu adi 1-64 karakter olmali"},
        {"blanks", " \u00a0\t ", [](AppState&) {}, "sunucu adi 1-64 karakter olmali"},
        {"65 characters", repeat("\xc4\x9f", 65), [](AppState&) {},
         "sunucu adi 1-64 karakter olmali"},
        {"no token: name first", "", [](AppState& s) { s.access_token.clear(); },
         "sunucu adi 1-64 karakter olmali"},
        {"no token", "ad", [](AppState& s) { s.access_token.clear(); }, "once giris yapilmali"},
        {"no server: guard first", "", [](AppState& s) { s.selected_server_id.clear(); },
         "once bir sunucu sec"},
        {"no base URL: guard first", "", [](AppState& s) { s.base_url.clear(); },
         "sunucuya bagli degil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        edit(c.arrange);
        const auto error = error_of(envelope_of("sunucu_adi_yaz", {{"name", c.value}}));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), "sunucu adi cozulemedi: " + c.message);
        EXPECT_EQ(error.sourcetype(), 6u);
        // Puts the whole state back. Otherwise a field cleared by one case would still be missing
        // in the next and could decide its message.
        edit([&](AppState& s) { s = before; });
    }
    // Every refusal above is made locally, so no request may have reached the server.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(entry()->name, "Atolye");
}

TEST_F(ServerSettingsTest, EveryCommandNeedsABaseUrlAServerAndALogin) {
    login_with_quiet_server();
    const AppState before = state();
    const struct {
        std::string name;
        std::function<void(AppState&)> arrange;
        std::string text;
    } guards[] = {
        {"no base URL", [](AppState& s) { s.base_url.clear(); }, "sunucuya bagli degil"},
        {"no server", [](AppState& s) { s.selected_server_id.clear(); }, "once bir sunucu sec"},
        {"no token", [](AppState& s) { s.access_token.clear(); }, "once giris yapilmali"},
    };
    for (const auto& g : guards) {
        SCOPED_TRACE(g.name);
        edit(g.arrange);
        // The typed name is the right one, so nothing but the cleared field can be the reason for
        // the refusal.
        EXPECT_EQ(message_of(envelope_of("sunucu_sil", {{"onayAdi", "Atolye"}})),
                  "sunucu silme cozulemedi: " + g.text);
        EXPECT_EQ(message_of(envelope_of("sunucu_simgesi_kaldir", {})),
                  "simge kaldirma cozulemedi: " + g.text);
        EXPECT_EQ(message_of(upload(kIcon)), "simge yukleme cozulemedi: " + g.text);
        edit([&](AppState& s) { s = before; });
    }
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", kOldHash}));
}

TEST_F(ServerSettingsTest, TheIconUploadSendsTheRawBytesAndShowsTheNewIcon) {
    login_with_quiet_server();

    const auto reply = upload(kIcon);

    ASSERT_EQ(reply.type, 6) << message_of(reply);
    const auto sent = server.requests().matching("PUT", path("/icon"));
    ASSERT_EQ(sent.size(), 1u);
    // The bytes include a NUL and values above 0x7f, so equality shows that the body was neither
    // cut short nor re-encoded as text.
    EXPECT_EQ(sent[0].body(), kIcon);
    EXPECT_EQ(sent[0].header("Content-Type"),
              std::optional<std::string>("application/octet-stream"));
    // The expected hash is read from the server's model instead of being computed here. The check
    // against the old hash makes sure that the upload changed something.
    const std::string hash = server.model().server(sid)->icon_hash;
    EXPECT_NE(hash, kOldHash);
    EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", hash}));

    const auto removed = envelope_of("sunucu_simgesi_kaldir", {});
    ASSERT_EQ(removed.type, 6) << message_of(removed);
    EXPECT_EQ(server.requests().count("DELETE", path("/icon")), 1u);
    EXPECT_EQ(server.model().server(sid)->icon_hash, "");
    // The model marks a missing icon with an empty string, the app's entry with nullopt.
    EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", std::nullopt}));
}

// The body is checked before any guard: the same answers with nobody logged in.
TEST_F(ServerSettingsTest, TheUploadNeedsARawNonEmptyBody) {
    start_app();
    // The first pass runs logged out and logs in at its end, so the second pass repeats the same
    // checks with a session.
    for (int logged_in = 0; logged_in < 2; ++logged_in) {
        SCOPED_TRACE(logged_in ? "logged in" : "logged out");
        const auto json_args = error_of(envelope_of("sunucu_simgesi_yukle", {{"x", 1}}));
        EXPECT_EQ(json_args.code(), 1);
        EXPECT_EQ(json_args.message(), "simge yukleme cozulemedi: gorsel ham govdeyle gelmeli");
        EXPECT_EQ(message_of(upload("")), "simge yukleme cozulemedi: gorsel bos");
        if (!logged_in) ASSERT_EQ(login().type, 17);
        // With no server selected, the second pass would get the server guard's message if that
        // guard ran before the check of the body.
        edit([](AppState& s) { s.selected_server_id.clear(); });
        server.requests().clear();
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

// One scripted reply and its outcome. The run function takes the fixture as an argument, so the
// lambdas need no capture. The message is compared as a prefix, which leaves the parser's own
// detail after it open.
struct ReplyCase {
    std::string name;
    std::function<Envelope(ServerSettingsTest&)> run;
    std::string method;
    std::string tail;
    Fault fault;
    std::optional<ServerEntry> after;  // with the id filled in; none: the command fails
    std::string message;
};

// What the replies change is decided by the update rules: a reply without an icon removes the
// icon, one without an id (or an empty one) changes nothing; an empty upload reply is an error.
TEST_F(ServerSettingsTest, TheRepliesAreAppliedAsTheServersUpdate) {
    login_with_quiet_server();
    const auto rename = [](ServerSettingsTest& t) {
        return t.envelope_of("sunucu_adi_yaz", {{"name", "Yeni"}});
    };
    const auto remove = [](ServerSettingsTest& t) {
        return t.envelope_of("sunucu_simgesi_kaldir", {});
    };
    const auto put = [](ServerSettingsTest& t) { return t.upload(kIcon); };
    const std::string id_only = R"({"id":"{sid}","name":"Yeni"})";
    const std::vector<ReplyCase> cases = {
        {"rename without icon", rename, "PATCH", "", Fault::reply(200, id_only),
         ServerEntry{"", "Yeni", std::nullopt}, ""},
        {"rename without id", rename, "PATCH", "", Fault::reply(200, R"({"name":"Baska"})"),
         ServerEntry{"", "Atolye", kOldHash}, ""},
        {"removal with an empty body", remove, "DELETE", "/icon", Fault::reply(204, ""),
         ServerEntry{"", "Atolye", kOldHash}, ""},
        {"upload with an empty body", put, "PUT", "/icon", Fault::reply(200, ""), std::nullopt,
         "simge yukleme cozulemedi: simge yaniti cozulemedi: "},
        {"upload with text", put, "PUT", "/icon", Fault::reply(200, "ok", "text/plain"),
         std::nullopt, "simge yukleme cozulemedi: simge yaniti cozulemedi: "},
        {"upload cut off", put, "PUT", "/icon", Fault::cut_body(), std::nullopt,
         "simge yukleme cozulemedi: simge yaniti okunamadi: "},
        {"upload refused", put, "PUT", "/icon",
         Fault::error(403, "forbidden", "bu islem icin yonetici olmalisin"), std::nullopt,
         "bu islem icin yonetici olmalisin"},
    };
    // Taken by copy because the server's id is known only at run time and is filled into the reply
    // body and the expected entry.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have renamed the server or removed its icon, so each one starts
        // again from the same entry.
        edit([&](AppState& s) { s.my_servers = {{sid, "Atolye", kOldHash}}; });
        if (auto at = c.fault.response.body.find("{sid}"); at != std::string::npos) {
            c.fault.response.body.replace(at, 5, sid);
        }
        const auto fault =
            server.faults().script({.method = c.method, .path = path(c.tail)}, c.fault, 1);

        const auto reply = c.run(*this);

        // Removed after each run, so a reply that was not used up cannot answer the next case,
        // which may have the same method and path.
        server.faults().remove(fault);
        if (c.after) {
            ASSERT_EQ(reply.type, 6) << message_of(reply);
            c.after->id = sid;
            EXPECT_EQ(entry(), c.after);
        } else {
            // A result of 0 from rfind with start 0 means that the message begins with the
            // expected text.
            EXPECT_EQ(message_of(reply).rfind(c.message, 0), 0u) << message_of(reply);
            EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", kOldHash}));
        }
    }
}

// The upload reads its own reply: an unreachable server is its own local text, while the icon
// removal reports the unreachable error of every other request.
TEST_F(ServerSettingsTest, AnUnreachableServer) {
    login_with_quiet_server();
    const std::string gone = unreachable_base_url();
    // Only the address changes. Token and selected server stay, so both commands pass their guards
    // and fail on the connection.
    edit([&](AppState& s) { s.base_url = gone; });

    const auto uploaded = error_of(upload(kIcon));
    EXPECT_EQ(uploaded.code(), 1);
    EXPECT_EQ(uploaded.message().rfind("simge yukleme cozulemedi: simge yukleme basarisiz: ", 0),
              0u)
        << uploaded.message();

    const auto removed = error_of(envelope_of("sunucu_simgesi_kaldir", {}));
    EXPECT_EQ(removed.code(), 6);
    EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", kOldHash}));
}

TEST_F(ServerSettingsTest, DeletingSendsTheTypedNameAndRemovesTheServer) {
    login_with_quiet_server();
    const struct {
        std::string typed;
        std::string body;
    } refused[] = {
        {"   ", R"({"confirm_name":""})"},
        {" atolye ", R"({"confirm_name":"atolye"})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        server.requests().clear();
        const auto error = error_of(envelope_of("sunucu_sil", {{"onayAdi", c.typed}}));
        EXPECT_EQ(error.code(), 5);
        EXPECT_EQ(error.servercode(), "invalid_request");
        EXPECT_EQ(error.message(), "onay adi sunucu adiyla eslesmiyor");
        const auto sent = server.requests().matching("DELETE", path());
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body(), c.body);
        EXPECT_TRUE(entry().has_value());
    }

    // Counted before the command, so the later comparison shows that the deletion itself caused a
    // new push.
    const auto pushed_before = pushed_packets();
    const auto reply = envelope_of("sunucu_sil", {{"onayAdi", "\tAtolye "}});

    ASSERT_EQ(reply.type, 6) << message_of(reply);
    EXPECT_FALSE(server.model().server(sid).has_value());
    const AppState s = state();
    EXPECT_FALSE(entry().has_value());
    EXPECT_NE(s.selected_server_id, sid);
    for (const auto& [id, channel] : s.channel_map) {
        EXPECT_NE(channel.server_id, std::optional<std::string>(sid)) << id;
    }
    // The snapshot pushed with the answer no longer lists it.
    ASSERT_GT(pushed_packets(), pushed_before);
    auto last = shell::decode_core_packet(channel->packets().back());
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->payload.find("Atolye"), std::string::npos);
}

TEST_F(ServerSettingsTest, AnExpiredTokenIsRenewedOnceForEachCommand) {
    login_with_quiet_server();
    const struct {
        std::string name;
        std::function<Envelope()> run;
        std::string method;
        std::string tail;
    } cases[] = {
        {"sunucu_adi_yaz",
         [&] {
             return envelope_of("sunucu_adi_yaz", {{"name", "Yeni"}});
         },
         "PATCH", ""},
        {"sunucu_simgesi_yukle", [&] { return upload(kIcon); }, "PUT", "/icon"},
        {"sunucu_simgesi_kaldir", [&] { return envelope_of("sunucu_simgesi_kaldir", {}); },
         "DELETE", "/icon"},
        {"sunucu_sil",
         [&] {
             return envelope_of("sunucu_sil", {{"onayAdi", "Yeni"}});
         },
         "DELETE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tokens expire on the server only. The app still sends its old one, is refused,
        // renews it and repeats the request, which makes two attempts and one refresh.
        server.model().expire_access_tokens(ali);
        server.requests().clear();

        const auto reply = c.run();

        EXPECT_EQ(reply.type, 6) << message_of(reply);
        EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
        const auto attempts = server.requests().matching(c.method, path(c.tail));
        ASSERT_EQ(attempts.size(), 2u);
        EXPECT_EQ(attempts[1].bearer_token(), state().access_token);
        EXPECT_NE(attempts[1].bearer_token(), attempts[0].bearer_token());
        // The repeat must carry the full body again, which matters most for the raw bytes of the
        // upload.
        EXPECT_EQ(attempts[1].body(), attempts[0].body());
    }
    EXPECT_FALSE(entry().has_value());
}

TEST_F(ServerSettingsTest, ASecondUnauthorizedIsFinal) {
    login_with_quiet_server();
    // Scripted for two requests, so the first attempt and the repeat after the renewal are both
    // refused. A third attempt or a second refresh would show in the counts below.
    server.faults().script({.method = "PUT", .path = path("/icon")}, Fault::unauthorized(), 2);

    const auto error = error_of(upload(kIcon));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "unauthorized");
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    const auto attempts = server.requests().matching("PUT", path("/icon"));
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].body(), kIcon);
    EXPECT_EQ(entry(), (ServerEntry{sid, "Atolye", kOldHash}));
}

}  // namespace
}  // namespace pelmaris::commands
