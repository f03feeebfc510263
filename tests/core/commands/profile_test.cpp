// The profile card (profil_ac, profil_kapat) and my own profile (profil_ad_yaz, profil_bio_yaz,
// profil_gorsel_yukle, profil_gorsel_kaldir) through the assembled core against the test chat
// server: what each sends, what it stores, and every local refusal before a request.
#include "core/commands/profile.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "tests/core/commands/core_app_fixture.h"
#include "tests/testserver/crypto.h"

namespace pelmaris::commands {
namespace {

namespace json = boost::json;
using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;

// Runs the profile commands as a host would and checks each from three sides: the reply packet,
// the resulting AppState and the requests logged by the test server. Commands with named arguments
// go through envelope_of, while image bytes go through upload, which builds the host call itself.
// Success is a packet of type 7; error_of unpacks a failure into code, message and source type.
// Tests that look at the open card open it first, and scripted faults or expired tokens are set up
// just before the command they should affect.
constexpr const char* kProfilePath = "/api/v1/users/@me/profile";

// The member veli is filled by log_in alone; tests that call start_app themselves leave it empty
// and work with ali.
class ProfileTest : public CoreAppFixture {
  public:
    // The second account is made before the app starts, so its id is ready for any card opened
    // later.
    void log_in() {
        veli = server.model().add_account({.email = "veli@ornek.com",
                                           .password = kPassword,
                                           .handle = "veli",
                                           .username = "Veli"});
        start_app();
        ASSERT_EQ(login().type, 17);
    }

    Envelope open(const std::string& user_id) {
        return envelope_of("profil_ac", {{"userId", user_id}});
    }

    // An upload with the kind header (none when empty) and the given body.
    Envelope upload(const std::string& kind, host::CallBody body) {
        host::Headers headers;
        if (!kind.empty()) headers["x-pelm-tur"] = kind;
        auto pending = host::make_call("profil_gorsel_yukle", std::move(body), std::move(headers));
        // A refused dispatch, a late answer or a reply that is no decodable packet all end in an
        // empty Envelope, so the caller's type check reports the failure instead of this helper
        // crashing.
        if (!app->dispatch_command(std::move(pending.call))) return {};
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

    std::string open_card_id() {
        const AppState s = state();
        return s.open_profile ? s.open_profile->id : std::string("<none>");
    }

    std::string veli;
};

// ---- profile card

TEST_F(ProfileTest, OpeningACardReplacesTheOpenOne) {
    log_in();

    const Envelope first = open(veli);
    ASSERT_EQ(first.type, 7);
    EXPECT_TRUE(first.payload.empty());
    EXPECT_EQ(open_card_id(), veli);
    EXPECT_EQ(state().open_profile->username, "Veli");

    ASSERT_EQ(open(ali).type, 7);
    EXPECT_EQ(open_card_id(), ali);
    EXPECT_EQ(state().open_profile->handle, "ali");
}

TEST_F(ProfileTest, AFailedOpenLeavesTheEarlierCard) {
    struct Case {
        std::string name;
        std::string user_id;
        int code;
        std::string message;
    };
    // Invalid ids give code 1 and are repeated after the colon, so the empty id leaves the message
    // ending in a space. A well-formed id that no user has gives code 5 and a message without the
    // prefix.
    const std::vector<Case> cases = {
        {"unknown user", "424242", 5, "kullanici bulunamadi"},
        {"empty id", "", 1, "profil cozulemedi: gecersiz kimlik: "},
        {"dot-dot id", "..", 1, "profil cozulemedi: gecersiz kimlik: .."},
    };
    log_in();
    ASSERT_EQ(open(veli).type, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        const auto error = error_of(open(c.user_id));

        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), 7u);
        // Checked after each case, so a failure that cleared or replaced the card would show at
        // the row that caused it.
        EXPECT_EQ(open_card_id(), veli);
    }
}

TEST_F(ProfileTest, OpenNeedsASessionAndRenewsAnExpiredToken) {
    start_app();
    EXPECT_EQ(error_of(open(ali)).message(), "profil cozulemedi: sunucuya bagli degil");

    ASSERT_EQ(login().type, 17);
    // The app still holds the token that the server no longer accepts. The open must therefore
    // renew it and try again, and the count of one refresh shows that the renewal really took
    // place.
    server.model().expire_access_tokens(ali);
    ASSERT_EQ(open(ali).type, 7);
    EXPECT_EQ(server.model().refreshes_granted(), 1u);
    EXPECT_EQ(open_card_id(), ali);
}

TEST_F(ProfileTest, ClosingAlwaysSucceedsAndPushesTheClosedCard) {
    start_app();
    std::size_t pushed = pushed_packets();
    EXPECT_EQ(envelope_of("profil_kapat", {}).type, 7);  // logged out, nothing open
    EXPECT_GT(pushed_packets(), pushed);

    ASSERT_EQ(login().type, 17);
    ASSERT_EQ(open(ali).type, 7);
    // The count is taken again here because login and opening the card may push packets of their
    // own, which would let the last check pass without any push from the close.
    pushed = pushed_packets();
    EXPECT_EQ(envelope_of("profil_kapat", {}).type, 7);
    EXPECT_EQ(open_card_id(), "<none>");
    EXPECT_GT(pushed_packets(), pushed);
}

// ---- name and bio

TEST_F(ProfileTest, TheNameIsTrimmedAndBecomesMyName) {
    log_in();
    ASSERT_EQ(open(ali).type, 7);

    // Whitespace is cut at both ends only: two leading spaces and a tab go, the space inside "Ali
    // Han" stays.
    ASSERT_EQ(envelope_of("profil_ad_yaz", {{"ad", "  Ali Han\t"}}).type, 7);

    const auto sent = server.requests().matching("PATCH", kProfilePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body()), (json::value{{"display_name", "Ali Han"}}));
    const AppState s = state();
    EXPECT_EQ(s.my_username, "Ali Han");
    ASSERT_TRUE(s.my_profile.has_value());
    EXPECT_EQ(s.my_profile->username, "Ali Han");
    EXPECT_EQ(s.open_profile->username, "Ali Han");  // my own card follows
}

