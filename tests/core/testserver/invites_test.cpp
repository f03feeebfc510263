// New servers and invites on the test server: who may make a code, what joining answers, and
// the names a new server may have.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "tests/core/testserver/server_fixture.h"

namespace pelmaris::testserver {
namespace {

class InvitesTest : public ServerTest {
  protected:
    // Goes through probe directly because post_json sends no Authorization header. An empty body
    // leaves out Content-Type, but the request still carries a Content-Length of 0.
    ProbeReply post_as(const std::string& token, const std::string& path,
                       const std::string& body = "") {
        ProbeRequest request;
        request.method = "POST";
        request.target = path;
        request.body = body;
        request.headers.emplace_back("Authorization", "Bearer " + token);
        if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
        return probe(url(), request);
    }
};

// The length limit is tested on both sides, 64 accepted and 65 refused, and a name of blanks is
// refused just like a missing one.
TEST_F(InvitesTest, ServerNamesAreTrimmedAndBounded) {
    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string stored;  // the name the server got, for a success
    };
    // The bodies are raw strings, so \t reaches the server as a JSON escape. It becomes a tab only
    // when the body is decoded, and trimming has to happen after that.
    const std::vector<Case> cases = {
        {"trimmed", R"({"name":"  Kulup \t"})", 201, "Kulup"},
        {"64 characters", R"({"name":")" + std::string(64, 'x') + R"("})", 201,
         std::string(64, 'x')},
        {"65 characters", R"({"name":")" + std::string(65, 'x') + R"("})", 400, ""},
        {"only blanks", R"({"name":"   "})", 400, ""},
        {"no name", R"({})", 400, ""},
    };
    const auto ali = add_user("ali");
    const auto token = token_of(ali);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = post_as(token, "/api/v1/servers", c.body);
        ASSERT_EQ(reply.status, c.status) << reply.body;
        // Refusals carry no server object, so the checks below apply to the 201 rows only.
        if (c.status != 201) {
            EXPECT_EQ(error_code_of(reply), "invalid_request");
            continue;
        }
        const auto body = body_object(reply);
        const auto& server_object = body.at("server").as_object();
        EXPECT_EQ(text_of(server_object, "name"), c.stored);
        const std::string id = text_of(server_object, "id");
        // Looks in the model, not the reply, to prove that the server was stored and belongs to
        // the caller.
        EXPECT_EQ(server.model().server(id)->owner_id, ali);
        const auto& channels = body.at("channels").as_array();
        // A new server starts with exactly one channel; other tests count on this "genel" being
        // there.
        ASSERT_EQ(channels.size(), 1u);
        EXPECT_EQ(text_of(channels[0].as_object(), "name"), "genel");
    }
}

TEST_F(InvitesTest, MembersMakeCodesThatOthersJoinWith) {
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto sid = server.model().create_server(ali, "Kulup");

    // Only members make codes.
    EXPECT_EQ(post_as(token_of(veli), "/api/v1/servers/" + sid + "/invites", "{}").status, 403);
    const auto made = post_as(token_of(ali), "/api/v1/servers/" + sid + "/invites", "{}");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string code = text_of(body_object(made), "code");
    EXPECT_EQ(code.size(), 8u);

    // veli joins twice with the same code. Both replies are 200 and the count stays at 2, ali and
    // veli; a duplicate membership would make it 3.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);  // a second join changes nothing
        const auto joined = post_as(token_of(veli), "/api/v1/invites/" + code);
        ASSERT_EQ(joined.status, 200) << joined.body;
        EXPECT_EQ(text_of(body_object(joined).at("server").as_object(), "id"), sid);
        EXPECT_EQ(server.model().members_of(ali, sid)->size(), 2u);
    }
}

// Codes are seeded straight into the model, which allows a chosen text such as "a/b" and an expiry
// without waiting. An expired code answers 410, which sets it apart from the 404 of a code that
// was never made.
TEST_F(InvitesTest, UnknownAndExpiredCodesAreRefused) {
    const auto ali = add_user("ali");
    const auto veli = add_user("veli");
    const auto sid = server.model().create_server(ali, "Kulup");
    server.model().add_invite(sid, "a/b");
    server.model().add_invite(sid, "eski");
    server.model().expire_invite("eski");
    struct Case {
        const char* path;
        int status;
        std::string code;
    };
    // The last row is the one that joins, and the membership check after the loop rests on it.
    const std::vector<Case> cases = {
        {"/api/v1/invites/yok", 404, "not_found"},
        {"/api/v1/invites/eski", 410, "invite_expired"},
        {"/api/v1/invites/a%2Fb", 200, ""},  // the code is one percent-encoded segment
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = post_as(token_of(veli), c.path);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // An empty code marks the row that succeeds, where there is no error to read.
        if (!c.code.empty()) {
            EXPECT_EQ(error_code_of(reply), c.code);
        }
    }
    EXPECT_TRUE(server.model().is_member(sid, veli));
}

}  // namespace
}  // namespace pelmaris::testserver
