// The Discord bridge through the assembled core against the test chat server: each command's
// request and answer, the link page handed to the desktop's launcher (or only logged), the
// profile copy applied at once, an import joined with its invite code, the token renewal and
// every failure text the interface can meet.
#include "core/commands/discord.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/shell/window_events.h"
#include "tests/core/commands/core_app_fixture.h"
#include "tests/core/shell/desktop_fakes.h"
#include "tests/testserver/crypto.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::DiscordAccount;
using testserver::DiscordChannel;
using testserver::DiscordGuild;
using testserver::Fault;
namespace json = boost::json;

// Read by the core to choose between opening the link page and only logging it. Just the exact
// text "0" suppresses the launch in these tests; unset, empty, "00" and "false" still open the
// page.
constexpr const char* kVariable = "PELMARIS_TARAYICI_ACMA";
// The same constants script faults and look up recorded requests. A recorded request keeps its
// query apart from its path, so kResult also matches a poll sent with "durum=..." behind it.
constexpr const char* kStatus = "/api/v1/discord/durum";
constexpr const char* kLink = "/api/v1/discord/baglanti";
constexpr const char* kResult = "/api/v1/discord/sonuc";
constexpr const char* kChannels = "/api/v1/discord/kanallar";
constexpr const char* kProfile = "/api/v1/discord/profil";
constexpr const char* kImport = "/api/v1/discord/sunucu";
constexpr const char* kRefresh = "/api/v1/auth/refresh";

// What Discord tells the bridge in these tests.
DiscordAccount discord_account() {
    // Each channel serves a different check: the bot may post in 71, may not post in 72, and 73 is
    // a voice channel. The channel list therefore shows 71 and 72, while an import counts 3
    // channels and 2 roles.
    DiscordGuild managed{.id = "7001",
                         .name = "Bataklik",
                         .icon = "discord-sunucu-simgesi",
                         .bot_present = true,
                         .channels = {{.id = "71", .name = "duyurular"},
                                      {.id = "72", .name = "sohbet", .bot_can_post = false},
                                      {.id = "73", .name = "Ses", .type = "voice"}},
                         .roles = {"Yonetici", "Uye"}};
    // The counterpart without the bot: polling gives it an address for adding the bot, and
    // importing it is refused.
    DiscordGuild without_bot{.id = "7002", .name = "Botsuz", .bot_present = false};
    // An empty banner means the account has none. Polling then answers a null banner, and copying
    // the profile leaves banner_hash unset even when the banner was asked for.
    return {.id = "9001",
            .name = "Discordcu",
            .avatar = "discord-avatar-baytlari",
            .banner = "",
            .guilds = {managed, without_bot}};
}

// Tests call log_in first, then arrange the server or the state, then send a command. Those that
// loop over cases end each round with app->shutdown(), because the next log_in starts another core
// while the test server and its model live on.
class DiscordTest : public CoreAppFixture {
  public:
    void SetUp() override {
        CoreAppFixture::SetUp();
        // The value is copied into a string before the variable is touched, since the pointer from
        // getenv may no longer be valid after a later setenv or unsetenv.
        if (const char* value = std::getenv(kVariable)) saved_variable = value;
        ::unsetenv(kVariable);
    }