// The command's own copy of the name, with no user_update from the server to do it.
TEST_F(ProfileTest, TheNameBecomesMyNameWithoutAnEventFromTheServer) {
    log_in();
    ASSERT_EQ(open(ali).type, 7);
    // The scripted reply stands in for the model for one PATCH, so the model's name never changes
    // and no event can follow from it.
    const auto quiet = server.faults().script(
        {.method = "PATCH", .path = kProfilePath},
        testserver::Fault::reply(200, json::serialize(json::object{{"id", ali},
                                                                   {"username", "Ali Han"},
                                                                   {"handle", "ali"},
                                                                   {"bio", ""},
                                                                   {"created_at", "2026-01-01"}})),
        1);

    ASSERT_EQ(envelope_of("profil_ad_yaz", {{"ad", "Ali Han"}}).type, 7);

    // Without this hit the model would have answered, and the name checks below could pass through
    // its event instead of the command's own work.
    EXPECT_EQ(server.faults().hits(quiet), 1u);
    const AppState s = state();
    EXPECT_EQ(s.my_username, "Ali Han");
    ASSERT_TRUE(s.my_profile.has_value());
    EXPECT_EQ(s.my_profile->username, "Ali Han");
    ASSERT_TRUE(s.open_profile.has_value());
    EXPECT_EQ(s.open_profile->username, "Ali Han");
}

TEST_F(ProfileTest, ABlankNameIsSentEmptyAndTheServerDecides) {
    log_in();

    // Three spaces trim to an empty string, which is still sent: the refusal has code 5 and one
    // PATCH is in the log, whereas a local refusal would leave none.
    const auto error = error_of(envelope_of("profil_ad_yaz", {{"ad", "   "}}));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.message(), "gorunen ad 2-32 karakter olmali");
    const auto sent = server.requests().matching("PATCH", kProfilePath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body()), (json::value{{"display_name", ""}}));
    EXPECT_EQ(state().my_username, "Ali");
}

TEST_F(ProfileTest, TheBioIsSentUnchangedAndLeavesMyName) {
    log_in();
    // Veli's card is open so that the end of the test can tell an update of my profile from an
    // update of whichever card is showing.
    ASSERT_EQ(open(veli).type, 7);

    ASSERT_EQ(envelope_of("profil_bio_yaz", {{"bio", "  merhaba "}}).type, 7);

    const auto sent = server.requests().matching("PATCH", kProfilePath);
    ASSERT_EQ(sent.size(), 1u);
    // The spaces on both sides survive, unlike those of a name, and the body carries no
    // display_name, so the name cannot be changed along with the bio.
    EXPECT_EQ(json::parse(sent[0].body()), (json::value{{"bio", "  merhaba "}}));
    const AppState s = state();
    EXPECT_EQ(s.my_profile->bio, "  merhaba ");
    EXPECT_EQ(s.my_username, "Ali");
    EXPECT_EQ(s.open_profile->id, veli);  // another user's card is left alone
    EXPECT_EQ(s.open_profile->bio, "");
}

// ---- images

TEST_F(ProfileTest, AnUploadedAvatarIsMineUntilRemoved) {
    log_in();
    ASSERT_EQ(open(ali).type, 7);
    // The length is given explicitly: 8 signature bytes plus the 5 letters of "resim" make 13. It
    // must follow any change to the literal.
    const std::string bytes("\x89PNG\r\n\x1a\nresim", 13);

    ASSERT_EQ(upload("avatar", host::RawBody{bytes}).type, 7);

    const auto put = server.requests().matching("PUT", "/api/v1/users/@me/avatar");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].body(), bytes);
    EXPECT_EQ(put[0].header("content-type"),
              std::optional<std::string>("application/octet-stream"));
    // The expected hash comes from the uploaded bytes, and the avatar map, my profile and my open
    // card must all hold that same value.
    const std::string hash = testserver::sha256_hex(bytes);
    AppState s = state();
    EXPECT_EQ(s.avatar_hashes.at(ali), hash);
    EXPECT_EQ(s.my_profile->avatar_hash, std::optional<std::string>(hash));
    EXPECT_EQ(s.open_profile->avatar_hash, std::optional<std::string>(hash));
    EXPECT_EQ(s.my_username, "Ali");

    // Removal builds on the upload above: without a stored avatar, the missing map entry and empty
    // card hash below would prove nothing.
    ASSERT_EQ(envelope_of("profil_gorsel_kaldir", {{"tur", "avatar"}}).type, 7);

    EXPECT_EQ(server.requests().count("DELETE", "/api/v1/users/@me/avatar"), 1u);
    s = state();
    EXPECT_FALSE(s.avatar_hashes.contains(ali));
    EXPECT_FALSE(s.open_profile->avatar_hash.has_value());
}

