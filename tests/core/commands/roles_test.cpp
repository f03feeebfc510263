// The role commands through the assembled core against the test chat server: the request each
// one sends, the reload that shows its result, the guards, the server's refusals, one token
// renewal, a failing reload, and a selection that changes while a command runs.
#include "core/commands/roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/server/rest_client.h"
#include "tests/core/commands/core_app_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using shell::AppState;
using testserver::Fault;
using testserver::LoggedRequest;

// The tests count POSTs to this path to tell how many token renewals a command caused: one when
// its token was refused, however often the change itself was sent.
constexpr const char* kRefreshPath = "/api/v1/auth/refresh";

// The ids kept here are filled in by login_with_quiet_server, and path() and the case tables'
// functions read them when called. A test that moves to another server must therefore assign sid
// and the role ids again before it builds a path or a command's arguments.
class RolesTest : public CoreAppFixture {
  public:
    // Logs Ali in (once), then makes the server "Atolye" (Ali owner, Veli member holding the
    // role "Uye") and selects it. The server is made after the login, so the gateway sends none
    // of its events: what the core shows after a command comes from the command's reload alone.
    void login_with_quiet_server() {
        // Table tests call this helper once per case, so the core and its login are kept while the
        // server and its roles are made anew. A test that has already called start_app must log in
        // by itself, because this branch is then skipped.
        if (!app) {
            start_app();
            ASSERT_EQ(login().type, 17);
        }
        // One Veli serves every server made during a test; the empty id marks the first call.
        if (veli.empty()) {
            veli = server.model().add_account({.email = "veli@ornek.com",
                                               .password = "parola456",
                                               .handle = "veli",
                                               .username = "Veli"});
        }
        sid = server.model().create_server(ali, "Atolye");
        server.model().add_member(sid, veli);
        // "Kurucu" is the top of the list and "Uye" the bottom, and only "Uye" is given to Veli.
        // The expected orders and role ids in the cases all start from this.
        top_role = server.model().add_role(sid, "Kurucu", 0x112233, 2);
        low_role = server.model().add_role(sid, "Uye", 0, 1);
        server.model().give_role(sid, veli, low_role);
        // The state is written directly, without a fetch. With the role list emptied, a role seen
        // after a command must have come from its reload, and the one made-up member shows whether
        // the member list was replaced.
        edit([&](AppState& s) {
            s.selected_server_id = sid;
            s.server_roles.edit().clear();
            // Stands for the list shown before: the commands that reload roles alone keep it.
            s.server_members = {server::ServerMember{.id = "onceki"}};
        });
        // This comes last so that the login's own requests are gone and every later count starts
        // at zero.
        server.requests().clear();
    }

    // Uses the sid of the moment: with sid "7", path("/roles") gives "/api/v1/servers/7/roles".
    // Called before a server exists, it would give a path with an empty segment.
    std::string path(const std::string& tail) const { return "/api/v1/servers/" + sid + tail; }

    std::size_t fetches(const std::string& list) {
        return server.requests().count("GET", path(list));
    }

    // The requests made to the server's role and member paths other than the two list fetches.
    std::vector<LoggedRequest> changes() {
        std::vector<LoggedRequest> out;
        for (auto& request : server.requests().all()) {
            if (request.method() == "GET") continue;
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. It leaves out a token renewal, which is also a POST, but lets through
            // every change under a server, "/transfer" included.
            if (request.path().rfind("/api/v1/servers/", 0) != 0) continue;
            out.push_back(std::move(request));
        }
        return out;
    }

    // Keeps the order of the state's list, so comparing the result checks the order of the roles
    // as well as their names.
    static std::vector<std::string> role_names(const AppState& s) {
        std::vector<std::string> names;
        for (const auto& role : s.server_roles) names.push_back(role.name);
        return names;
    }

    // The pointer leads into the given state, so that state must outlive its use; the case checks
    // pass a named copy. An unknown id gives null, which they rule out with ASSERT_NE before
    // reading the member.
    static const server::ServerMember* member(const AppState& s, const std::string& id) {
        const auto found = std::find_if(s.server_members.begin(), s.server_members.end(),
                                        [&](const auto& m) { return m.id == id; });
        return found == s.server_members.end() ? nullptr : &*found;
    }