    void TearDown() override {
        // The base teardown comes first, so the variable is put back only once the fixture has
        // finished with its own.
        CoreAppFixture::TearDown();
        // No saved value means the variable was not set at all, which differs from being set to an
        // empty text, so it is removed again rather than set to "".
        if (saved_variable) {
            ::setenv(kVariable, saved_variable->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
    }

    // Logged in, with the fake launcher attached as a host would attach its own. The variable
    // is set before the core's threads start.
    void log_in(std::optional<std::string> variable = std::nullopt) {
        if (variable) {
            ::setenv(kVariable, variable->c_str(), 1);
        } else {
            ::unsetenv(kVariable);
        }
        // The launcher belongs to the test object and outlives each core, so starts or a failure
        // flag left by an earlier round would otherwise be counted in the next one.
        launcher.started.clear();
        launcher.fail = false;
        // Faults are dropped before the login, or one still waiting from the previous round could
        // answer the login itself. For the same reason a test must script its faults after log_in.
        server.faults().clear();
        start_app();
        // A fatal failure here leaves only this helper, not the calling test, which goes on with
        // its next line.
        ASSERT_EQ(login().type, 17);
        // Only the launcher slot is filled; the other four desktop services stay null. Each new
        // core needs this again, as the attachment is made on that core's own desktop.
        app->desktop().attach({nullptr, nullptr, nullptr, nullptr, &launcher});
        // Cleared last, so that the requests of the login are not counted and a test can expect
        // exact numbers, or zero, for its own command.
        server.requests().clear();
    }

    // A linked attempt of ali's, as the interface holds it after polling.
    std::string linked_attempt() {
        // The attempt is made in the server's model directly. No request is recorded and no page
        // is opened, so the counts of the calling test start untouched.
        auto attempt = server.model().start_discord_link(ali);
        // EXPECT is used because this function returns a value; the ASSERT macros can only stand
        // in functions returning void.
        EXPECT_TRUE(attempt.ok());
        server.model().link_discord(attempt->durum, discord_account());
        return attempt->durum;
    }

    // A value answer that must be a JSON text holding compact JSON: the parsed JSON.
    json::value json_text_of(const std::string& name, json::object arguments) {
        const auto answer = value_of(name, std::move(arguments));
        const auto* value = std::get_if<json::value>(&answer);
        if (!value || !value->is_string()) {
            // The recorded failure matters as well as the null below: a test that expects JSON
            // null would otherwise pass when the command was in fact rejected.
            ADD_FAILURE() << name << " answered " << std::get<std::string>(answer);
            return nullptr;
        }
        const std::string text(value->as_string());
        json::value parsed = json::parse(text);
        // Serializing the parsed value writes no optional spaces, so the two texts agree only if
        // the command's text had none either. Key order is kept by the parser and is therefore no
        // cause of a difference.
        EXPECT_EQ(json::serialize(parsed), text) << "not compact";
        return parsed;
    }

    // The mirror of json_text_of, for commands that must fail. A successful answer is recorded as
    // a failure and gives "", which also fails a caller that merely asks for a non-empty text.
    std::string rejection_of(const std::string& name, json::object arguments) {
        const auto answer = value_of(name, std::move(arguments));
        if (const auto* text = std::get_if<std::string>(&answer)) return *text;
        ADD_FAILURE() << name << " answered " << json::serialize(std::get<json::value>(answer));
        return "";
    }

    // Counts by path prefix and ignores the method, so logins and token renewals under other paths
    // stay out. Zero shows that a command failed before it reached the bridge.
    std::size_t bridge_requests() {
        std::size_t count = 0;
        for (const auto& request : server.requests().all()) {
            if (request.path().starts_with("/api/v1/discord/")) ++count;
        }
        return count;
    }

    std::optional<std::string> saved_variable;
    // The core gets a pointer to this object, so a test reads what was started, or sets fail, here
    // directly while the core is running.
    shell::testing::FakeLauncher launcher;
};

// A value command's answer, as CoreAppFixture::value_of gives it.
using Answer = std::variant<json::value, std::string>;
// The alternative is chosen by index because a JSON string and a rejection can hold the same text.
// Variants compare their index first, so an answered "dc-1" never equals a rejected "dc-1".
Answer answered(json::value value) {
    return Answer(std::in_place_index<0>, std::move(value));
}
// Index 1 marks the text as a rejection, so a command that answers the same words as a JSON string
// does not pass.
Answer rejected(std::string text) {
    return Answer(std::in_place_index<1>, std::move(text));
}

// The keys are those the interface uses; the core sends them on as sunucu_id and duyuru_kanali.
// Without a second argument the channel is an explicit null, which is a valid way to choose none.
json::object import_arguments(const std::string& durum, json::value announce = nullptr) {
    return {{"durum", durum}, {"sunucuId", "7001"}, {"duyuruKanali", std::move(announce)}};
}

// --- the query filter

TEST(DiscordQueryToken, OnlyAsciiLettersDigitsUnderscoreAndHyphenStayInOrder) {
    // Characters are dropped, not decoded or replaced. In "a%2Fb&durum=x?y#z" the percent sign
    // goes but 2F stays, giving "a2Fbdurumxyz". Both bytes of a two-byte letter are dropped, and a
    // text with nothing allowed in it becomes empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dc-0a1B_z9", "dc-0a1B_z9"},
        {"ab c/d+e", "abcde"},
        {"\xc3\xa7"
         "ek\xc4\xb1l",
         "ekl"},  // c-cedilla and dotless i are not ASCII letters
        {"a%2Fb&durum=x?y#z", "a2Fbdurumxyz"},
        {" \t\n", ""},
        {"", ""},
    };
    for (const auto& [given, kept] : cases) {
        EXPECT_EQ(sanitize_query_token(given), kept) << given;
    }
}

TEST(DiscordRequest, TheUrlIsTheBaseUrlAndThePathAsTheyStand) {
    // The base URL ends with a slash and the path begins with one, and both survive as "//api".
    // The builder does no joining of its own, so the result depends on how the base URL was
    // stored.
    const auto request = build_discord_request(
        "http://127.0.0.1:9/", DiscordRequest{server::Method::Post, "/api/v1/discord/profil",
                                              json::value(json::object{{"durum", "x"}})});
    EXPECT_EQ(request.url, "http://127.0.0.1:9//api/v1/discord/profil");
    EXPECT_EQ(request.method, server::Method::Post);
    // This label is what opens the texts for failed requests, as in "discord aktarimi basarisiz
    // (500 ...)", so changing it changes messages the interface shows.
    EXPECT_EQ(request.label, "discord aktarimi");
    EXPECT_EQ(request.body, json::value(json::object{{"durum", "x"}}));
}

// --- discord_durum

TEST_F(DiscordTest, TheBridgeIsOpenOnlyWhenTheReplySaysTrueAsABoolean) {
    // The arrange step takes the test itself, because the server is reached through the fixture
    // and each case changes it in its own way.
    struct Case {
        std::string name;
        std::function<void(DiscordTest&)> arrange;
        bool open;
    };
    // Everything but a boolean true under "acik" counts as closed: a missing key, the text "true",
    // an empty body and an array. None of them is an error, so a strange reply closes the bridge
    // instead of rejecting the command.
    const std::vector<Case> cases = {
        {"open", [](DiscordTest&) {}, true},
        {"closed", [](DiscordTest& t) { t.server.model().set_discord_open(false); }, false},
        {"no acik",
         [](DiscordTest& t) {
             t.server.faults().script({"GET", kStatus}, Fault::reply(200, "{}"));
         },
         false},
        {"acik as text",
         [](DiscordTest& t) {
             t.server.faults().script({"GET", kStatus}, Fault::reply(200, R"({"acik":"true"})"));
         },
         false},
        {"empty body",
         [](DiscordTest& t) {
             t.server.faults().script({"GET", kStatus}, Fault::reply(200, ""));
         },
         false},
        {"an array",
         [](DiscordTest& t) {
             t.server.faults().script({"GET", kStatus}, Fault::reply(200, "[true]"));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The model outlives a round, so the "closed" case would leave the bridge shut for the
        // cases after it. Opening it comes before arrange, which may close it again.
        server.model().set_discord_open(true);
        log_in();
        c.arrange(*this);

        EXPECT_EQ(value_of("discord_durum", {}), (answered(json::value(c.open))));
        // Fatal, because the next line takes the first match by index.
        ASSERT_EQ(server.requests().count("GET", kStatus), 1u);
        EXPECT_EQ(server.requests().matching("GET", kStatus)[0].bearer_token(),
                  state().access_token);
        app->shutdown();
    }
}

// --- discord_baglan

TEST_F(DiscordTest, LinkingOpensTheServersPageAndAnswersTheToken) {
    log_in();

    const auto answer = value_of("discord_baglan", {});

    const auto sent = server.requests().matching("POST", kLink);
    ASSERT_EQ(sent.size(), 1u);
    // Starting a link sends no arguments, and the body is empty rather than an empty JSON object.
    EXPECT_EQ(sent[0].body(), "");
    const auto* token = std::get_if<json::value>(&answer);
    ASSERT_TRUE(token && token->is_string());
    // Looking the token up in the server's model proves it is the one the server issued to ali,
    // and supplies the address the launcher must have been given.
    const auto attempt = server.model().discord_attempt(ali, std::string(token->as_string()));
    ASSERT_TRUE(attempt.ok());
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, "xdg-open");
    // The whole address is one argument of its own, so characters such as "&" in its query are not
    // split or interpreted by a shell.
    EXPECT_EQ(launcher.started[0].second, std::vector<std::string>{attempt->url});
}

TEST_F(DiscordTest, LinkPageRepliesTheCoreCannotUse) {
    // The outcome has two readings: with answered set it is the token in a JSON string, otherwise
    // it is the rejection text. Opened lists the addresses the launcher must have received.
    struct Case {
        std::string name;
        std::string reply;
        std::string outcome;  // the token answered, or the rejection
        bool answered;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases = {
        {"no url", R"({"durum":"dc-1"})", "discord adresi gelmedi", false, {}},
        {"url not a text", R"({"url":5,"durum":"dc-1"})", "discord adresi gelmedi", false, {}},
        {"empty body", "", "discord adresi gelmedi", false, {}},
        {"another host",
         R"({"url":"https://evil.example/","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"look-alike host",
         R"({"url":"https://discord.com.evil.example/x","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"prefix without its slash",
         R"({"url":"https://discord.com","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"upper-case host",
         R"({"url":"https://DISCORD.com/oauth2","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"www host",
         R"({"url":"https://www.discord.com/oauth2","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"plain http",
         R"({"url":"http://discord.com/oauth2","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"not a well-formed address",
         R"({"url":"https://discord.com/a b","durum":"dc-1"})",
         "yalniz discord adresleri acilabilir",
         false,
         {}},
        {"exactly the first prefix",
         R"({"url":"https://discord.com/","durum":"dc-1"})",
         "dc-1",
         true,
         {"https://discord.com/"}},
        {"the older host",
         R"({"url":"https://discordapp.com/oauth2?x=1","durum":"dc-2"})",
         "dc-2",
         true,
         {"https://discordapp.com/oauth2?x=1"}},
        {"no token",
         R"({"url":"https://discord.com/oauth2"})",
         "",
         true,
         {"https://discord.com/oauth2"}},
        {"token not a text",
         R"({"url":"https://discord.com/oauth2","durum":7})",
         "",
         true,
         {"https://discord.com/oauth2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        server.faults().script({"POST", kLink}, Fault::reply(200, c.reply));

        const auto answer = value_of("discord_baglan", {});

        if (c.answered) {
            EXPECT_EQ(answer, (answered(json::value(c.outcome))));
        } else {
            EXPECT_EQ(answer, (rejected(c.outcome)));
        }
        // Collecting the starts first lets one comparison cover both outcomes: an empty list for a
        // refused address and exactly one entry for an accepted one.
        std::vector<std::string> opened;
        for (const auto& [program, arguments] : launcher.started) {
            EXPECT_EQ(program, "xdg-open");
            ASSERT_EQ(arguments.size(), 1u);
            opened.push_back(arguments[0]);
        }
        EXPECT_EQ(opened, c.opened);
        app->shutdown();
    }
}

TEST_F(DiscordTest, ABrowserThatCannotStartKeepsTheTokenBack) {
    log_in();
    // The server has already created an attempt when the launcher fails, yet the caller gets only
    // the launcher's error, so the interface has no token to start polling with.
    launcher.fail = true;
    EXPECT_EQ(rejection_of("discord_baglan", {}), "tarayici acilamadi: No such file or directory");
    // Attaching an empty set takes the launcher away from the running core. This is a different
    // failure with its own text, not a launcher that tried and failed.
    app->desktop().attach({});
    EXPECT_EQ(rejection_of("discord_baglan", {}), "tarayici acilamadi: program baslatici yok");
}

TEST_F(DiscordTest, WithTheVariableZeroThePageIsOnlyLogged) {
    log_in("0");

    ::testing::internal::CaptureStderr();
    // Only the command runs between starting and ending the capture, so the login's output cannot
    // get in. The comparison below is with the entire captured text and would fail on one extra
    // line.
    const auto answer = value_of("discord_baglan", {});
    const std::string logged = ::testing::internal::GetCapturedStderr();

    const auto* token = std::get_if<json::value>(&answer);
    ASSERT_TRUE(token && token->is_string());
    const auto attempt = server.model().discord_attempt(ali, std::string(token->as_string()));
    ASSERT_TRUE(attempt.ok());
    // The logged address is the attempt's own, so the link can still be followed by hand, and the
    // token is answered just as if the page had been opened.
    EXPECT_EQ(logged, "[core] tarayici (test, acilmadi): " + attempt->url + "\n");
    EXPECT_TRUE(launcher.started.empty());
}

TEST_F(DiscordTest, AnyOtherValueOfTheVariableOpensThePage) {
    // The empty text is set as a real value here, unlike the default of log_in, which removes the
    // variable. "00" shows that the value is compared as text and not as a number.
    for (const std::string value : {"1", "false", "", "00"}) {
        SCOPED_TRACE(value);
        log_in(value);
        const auto answer = value_of("discord_baglan", {});
        ASSERT_TRUE(std::holds_alternative<json::value>(answer));
        EXPECT_EQ(launcher.started.size(), 1u);
        app->shutdown();
    }
}

// --- discord_sayfasi_ac (the shell's desktop command, with the same opener)

TEST_F(DiscordTest, OpeningAPageChecksTheAddressFirst) {
    log_in();
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://discord.com/", true},
        {"https://discord.com/oauth2/authorize?client_id=1&scope=bot&guild_id=7001", true},
        {"https://discordapp.com/", true},
        {"https://discord.com", false},
        {"https://discordapp.com", false},
        {"https://Discord.com/", false},
        {"https://www.discordapp.com/", false},
        {"https://discord.com:444/", false},
        {"https://discord.com@evil.example/", false},
        {"https://discord.com/\n", false},
        {"javascript:alert(1)//https://discord.com/", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        SCOPED_TRACE(url);
        // One login serves the whole loop, so the starts of the previous address are removed by
        // hand here.
        launcher.started.clear();
        const auto answer = value_of("discord_sayfasi_ac", {{"url", url}});
        if (allowed) {
            EXPECT_EQ(answer, (answered(json::value(nullptr))));
            ASSERT_EQ(launcher.started.size(), 1u);
            EXPECT_EQ(launcher.started[0].second, std::vector<std::string>{url});
        } else {
            EXPECT_EQ(answer, (rejected("yalniz discord adresleri acilabilir")));
            EXPECT_TRUE(launcher.started.empty());
        }
    }
    // Checked once after the loop: neither accepted nor refused addresses cause a request to the
    // bridge, since the command works on the given address alone.
    EXPECT_EQ(bridge_requests(), 0u);
}

// --- discord_sonuc

TEST_F(DiscordTest, PollingFollowsTheAttemptUntilItIsReady) {
    log_in();
    const auto started = server.model().start_discord_link(ali);
    ASSERT_TRUE(started.ok());
    const std::string durum = started->durum;

    // The comparison is with the whole object, so a waiting attempt must carry no profile, guild
    // or error keys yet.
    EXPECT_EQ(json_text_of("discord_sonuc", {{"durum", durum}}), json::parse(R"({"hazir":false})"));

    server.model().link_discord(durum, discord_account());
    const auto ready = json_text_of("discord_sonuc", {{"durum", durum}});
    EXPECT_EQ(ready.at("hazir"), json::value(true));
    EXPECT_EQ(ready.at("profil").at("ad"), json::value("Discordcu"));
    EXPECT_TRUE(ready.at("profil").at("avatar").is_string());
    // The test account has no banner, and the reply says so with an explicit null instead of
    // leaving the key out.
    EXPECT_TRUE(ready.at("profil").at("banner").is_null());
    const auto& guilds = ready.at("sunucular").as_array();
    ASSERT_EQ(guilds.size(), 2u);
    EXPECT_EQ(guilds[0].at("id"), json::value("7001"));
    EXPECT_EQ(guilds[0].at("bot_var"), json::value(true));
    EXPECT_EQ(guilds[1].at("bot_var"), json::value(false));
    // The address for adding the bot begins with a prefix that discord_sayfasi_ac accepts, so the
    // interface can hand it to that command.
    EXPECT_TRUE(guilds[1].at("bot_ekle").as_string().starts_with("https://discord.com/"));

    const auto sent = server.requests().matching("GET", kResult);
    // Each poll makes its own request; the core does not answer the second one from the first
    // reply.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].request.query, "durum=" + durum);
}

TEST_F(DiscordTest, ADeclinedLinkIsReportedAsTheServerSaysIt) {
    log_in();
    server.model().add_discord_attempt(ali, "dc-iptal");
    // A declined link is still a successful answer of the command, with "hazir" true and the
    // reason under "hata". Whoever polls has to look at both keys before expecting a profile.
    server.model().fail_discord_link("dc-iptal", "iptal");
    EXPECT_EQ(json_text_of("discord_sonuc", {{"durum", "dc-iptal"}}),
              json::parse(R"({"hazir":true,"hata":"iptal"})"));
}

TEST_F(DiscordTest, AnEmptyReplyIsPassedOnAsNull) {
    log_in();
    // An empty body with status 200 becomes the JSON text "null", so the interface can still parse
    // what it receives.
    server.faults().script({"GET", kResult}, Fault::reply(200, ""));
    EXPECT_EQ(json_text_of("discord_sonuc", {{"durum", "dc-1"}}), json::value(nullptr));
}

TEST_F(DiscordTest, QueryTokensAreFilteredAndBodyTokensSentUnchanged) {
    log_in();
    // This token holds a space, a slash, a plus, a two-byte letter, "&" and "=". Unfiltered in a
    // query, its end would read as a second parameter x=1; filtered, it is "abcd-_9x1".
    const std::string given = "ab c/d+\xc3\xa7-_9&x=1";
    const std::string filtered = "abcd-_9x1";
    // The attempt is registered under the filtered form, so the two GET commands find it. The two
    // POST commands send the token as given, which names no attempt here; their answers are
    // ignored and only their bodies are checked.
    server.model().add_discord_attempt(ali, filtered);
    server.model().link_discord(filtered, discord_account());

    EXPECT_EQ(json_text_of("discord_sonuc", {{"durum", given}}).at("hazir"), json::value(true));
    EXPECT_EQ(json_text_of("discord_kanallari", {{"durum", given}, {"sunucuId", "70 01/"}}),
              json::parse(R"([{"id":"71","ad":"duyurular"},{"id":"72","ad":"sohbet"}])"));
    (void)value_of("discord_sunucu",
                   {{"durum", given}, {"sunucuId", "70 01"}, {"duyuruKanali", "70 01"}});
    (void)value_of("discord_profil",
                   {{"durum", given}, {"avatar", false}, {"banner", true}, {"ad", false}});

    EXPECT_EQ(server.requests().matching("GET", kResult).at(0).request.query, "durum=" + filtered);
    EXPECT_EQ(server.requests().matching("GET", kChannels).at(0).request.query,
              "durum=" + filtered + "&sunucu_id=7001");
    // Comparing parsed values leaves the order of the keys open, whereas the profile body below is
    // compared as text and so also fixes order and spacing.
    EXPECT_EQ(
        json::parse(server.requests().matching("POST", kImport).at(0).body()),
        json::parse(R"({"durum":")" + given + R"(","sunucu_id":"70 01","duyuru_kanali":"70 01"})"));
    EXPECT_EQ(server.requests().matching("POST", kProfile).at(0).body(),
              R"({"durum":")" + given + R"(","avatar":false,"banner":true,"ad":false})");
}

// --- discord_kanallari

TEST_F(DiscordTest, ChannelsOfAGuildAreItsTextChannels) {
    log_in();
    const std::string durum = linked_attempt();
    // The voice channel 73 is left out, but 72 is listed although the bot cannot post there. That
    // only shows when an import names it for the announcement.
    EXPECT_EQ(json_text_of("discord_kanallari", {{"durum", durum}, {"sunucuId", "7001"}}),
              json::parse(R"([{"id":"71","ad":"duyurular"},{"id":"72","ad":"sohbet"}])"));
    EXPECT_EQ(rejection_of("discord_kanallari", {{"durum", durum}, {"sunucuId", "7999"}}),
              "discord sunucusu bulunamadi");
}

// --- discord_profil

TEST_F(DiscordTest, TheCopiedProfileIsAppliedAtOnce) {
    log_in();
    const std::string durum = linked_attempt();
    // Taken after the attempt was set up, so that any increase belongs to the command.
    const auto pushes = pushed_packets();

    const auto answer = value_of(
        "discord_profil", {{"durum", durum}, {"avatar", true}, {"banner", true}, {"ad", true}});

    EXPECT_EQ(answer, (answered(json::value(nullptr))));
    const std::string avatar = testserver::sha256_hex(discord_account().avatar);
    // Before any event of the server: the answer comes after the profile was stored.
    const AppState s = state();
    ASSERT_TRUE(s.my_profile.has_value());
    EXPECT_EQ(s.my_profile->username, "Discordcu");
    EXPECT_EQ(s.my_profile->avatar_hash, avatar);
    EXPECT_FALSE(s.my_profile->banner_hash.has_value());  // Discord has none: nothing copied
    EXPECT_EQ(s.avatar_hashes.at(ali), avatar);
    // Only an increase is asked for, not an exact number, in contrast to the replies without a
    // profile below, where exactly one push is expected.
    EXPECT_GT(pushed_packets(), pushes);
    // The name has changed in the server's account too, so the state is not merely showing a local
    // copy.
    EXPECT_EQ(server.model().account(ali)->username, "Discordcu");
    EXPECT_EQ(server.requests().matching("POST", kProfile).at(0).body(),
              R"({"durum":")" + durum + R"(","avatar":true,"banner":true,"ad":true})");
}

TEST_F(DiscordTest, AReplyThatIsNoProfileStillSucceedsAndPushes) {
    // These replies are an empty body, an object without profile fields, one whose id is a number,
    // and an array. The copy counts as done in each case, but nothing unusable gets into the
    // state.
    for (const std::string reply : {"", R"({"ok":true})", R"({"id":5,"username":"x"})", "[]"}) {
        SCOPED_TRACE(reply);
        log_in();
        // The scripted reply takes the server's place, so "dc-1" need not exist as an attempt.
        server.faults().script({"POST", kProfile}, Fault::reply(200, reply));
        const auto before = state().my_profile;
        const auto pushes = pushed_packets();

        EXPECT_EQ(value_of("discord_profil",
                           {{"durum", "dc-1"}, {"avatar", true}, {"banner", false}, {"ad", true}}),
                  (answered(json::value(nullptr))));

        EXPECT_EQ(state().my_profile, before);
        // The state is pushed exactly once even though the profile in it did not change.
        EXPECT_EQ(pushed_packets(), pushes + 1);
        app->shutdown();
    }
}

// --- discord_sunucu

TEST_F(DiscordTest, AnImportedServerIsJoinedWithItsInviteCode) {
    log_in();
    const std::string durum = linked_attempt();

    // Channel 71 is one the bot may post in, which is why the announcement is reported as sent
    // below.
    const auto made = json_text_of("discord_sunucu", import_arguments(durum, json::value("71")));

    EXPECT_EQ(made.at("kanal_sayisi"), json::value(3));
    EXPECT_EQ(made.at("rol_sayisi"), json::value(2));
    EXPECT_EQ(made.at("duyuru"), json::value("gonderildi"));
    ASSERT_TRUE(made.at("davet").is_string());

    // The invite goes through the ordinary join command, which proves that "davet" is a code the
    // server accepts and not just some text.
    const Envelope joined = envelope_of(
        "join_invite", {{"baseUrl", server.base_url()}, {"code", made.at("davet").as_string()}});
    EXPECT_EQ(joined.type, 6);
    const AppState s = state();
    // The server is found by name because its id is not among the values read from the import's
    // answer.
    const auto entry = std::find_if(s.my_servers.begin(), s.my_servers.end(),
                                    [](const auto& e) { return e.name == "Bataklik"; });
    ASSERT_NE(entry, s.my_servers.end());
    EXPECT_EQ(entry->icon_hash, testserver::sha256_hex(discord_account().guilds[0].icon));
    std::vector<std::string> names;
    for (const auto& [id, channel] : s.channel_map) {
        if (channel.server_id == entry->id) names.push_back(channel.name);
    }
    // Sorting makes the result independent of the map's order. The comparison is by byte, so the
    // capital of "Ses" puts it before the lower-case names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ses", "duyurular", "sohbet"}));
    std::vector<std::string> roles;
    for (const auto& role : s.server_roles) roles.push_back(role.name);
    // The roles are not sorted, so they must arrive in the order in which the guild lists them.
    EXPECT_EQ(roles, (std::vector<std::string>{"Yonetici", "Uye"}));
}

TEST_F(DiscordTest, TheAnnouncementChannelIsSentEmptyWhenNoneIsChosen) {
    // An explicit null and a missing key need separate cases, so absent_key removes the key after
    // the arguments were built. An empty duyuru means the reply must not have that key.
    struct Case {
        std::string name;
        json::value announce;
        bool absent_key;
        std::string sent;
        std::optional<std::string> duyuru;
    };
    // The last two cases show that a failed announcement does not fail the import. Channel 72
    // exists but the bot cannot post there, giving "izin_yok"; 99 is not in the guild, giving
    // "kanal_yok".
    const std::vector<Case> cases = {
        {"null", nullptr, false, "", std::nullopt},
        {"absent", nullptr, true, "", std::nullopt},
        {"no rights there", "72", false, "72", "izin_yok"},
        {"not a channel of the guild", "99", false, "99", "kanal_yok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        const std::string durum = linked_attempt();
        json::object arguments = import_arguments(durum, c.announce);
        if (c.absent_key) arguments.erase("duyuruKanali");

        const auto made = json_text_of("discord_sunucu", std::move(arguments));

        const auto sent = server.requests().matching("POST", kImport);
        ASSERT_EQ(sent.size(), 1u);
        // The key is sent even when no channel was chosen, with "" as its value and never null.
        EXPECT_EQ(sent[0].body(), R"({"durum":")" + durum +
                                      R"(","sunucu_id":"7001","duyuru_kanali":")" + c.sent +
                                      R"("})");
        if (c.duyuru) {
            EXPECT_EQ(made.at("duyuru"), json::value(*c.duyuru));
        } else {
            EXPECT_FALSE(made.as_object().contains("duyuru"));
        }
        app->shutdown();
    }
}

// --- failures

TEST_F(DiscordTest, ServerRefusalsReachTheInterfaceAsTheirMessage) {
    struct Case {
        std::string name;
        std::function<json::object(DiscordTest&)> arrange;  // the arguments
        std::string command;
        std::string text;
    };
    // This token is registered nowhere, whereas the next helper registers one for ali that stays
    // unlinked. The server answers these two states with different texts.
    const auto unknown = [](DiscordTest&) { return json::object{{"durum", "dc-yok"}}; };
    const auto waiting = [](DiscordTest& t) {
        t.server.model().add_discord_attempt(t.ali, "dc-bekliyor");
        return import_arguments("dc-bekliyor");
    };
    // A token of another user gets the same text as an unknown one, so the two cannot be told
    // apart from the answer.
    const std::vector<Case> cases = {
        {"unknown token", unknown, "discord_sonuc", "baglanti bulunamadi"},
        {"another user's token",
         [](DiscordTest& t) {
             const auto veli = t.server.model().add_account(
                 {.email = "veli@ornek.com", .password = kPassword, .handle = "veli"});
             t.server.model().add_discord_attempt(veli, "dc-veli");
             return json::object{{"durum", "dc-veli"}};
         },
         "discord_sonuc", "baglanti bulunamadi"},
        {"not linked yet", waiting, "discord_sunucu", "discord baglantisi hazir degil"},
        {"bot missing",
         [](DiscordTest& t) {
             auto arguments = import_arguments(t.linked_attempt());
             arguments["sunucuId"] = "7002";
             return arguments;
         },
         "discord_sunucu", "bot bu sunucuda degil"},
        {"bridge closed",
         [](DiscordTest& t) {
             t.server.model().set_discord_open(false);
             return json::object{};
         },
         "discord_baglan", "discord koprusu kapali"},
        {"declined link has no profile",
         [](DiscordTest& t) {
             t.server.model().add_discord_attempt(t.ali, "dc-ret");
             t.server.model().fail_discord_link("dc-ret", "iptal");
             return json::object{
                 {"durum", "dc-ret"}, {"avatar", true}, {"banner", true}, {"ad", true}};
         },
         "discord_profil", "discord baglantisi hazir degil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed because the "bridge closed" case leaves the bridge shut in the model, and the
        // case after it relies on an open one.
        server.model().set_discord_open(true);
        log_in();
        auto arguments = c.arrange(*this);
        // Read after arrange and before the command, so the comparison below covers only what the
        // refused command did.
        const auto profile = state().my_profile;

        EXPECT_EQ(rejection_of(c.command, std::move(arguments)), c.text);
        EXPECT_EQ(state().my_profile, profile);
        EXPECT_TRUE(launcher.started.empty());
        app->shutdown();
    }
}

TEST_F(DiscordTest, LocalAndTransportFailuresHaveTheirTexts) {
    // The number of requests tells local failures, which must send nothing to the bridge, from
    // those that arise after a request went out.
    struct Case {
        std::string name;
        std::function<void(DiscordTest&)> arrange;
        std::string text;  // a prefix when `prefix`
        bool prefix;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"not connected", [](DiscordTest& t) { t.edit([](AppState& s) { s.base_url.clear(); }); },
         "sunucuya bagli degil", false, 0},
        {"not logged in",
         [](DiscordTest& t) { t.edit([](AppState& s) { s.access_token.clear(); }); },
         "once giris yapilmali", false, 0},
        {"base URL comes first",
         [](DiscordTest& t) {
             // With both values missing, the text about the connection must win, which fixes the
             // order of the two checks.
             t.edit([](AppState& s) {
                 s.base_url.clear();
                 s.access_token.clear();
             });
         },
         "sunucuya bagli degil", false, 0},
        {"unreachable",
         [](DiscordTest& t) {
             // The count stays 0 here because it covers only what the test server received, and
             // this request goes to another address.
             const std::string gone = unreachable_base_url();
             t.edit([&](AppState& s) { s.base_url = gone; });
         },
         "sunucuya ulasilamadi", false, 0},
        {"error without a code",
         [](DiscordTest& t) {
             // The empty method with "*" applies to whichever command is under test, so one
             // arrangement serves GET and POST on different paths. A body without a server message
             // is quoted after the label and the status.
             t.server.faults().script({"", "*"}, Fault::reply(500, "patladi", "text/plain"));
         },
         "discord aktarimi basarisiz (500 Internal Server Error): patladi", false, 1},
        {"server message only",
         [](DiscordTest& t) {
             t.server.faults().script({"", "*"}, Fault::error(403, "forbidden", "yasak"));
         },
         "yasak", false, 1},
        {"connection dropped",
         [](DiscordTest& t) {
             // Only the beginning of the text is fixed for this case and the next, since what
             // follows describes the particular error.
             t.server.faults().script({"", "*"}, Fault::drop());
         },
         "discord aktarimi istegi basarisiz: ", true, 1},
        {"reply that is not JSON",
         [](DiscordTest& t) {
             t.server.faults().script({"", "*"}, Fault::reply(200, "tamam", "text/plain"));
         },
         "discord aktarimi yaniti cozulemedi: ", true, 1},
    };
    // Each command runs against each failure, 6 by 8, so 48 fresh logins. A new bridge command
    // belongs in this table to be held to the same texts.
    const std::vector<std::pair<std::string, json::object>> commands = {
        {"discord_durum", {}},
        {"discord_baglan", {}},
        {"discord_sonuc", {{"durum", "dc-1"}}},
        {"discord_kanallari", {{"durum", "dc-1"}, {"sunucuId", "7001"}}},
        {"discord_profil", {{"durum", "dc-1"}, {"avatar", true}, {"banner", true}, {"ad", true}}},
        {"discord_sunucu", import_arguments("dc-1")},
    };
    for (const auto& c : cases) {
        for (const auto& [command, arguments] : commands) {
            SCOPED_TRACE(c.name + " / " + command);
            log_in();
            c.arrange(*this);
            const auto profile = state().my_profile;

            const std::string text = rejection_of(command, arguments);

            if (c.prefix) {
                EXPECT_TRUE(text.starts_with(c.text)) << text;
            } else {
                EXPECT_EQ(text, c.text);
            }
            // A count of 1 also shows that a dropped connection, a 500 or an unreadable reply is
            // not tried again by the core.
            EXPECT_EQ(bridge_requests(), c.requests);
            EXPECT_EQ(state().my_profile, profile);
            EXPECT_TRUE(launcher.started.empty());
            app->shutdown();
        }
    }
}

TEST_F(DiscordTest, APoisonedStateIsReported) {
    log_in();
    // Poisoned only after the login, which needs a working state. The command must then answer
    // with a text, and do so before sending anything.
    app->state().poison();
    EXPECT_EQ(rejection_of("discord_durum", {}), "state kilidi zehirlendi");
    EXPECT_EQ(bridge_requests(), 0u);
}

TEST_F(DiscordTest, UnauthorizedRenewsTheTokenOnceAndRepeatsTheSameRequest) {
    // Requests counts the imports sent and refreshes the renewals. At most one renewal and one
    // repeat are expected, whatever the second answer is.
    struct Case {
        std::string name;
        std::function<void(DiscordTest&)> arrange;
        std::optional<std::string> rejection;  // none: the import succeeds
        std::size_t requests;
        std::size_t refreshes;
    };
    const std::vector<Case> cases = {
        {"expired token", [](DiscordTest& t) { t.server.model().expire_access_tokens(t.ali); },
         std::nullopt, 2, 1},
        {"unauthorized twice",
         [](DiscordTest& t) {
             // Two refusals are scripted, for the first request and its repeat. With one, the
             // repeat would reach the model and the import would succeed.
             t.server.faults().script({"POST", kImport}, Fault::unauthorized(), 2);
         },
         "oturum gecersiz veya suresi dolmus", 2, 1},
        {"refresh refused",
         [](DiscordTest& t) {
             // Here the renewal is sent and refused, the import is not repeated, and the text
             // shown is the renewal's refusal, not the one of the import.
             t.server.model().revoke_refresh_tokens(t.ali);
             t.server.model().expire_access_tokens(t.ali);
         },
         "yenileme jetonu gecersiz veya suresi dolmus", 1, 1},
        {"no saved session",
         [](DiscordTest& t) {
             // Without a stored session no renewal is even attempted, hence 0 refreshes. A failed
             // assertion leaves only this lambda, not the test.
             ASSERT_TRUE(base::block_on(t.store().delete_session(t.server.base_url())).ok());
             t.server.model().expire_access_tokens(t.ali);
         },
         "kayitli oturum yok; yeniden giris yap", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_in();
        const std::string durum = linked_attempt();
        c.arrange(*this);
        // The core has not yet noticed that the server expired the token, so this still reads the
        // old one, which the first request must carry.
        const std::string first_token = state().access_token;

        const auto answer = value_of("discord_sunucu", import_arguments(durum, json::value("71")));

        const auto sent = server.requests().matching("POST", kImport);
        EXPECT_EQ(sent.size(), c.requests);
        EXPECT_EQ(server.requests().count("POST", kRefresh), c.refreshes);
        if (c.rejection) {
            EXPECT_EQ(answer, (rejected(*c.rejection)));
        } else {
            ASSERT_TRUE(std::holds_alternative<json::value>(answer));
            EXPECT_NE(state().access_token, first_token);
        }
        // Holds for the repeat that succeeds and for the one refused again. The renewed token
        // stays in the state in both cases, and only the token differs between the two requests,
        // not the body.
        if (sent.size() == 2) {
            EXPECT_EQ(sent[0].body(), sent[1].body());
            EXPECT_EQ(sent[0].bearer_token(), first_token);
            EXPECT_EQ(sent[1].bearer_token(), state().access_token);
            EXPECT_NE(sent[0].bearer_token(), sent[1].bearer_token());
        }
        app->shutdown();
    }
}

TEST_F(DiscordTest, IllTypedArgumentsAreRejectedBeforeAnyRequest) {
    log_in();
    // Missing keys and wrong types are both covered. The channel may be null or absent but not the
    // number 71, and the profile's flags must be booleans, with none left out.
    const std::vector<std::pair<std::string, json::object>> cases = {
        {"discord_sonuc", {}},
        {"discord_sonuc", {{"durum", 5}}},
        {"discord_kanallari", {{"durum", "dc-1"}}},
        {"discord_profil", {{"durum", "dc-1"}, {"avatar", "evet"}, {"banner", true}, {"ad", true}}},
        {"discord_profil", {{"durum", "dc-1"}, {"avatar", true}, {"banner", true}}},
        {"discord_sunucu", {{"durum", "dc-1"}, {"sunucuId", "7001"}, {"duyuruKanali", 71}}},
        {"discord_sunucu", {{"durum", "dc-1"}, {"duyuruKanali", "71"}}},
        {"discord_sayfasi_ac", {{"url", nullptr}}},
    };
    for (const auto& [command, arguments] : cases) {
        SCOPED_TRACE(command + " " + json::serialize(arguments));
        // Only some text is required, as the wording for badly typed arguments is not fixed here.
        EXPECT_FALSE(rejection_of(command, arguments).empty());
    }
    // "dc-1" is no known attempt, so the server would have refused it as well; the zero count
    // shows that the rejections came from the core itself.
    EXPECT_EQ(bridge_requests(), 0u);
    EXPECT_TRUE(launcher.started.empty());
}

}  // namespace
}  // namespace pelmaris::commands