TEST_F(ProfileTest, ABannerUploadIsRepeatedWithTheSameBytesAfterARenewal) {
    log_in();
    server.model().expire_access_tokens(ali);

    ASSERT_EQ(upload("banner", host::RawBody{"afis"}).type, 7);

    const auto put = server.requests().matching("PUT", "/api/v1/users/@me/banner");
    // The first PUT meets the expired token and the second follows the renewal. The command must
    // keep the bytes until the upload is over, since giving them away to the first attempt would
    // leave the repeat empty.
    ASSERT_EQ(put.size(), 2u);
    EXPECT_EQ(put[0].body(), "afis");
    EXPECT_EQ(put[1].body(), "afis");
    EXPECT_EQ(state().my_profile->banner_hash,
              std::optional<std::string>(testserver::sha256_hex("afis")));
}

TEST_F(ProfileTest, AnUploadIsCheckedBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        std::string kind;
        host::CallBody body;
        std::string message;
    };
    // Each row breaks one rule, except the first, which breaks two: its message shows that the
    // kind is checked before the body's size. Kinds must match exactly, without trimming or case
    // folding. A kind with a byte outside ASCII is reported as empty, just like a missing header.
    const std::vector<Case> cases = {
        {"no header, empty body", "", host::RawBody{""}, "bilinmeyen gorsel turu: "},
        {"capital letter", "Avatar", host::RawBody{"x"}, "bilinmeyen gorsel turu: Avatar"},
        {"leading space", " avatar", host::RawBody{"x"}, "bilinmeyen gorsel turu:  avatar"},
        {"byte outside ASCII", "avatar\xc3\xa7", host::RawBody{"x"}, "bilinmeyen gorsel turu: "},
        {"JSON body", "avatar", host::NamedArguments{{{"x", 1}}}, "gorsel ham govdeyle gelmeli"},
        {"empty body", "avatar", host::RawBody{""}, "gorsel bos"},
    };
    log_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        const auto error = error_of(upload(c.kind, c.body));

        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), "gorsel yukleme cozulemedi: " + c.message);
        EXPECT_EQ(error.sourcetype(), 7u);
    }
    EXPECT_EQ(server.requests().count("PUT", "/api/v1/users/@me/avatar"), 0u);
}

TEST_F(ProfileTest, RemovalRefusesAnUnknownKind) {
    log_in();

    // The capital letter alone makes the kind unknown, and the message repeats it as it was given.
    const auto error = error_of(envelope_of("profil_gorsel_kaldir", {{"tur", "Banner"}}));

    EXPECT_EQ(error.message(), "gorsel kaldirma cozulemedi: bilinmeyen gorsel turu: Banner");
    EXPECT_EQ(server.requests().count("DELETE", "/api/v1/users/@me/Banner"), 0u);
}

TEST_F(ProfileTest, AnUnreachableServerIsCodeSixExceptForTheUpload) {
    struct Case {
        std::string name;
        std::function<Envelope()> run;
        int code;
        std::string prefix;
    };
    log_in();
    const std::string gone = unreachable_base_url();
    // The address is swapped only after login, which needs the real server; from here on the
    // session looks valid but its requests reach nobody.
    edit([&](AppState& s) { s.base_url = gone; });
    const std::vector<Case> cases = {
        {"name",
         [&] {
             return envelope_of("profil_ad_yaz", {{"ad", "Ali"}});
         },
         6, ""},
        {"bio",
         [&] {
             return envelope_of("profil_bio_yaz", {{"bio", "b"}});
         },
         6, ""},
        {"removal",
         [&] {
             return envelope_of("profil_gorsel_kaldir", {{"tur", "banner"}});
         },
         6, ""},
        {"upload", [&] { return upload("avatar", host::RawBody{"x"}); }, 1,
         "gorsel yukleme cozulemedi: gorsel yukleme basarisiz: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        const auto error = error_of(c.run());

        EXPECT_EQ(error.code(), c.code);
        // Only the start is compared, because the rest depends on the connection error. An empty
        // prefix matches any message, so the first three rows are really checked by their code;
        // the full message is printed on a mismatch.
        EXPECT_EQ(error.message().substr(0, c.prefix.size()), c.prefix) << error.message();
    }
}

}  // namespace
}  // namespace pelmaris::commands