    std::string veli, sid, top_role, low_role;
};

// One command and everything expected of it. The arguments and the path are functions because the
// table is built before the case's server, roles and, the first time, Veli exist; they are called
// only after login_with_quiet_server has set the ids.
struct RoleCase {
    std::string name;
    std::string command;
    std::function<boost::json::object(const RolesTest&)> args;
    std::string method;
    std::function<std::string(const RolesTest&)> path;
    std::optional<std::string> body;  // none: no body, no content type
    // Set for the commands that can alter a member's roles or rank. Creating, editing or moving a
    // role fetches the role list alone.
    bool reloads_members;
    // Gets a copy of the state taken after the reply. An ASSERT that fails in here leaves only
    // this function, and the loop goes on to the next case.
    std::function<void(const RolesTest&, const AppState&)> check;
};

TEST_F(RolesTest, EachCommandSendsItsRequestAndShowsTheReloadedLists) {
    const std::vector<RoleCase> cases = {
        {"rol_ac trims the name and keeps the colour's low 24 bits", "rol_ac",
         [](auto&) {
             // 4294967295 is 0xFFFFFFFF, the largest value the command accepts; its low 24 bits
             // are 0xFFFFFF, sent as 16777215. The spaces and the tab around the name go, so
             // "Yonetim" is what the server stores and the reload shows.
             return boost::json::object{{"name", "  Yonetim \t"}, {"color", 4294967295u}};
         },
         "POST", [](auto& t) { return t.path("/roles"); }, R"({"name":"Yonetim","color":16777215})",
         false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Kurucu", "Uye", "Yonetim"}));
             EXPECT_EQ(s.server_roles.back().color, 0xFFFFFFu);
         }},
        {"rol_ac sends a blank name as an empty text", "rol_ac",
         [](auto&) {
             // A name of spaces only is trimmed to nothing, yet it is neither refused by the core
             // nor left out of the body. The server takes it, and the list gains a role with an
             // empty name.
             return boost::json::object{{"name", "   "}, {"color", 5}};
         },
         "POST", [](auto& t) { return t.path("/roles"); }, R"({"name":"","color":5})", false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Kurucu", "Uye", ""}));
         }},
        {"rol_duzenle with only a colour", "rol_duzenle",
         [](auto& t) {
             // 0x1FF0000 has a bit above the low 24; without it 0xFF0000 remains, which is
             // 16711680. The absent name is left out of the body rather than sent empty, so the
             // role is still called "Uye" afterwards.
             return boost::json::object{{"roleId", t.low_role}, {"color", 0x1FF0000}};
         },
         "PATCH", [](auto& t) { return t.path("/roles/" + t.low_role); }, R"({"color":16711680})",
         false,
         [](auto&, const AppState& s) {
             ASSERT_EQ(s.server_roles.size(), 2u);
             EXPECT_EQ(s.server_roles[1].name, "Uye");
             EXPECT_EQ(s.server_roles[1].color, 0xFF0000u);
         }},
        {"rol_duzenle with only a name", "rol_duzenle",
         [](auto& t) {
             return boost::json::object{{"roleId", t.low_role}, {"name", " Yeni "}};
         },
         "PATCH", [](auto& t) { return t.path("/roles/" + t.low_role); }, R"({"name":"Yeni"})",
         false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Kurucu", "Yeni"}));
         }},
        {"rol_duzenle with neither sends the empty object", "rol_duzenle",
         [](auto& t) {
             return boost::json::object{{"roleId", t.low_role}};
         },
         "PATCH", [](auto& t) { return t.path("/roles/" + t.low_role); }, "{}", false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Kurucu", "Uye"}));
         }},
        {"rol_duzenle with both null sends the empty object", "rol_duzenle",
         [](auto& t) {
             // For an edit, null means the same as a missing key: leave that property alone.
             // Creating a role is stricter, and a null colour is rejected there.
             return boost::json::object{
                 {"roleId", t.low_role}, {"name", nullptr}, {"color", nullptr}};
         },
         "PATCH", [](auto& t) { return t.path("/roles/" + t.low_role); }, "{}", false,
         [](auto&, const AppState& s) { EXPECT_EQ(s.server_roles.size(), 2u); }},
        {"rol_tasi down", "rol_tasi",
         [](auto& t) {
             // The boolean becomes the word "down" or "up" in the body. With two roles, moving the
             // top one down and moving the bottom one up both end in "Uye", "Kurucu", so this case
             // and the next expect the same list.
             return boost::json::object{{"roleId", t.top_role}, {"up", false}};
         },
         "POST", [](auto& t) { return t.path("/roles/" + t.top_role + "/move"); },
         R"({"direction":"down"})", false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Uye", "Kurucu"}));
         }},
        {"rol_tasi up", "rol_tasi",
         [](auto& t) {
             return boost::json::object{{"roleId", t.low_role}, {"up", true}};
         },
         "POST", [](auto& t) { return t.path("/roles/" + t.low_role + "/move"); },
         R"({"direction":"up"})", false,
         [](auto&, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Uye", "Kurucu"}));
         }},
        {"rol_sil drops the role from the list and from its members", "rol_sil",
         [](auto& t) {
             // Members carry the ids of their roles, so the member list has to be fetched again
             // too. Otherwise Veli would still be shown with the id of a role that no longer
             // exists.
             return boost::json::object{{"roleId", t.low_role}};
         },
         "DELETE", [](auto& t) { return t.path("/roles/" + t.low_role); }, std::nullopt, true,
         [](auto& t, const AppState& s) {
             EXPECT_EQ(role_names(s), (std::vector<std::string>{"Kurucu"}));
             const auto* veli = member(s, t.veli);
             ASSERT_NE(veli, nullptr);
             EXPECT_TRUE(veli->role_ids.empty());
         }},
        {"uye_rol gives a role with PUT", "uye_rol",
         [](auto& t) {
             // The flag chooses only the HTTP method, PUT to give and DELETE to take, on the same
             // path. Both ids are in the path, so no body is sent.
             return boost::json::object{{"userId", t.veli}, {"roleId", t.top_role}, {"give", true}};
         },
         "PUT", [](auto& t) { return t.path("/members/" + t.veli + "/roles/" + t.top_role); },
         std::nullopt, true,
         [](auto& t, const AppState& s) {
             const auto* veli = member(s, t.veli);
             ASSERT_NE(veli, nullptr);
             // The comparison includes the order: the role held since the setup first, then the
             // one just given.
             EXPECT_EQ(veli->role_ids, (std::vector<std::string>{t.low_role, t.top_role}));
         }},
        {"uye_rol takes a role with DELETE", "uye_rol",
         [](auto& t) {
             return boost::json::object{
                 {"userId", t.veli}, {"roleId", t.low_role}, {"give", false}};
         },
         "DELETE", [](auto& t) { return t.path("/members/" + t.veli + "/roles/" + t.low_role); },
         std::nullopt, true,
         [](auto& t, const AppState& s) {
             const auto* veli = member(s, t.veli);
             ASSERT_NE(veli, nullptr);
             EXPECT_TRUE(veli->role_ids.empty());
         }},
        {"uye_rutbe sends the rank unchanged", "uye_rutbe",
         [](auto& t) {
             return boost::json::object{{"userId", t.veli}, {"rank", "moderator"}};
         },
         "PUT", [](auto& t) { return t.path("/members/" + t.veli + "/rank"); },
         R"({"rank":"moderator"})", true,
         [](auto& t, const AppState& s) {
             const auto* veli = member(s, t.veli);
             ASSERT_NE(veli, nullptr);
             EXPECT_EQ(veli->role, "moderator");
         }},
        {"sahiplik_devret hands the server over", "sahiplik_devret",
         [](auto& t) {
             // The expected body is fixed text, written before Veli's id is known, so it holds the
             // mark {veli}, which the loop below replaces. The former owner stays in the server as
             // an admin.
             return boost::json::object{{"userId", t.veli}};
         },
         "POST", [](auto& t) { return t.path("/transfer"); }, R"({"user_id":"{veli}"})", true,
         [](auto& t, const AppState& s) {
             const auto* veli = member(s, t.veli);
             const auto* ali = member(s, t.ali);
             ASSERT_NE(veli, nullptr);
             ASSERT_NE(ali, nullptr);
             EXPECT_EQ(veli->role, "owner");
             EXPECT_EQ(ali->role, "admin");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case keeps the changes of one from reaching the next; "Uye"
        // deleted in one case is there again in the following one.
        login_with_quiet_server();

        const auto reply = envelope_of(c.command, c.args(*this));

        // Type 6 is the reply of a command that succeeded and type 9 an error. The message is
        // decoded only for type 9, to explain a failed check.
        EXPECT_EQ(reply.type, 6) << (reply.type == 9 ? error_of(reply).message() : "");
        const auto sent = changes();
        // Exactly one change, so the command neither repeated it nor sent a second kind. It is an
        // ASSERT because the lines below read the first element.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method(), c.method);
        EXPECT_EQ(sent[0].path(), c.path(*this));
        std::string body = c.body.value_or("");
        // The 6 is the length of "{veli}". Bodies without the mark pass through unchanged.
        if (const auto at = body.find("{veli}"); at != std::string::npos) body.replace(at, 6, veli);
        // Bodies are compared as text, so the order of the keys counts: "name" must come before
        // "color". An expected body of none has become an empty text here.
        EXPECT_EQ(sent[0].body(), body);
        EXPECT_EQ(sent[0].header("Content-Type").has_value(), !body.empty());
        EXPECT_EQ(fetches("/roles"), 1u);
        EXPECT_EQ(fetches("/members"), c.reloads_members ? 1u : 0u);
        const AppState s = state();
        // The made-up member must still be the only one: a command that reloads roles alone may
        // not touch the member list.
        if (!c.reloads_members) {
            ASSERT_EQ(s.server_members.size(), 1u);
            EXPECT_EQ(s.server_members[0].id, "onceki");
        }
        c.check(*this, s);
    }
}

// Moving the highest role up or the lowest down is the server's to refuse or ignore; this one
// ignores it, and the reloaded list keeps its order.
TEST_F(RolesTest, MovesPastEitherEndOfTheListLeaveTheOrder) {
    // One server is enough for both moves, since neither changes the order and the second starts
    // from the same list as the first.
    login_with_quiet_server();
    const struct {
        std::string role;
        bool up;
    } cases[] = {{top_role, true}, {low_role, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.up ? "top up" : "bottom down");
        const auto reply = envelope_of("rol_tasi", {{"roleId", c.role}, {"up", c.up}});
        EXPECT_EQ(reply.type, 6);
        EXPECT_EQ(role_names(state()), (std::vector<std::string>{"Kurucu", "Uye"}));
    }
    // One request for each move shows that the core passes it on without judging whether the role
    // can go further.
    EXPECT_EQ(server.requests().count("POST", path("/roles/" + top_role + "/move")), 1u);
    EXPECT_EQ(server.requests().count("POST", path("/roles/" + low_role + "/move")), 1u);
}

TEST_F(RolesTest, GuardsRefuseBeforeAnyRequestInTheirOrder) {
    // Starting the core here without logging in gives the first guard its case. It also means the
    // helper below will not log in, hence the separate login before it.
    start_app();
    const auto logged_out = error_of(envelope_of("rol_ac", {{"name", "Yeni"}, {"color", 0}}));
    EXPECT_EQ(logged_out.message(), "rol acma cozulemedi: sunucuya bagli degil");
    EXPECT_EQ(server.requests().size(), 0u);

    ASSERT_EQ(login().type, 17);
    login_with_quiet_server();
    const struct {
        std::string name;
        std::function<void(AppState&)> arrange;
        std::string message;
    } cases[] = {
        {"no server selected and no token",
         [](AppState& s) {
             // With both missing, the message about the server is the one that comes back, which
             // fixes the order: the selection is checked before the token.
             s.selected_server_id.clear();
             s.access_token.clear();
         },
         "rol acma cozulemedi: once bir sunucu sec"},
        {"no token", [](AppState& s) { s.access_token.clear(); },
         "rol acma cozulemedi: once giris yapilmali"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy is put back at the end of the round. Without that the second case would still
        // have no server selected and would get the first case's message.
        const AppState before = state();
        edit(c.arrange);
        const auto error = error_of(envelope_of("rol_ac", {{"name", "Yeni"}, {"color", 0}}));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.sourcetype(), 6u);
        EXPECT_EQ(server.requests().size(), 0u);
        edit([&](AppState& s) { s = before; });
    }
}

// Ids go into the path as one segment each; one that would change the path is refused locally.
TEST_F(RolesTest, IdsThatWouldChangeThePathAreRefused) {
    login_with_quiet_server();
    // Percent-encoding leaves dots as they are, so ".." would remain a step up in the path; it has
    // to be refused before sending.
    const auto refused = error_of(envelope_of("rol_sil", {{"roleId", ".."}}));
    EXPECT_EQ(refused.message(), "rol silme cozulemedi: gecersiz kimlik: ..");
    EXPECT_EQ(server.requests().size(), 0u);

    // A slash can be encoded, so "a/b" stays one segment as a%2Fb and the request does go out. The
    // refusal then comes from the server, which knows no such member.
    const auto encoded =
        error_of(envelope_of("uye_rol", {{"userId", "a/b"}, {"roleId", low_role}, {"give", true}}));
    EXPECT_EQ(encoded.servercode(), "not_found");
    EXPECT_EQ(server.requests().count("PUT", path("/members/a%2Fb/roles/" + low_role)), 1u);
}

TEST_F(RolesTest, ArgumentsOfTheWrongTypeAreRejectedBeforeAnyRequest) {
    login_with_quiet_server();
    // A negative number, a fraction, a text, one more than the largest 32-bit value and null. The
    // fourth is 4294967296, just past the 4294967295 that an earlier case sends with success.
    const std::vector<boost::json::value> colours = {-1, 1.5, "red", 4294967296ll, nullptr};
    for (const auto& colour : colours) {
        SCOPED_TRACE(boost::json::serialize(colour));
        const auto answer = call("rol_ac", {{"name", "Yeni"}, {"color", colour}});
        ASSERT_TRUE(answer.has_value());
        // A rejection is a different kind of answer from the error packet the guards give, so
        // these calls cannot be read with error_of.
        EXPECT_TRUE(std::holds_alternative<host::Rejection>(*answer));
    }
    // The number 1 is not taken as true.
    const auto not_bool = call("rol_tasi", {{"roleId", low_role}, {"up", 1}});
    ASSERT_TRUE(not_bool.has_value());
    EXPECT_TRUE(std::holds_alternative<host::Rejection>(*not_bool));
    EXPECT_EQ(server.requests().size(), 0u);
}

struct RefusalCase {
    std::string name;
    std::string rank;  // Ali's rank in Veli's server
    std::string command;
    std::function<boost::json::object(const RolesTest&)> args;
    std::string message;
};

TEST_F(RolesTest, TheServersRefusalsArriveWithItsCodeAndNothingIsReloaded) {
    // Each case needs a different rule of the server. The third shows that being an admin is not
    // enough against the owner, and its message differs from the one for a rank that is too low.
    const std::vector<RefusalCase> cases = {
        {"a member creates a role", "member", "rol_ac",
         [](auto&) {
             return boost::json::object{{"name", "X"}, {"color", 0}};
         },
         "bu islem icin yonetici olmalisin"},
        {"an admin hands over the server", "admin", "sahiplik_devret",
         [](auto& t) {
             return boost::json::object{{"userId", t.ali}};
         },
         "bu islem icin sunucu sahibi olmalisin"},
        {"an admin sets the owner's rank", "admin", "uye_rutbe",
         [](auto& t) {
             return boost::json::object{{"userId", t.veli}, {"rank", "member"}};
         },
         "bu kaynakta yetkin yok"},
        {"a moderator gives a role", "moderator", "uye_rol",
         [](auto& t) {
             return boost::json::object{{"userId", t.veli}, {"roleId", t.low_role}, {"give", true}};
         },
         "bu islem icin yonetici olmalisin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        login_with_quiet_server();
        // Veli's server, where Ali has the case's rank.
        const std::string other = server.model().create_server(veli, "Veli'nin");
        server.model().add_member(other, ali, c.rank);
        edit([&](AppState& s) { s.selected_server_id = other; });
        // From here path() and fetches() mean Veli's server. The role id is replaced as well, so
        // that a command names a role of the server it is sent to; top_role still belongs to the
        // first server and no case here uses it.
        sid = other;
        low_role = server.model().add_role(other, "Uye");
        server.requests().clear();

        const auto error = error_of(envelope_of(c.command, c.args(*this)));

        // Code 5 goes with an error the server gave, whose text is passed on as it is; the core's
        // own guards answer with code 1.
        EXPECT_EQ(error.code(), 5);
        EXPECT_EQ(error.servercode(), "forbidden");
        EXPECT_EQ(error.message(), c.message);
        // Both counts are unsigned, so a sum of zero means that neither list was fetched.
        EXPECT_EQ(fetches("/roles") + fetches("/members"), 0u);
        const AppState s = state();
        EXPECT_TRUE(s.server_roles.empty());
        ASSERT_EQ(s.server_members.size(), 1u);
        EXPECT_EQ(s.server_members[0].id, "onceki");
    }
}

TEST_F(RolesTest, AnExpiredTokenIsRenewedOnceAndTheRequestRepeated) {
    login_with_quiet_server();
    const std::string stale = state().access_token;
    // Only the server knows of the expiry. The core still holds the old token and learns of it
    // from the refusal of its first attempt.
    server.model().expire_access_tokens(ali);

    const auto reply = envelope_of("uye_rutbe", {{"userId", veli}, {"rank", "admin"}});

    EXPECT_EQ(reply.type, 6);
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    const auto attempts = server.requests().matching("PUT", path("/members/" + veli + "/rank"));
    // The first attempt carries the stale token and is refused, then the token is renewed, and the
    // second attempt repeats the same body with the new one.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].bearer_token(), stale);
    const std::string renewed = state().access_token;
    EXPECT_NE(renewed, stale);
    EXPECT_EQ(attempts[1].bearer_token(), renewed);
    EXPECT_EQ(attempts[1].body(), attempts[0].body());
    // The reload uses the renewed token at once.
    const auto members = server.requests().matching("GET", path("/members"));
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].bearer_token(), renewed);
    EXPECT_EQ(member(state(), veli)->role, "admin");
}

TEST_F(RolesTest, ASecondUnauthorizedIsFinalWithoutAnotherRenewal) {
    login_with_quiet_server();
    // The fault answers twice, so it meets both the first attempt and the one after the renewal.
    // The renewal itself succeeds, and the command gives up instead of renewing again.
    server.faults().script({.method = "POST", .path = path("/roles")}, Fault::unauthorized(), 2);

    const auto error = error_of(envelope_of("rol_ac", {{"name", "X"}, {"color", 1}}));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "unauthorized");
    EXPECT_EQ(server.requests().count("POST", kRefreshPath), 1u);
    EXPECT_EQ(server.requests().count("POST", path("/roles")), 2u);
    EXPECT_EQ(fetches("/roles"), 0u);
}

TEST_F(RolesTest, AFailedRefreshReplacesTheUnauthorizedError) {
    login_with_quiet_server();
    server.model().expire_access_tokens(ali);
    // With the refresh tokens revoked too, the renewal that follows the refusal fails. There is
    // then no new token to repeat the request with, so the DELETE is counted once.
    server.model().revoke_refresh_tokens(ali);

    const auto error = error_of(envelope_of("rol_sil", {{"roleId", low_role}}));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.servercode(), "unauthorized");
    EXPECT_EQ(server.requests().count("DELETE", path("/roles/" + low_role)), 1u);
    // The change was never made.
    EXPECT_EQ(server.model().roles_of(veli, sid)->size(), 2u);
}

// The change is made on the server, but the answer is the reload's failure and the lists shown
// stay as they were until a later reload or event.
TEST_F(RolesTest, AFailingMemberReloadFailsTheCommandAndChangesNeitherList) {
    login_with_quiet_server();
    server.faults().script({.method = "GET", .path = path("/members")},
                           Fault::error(500, "internal", "uye listesi alinamadi"));

    const auto error = error_of(envelope_of("rol_sil", {{"roleId", low_role}}));

    EXPECT_EQ(error.code(), 5);
    EXPECT_EQ(error.message(), "uye listesi alinamadi");
    EXPECT_EQ(server.model().roles_of(ali, sid)->size(), 1u);
    const AppState s = state();
    // Only the member fetch is made to fail, yet the role list is not written either: the two are
    // shown together or not at all.
    EXPECT_TRUE(s.server_roles.empty());
    ASSERT_EQ(s.server_members.size(), 1u);
    EXPECT_EQ(s.server_members[0].id, "onceki");
}

TEST_F(RolesTest, AReloadForAServerNoLongerSelectedIsDiscarded) {
    login_with_quiet_server();
    const auto hold =
        server.faults().script({.method = "GET", .path = path("/roles")}, Fault::hold());
    auto answer = start_call("rol_ac", {{"name", "Yeni"}, {"color", 0}});
    // Waits until the role fetch is held, which means the role has been created and the command is
    // in its reload. Changing the selection earlier would test the command's start instead.
    ASSERT_TRUE(server.faults().wait_held(1, 10s));

    const server::ServerRole shown{.id = "9", .name = "Baska sunucunun rolu"};
    // This must happen before the release. The command has already asked for the first server's
    // roles, and its answer will arrive while another server's list is on show.
    edit([&](AppState& s) {
        s.selected_server_id = "baska";
        s.server_roles = {shown};
    });
    server.faults().release(hold);

    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    const host::Answer got = answer.get();
    const auto* raw = std::get_if<host::RawReply>(&got);
    ASSERT_NE(raw, nullptr);
    // The command still succeeds, since the role was created; only the fetched list is dropped,
    // and the other server's role stays as it was.
    EXPECT_EQ(shell::decode_core_packet(raw->bytes)->type, 6);
    const AppState s = state();
    ASSERT_EQ(s.server_roles.size(), 1u);
    EXPECT_EQ(s.server_roles[0], shown);
}

// With the server watched, another admin's change reaches the core as the server's events.
TEST_F(RolesTest, AnotherAdminsChangeArrivesAsEvents) {
    start_app();
    veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = "parola456", .handle = "veli", .username = "Veli"});
    // Unlike in the quiet setup, the server exists before the login, so the core subscribes to it
    // and receives its events.
    sid = server.model().create_server(ali, "Atolye");
    server.model().add_member(sid, veli, "admin");
    ASSERT_EQ(login().type, 17);
    edit([&](AppState& s) { s.selected_server_id = sid; });
    ASSERT_TRUE(eventually([&] { return subscribed(sid); }));

    // Veli's request goes straight to the server with a token of its own. No command runs in the
    // core, so no reload can account for the new role.
    const auto veli_token = server.model().issue_tokens(veli).access_token;
    auto created = base::block_on(server::send_api_request(
        server::Method::Post, server.base_url() + path("/roles"), veli_token,
        boost::json::value{{"name", "Yayinci"}, {"color", 7}}, "rol acma"));
    ASSERT_TRUE(created.ok());

    // The event arrives in its own time, so the state is polled. The server had no roles before,
    // which is why the list must hold this one alone.
    EXPECT_TRUE(
        eventually([&] { return role_names(state()) == std::vector<std::string>{"Yayinci"}; }));
}

}  // namespace
}  // namespace pelmaris::commands
