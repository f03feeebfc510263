// The role, member, channel and profile fetches against the test chat server: what each reads
// from a good reply, how each fails for every kind of bad reply, ids going into the path as one
// escaped segment, and bad ids refused before any request.
#include "core/server/fetches.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <variant>
#include <vector>

#include "core/base/block_on.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::server {
namespace {

namespace asio = boost::asio;
using testserver::Fault;
using testserver::TestServer;

// Lets one table or loop drive all four fetches, although their functions return different record
// types.
enum class Op { Roles, Members, Channels, Profile };

const char* op_name(Op op) {
    switch (op) {
        case Op::Roles:
            return "roles";
        case Op::Members:
            return "members";
        case Op::Channels:
            return "channels";
        case Op::Profile:
            return "profile";
    }
    // Reached for a value outside the enumerators. There is no default label, so a compiler that
    // checks switches can point out a new enumerator that has no case.
    return "?";
}

// What a fetch gave, in a form a table can state: "ok" with the ids joined by ",", or the
// error's kind with its text (Sunucu as "kod|mesaj").
struct Outcome {
    // "ok", or the name of the error's alternative as error_kind gives it.
    std::string kind;
    std::string text;
};

std::string error_kind(const RestError& error) {
    if (std::holds_alternative<Yerel>(error)) return "Yerel";
    if (std::holds_alternative<Ulasilamadi>(error)) return "Ulasilamadi";
    // What is neither of the two above is taken to be Sunucu. A further alternative in RestError
    // would need its own test here and in error_text.
    return "Sunucu";
}

std::string error_text(const RestError& error) {
    if (const auto* local = std::get_if<Yerel>(&error)) return local->text;
    if (const auto* unreachable = std::get_if<Ulasilamadi>(&error)) return unreachable->detail;
    // get throws if the error holds something else, so the two earlier alternatives must be ruled
    // out first.
    const auto& answered = std::get<Sunucu>(error);
    // Code and message are joined so that one string in a table checks both, as in
    // "forbidden|yetkin yok".
    return answered.kod + "|" + answered.mesaj;
}

// Serves the three list fetches, whose records need nothing but an id that can be appended to a
// string.
template <class Record>
Outcome outcome_of(const base::Result<std::vector<Record>, RestError>& result) {
    if (!result) return {error_kind(result.error()), error_text(result.error())};
    std::string ids;
    // The comma goes before each id but the first: "11" and "13" become "11,13", and an empty list
    // stays "".
    for (const auto& record : *result) ids += (ids.empty() ? "" : ",") + record.id;
    return {"ok", ids};
}

// A profile is a single record, so its text is just the one id.
Outcome outcome_of(const base::Result<UserProfile, RestError>& result) {
    if (!result) return {error_kind(result.error()), error_text(result.error())};
    return {"ok", result->id};
}

// Runs one operation to its end and flattens the result. The strings are passed by reference,
// which is fine because block_on does not return before the coroutine has finished with them.
Outcome fetch(Op op, const std::string& base_url, const std::string& id, const std::string& token) {
    switch (op) {
        case Op::Roles:
            return outcome_of(base::block_on(fetch_roles(base_url, id, token)));
        case Op::Members:
            return outcome_of(base::block_on(fetch_members(base_url, id, token)));
        case Op::Channels:
            return outcome_of(base::block_on(fetch_channels(base_url, id, token)));
        case Op::Profile:
            return outcome_of(base::block_on(fetch_profile(base_url, id, token)));
    }
    // An empty kind matches neither "ok" nor an error's name, so an unknown operation cannot pass
    // a check on the kind.
    return {};
}

// The raw path each operation requests for an id already escaped.
std::string path_of(Op op, const std::string& id) {
    // The id is inserted as it stands. A test with special characters must pass the escaped form,
    // or the route will not match what the client sends.
    switch (op) {
        case Op::Roles:
            return fmt::format("/api/v1/servers/{}/roles", id);
        case Op::Members:
            return fmt::format("/api/v1/servers/{}/members", id);
        case Op::Channels:
            return fmt::format("/api/v1/servers/{}/channels", id);
        case Op::Profile:
            return fmt::format("/api/v1/users/{}/profile", id);
    }
    return {};
}

// Each test gets a fresh server with two accounts and one chat server. The first account owns that
// server and the token; the second is not yet a member, so a test that wants it there must add it.
class Fetches : public ::testing::Test {
  protected:
    void SetUp() override {
        // Started before the model is filled. The accounts are then added directly to the model,
        // which leaves no entries in the request log that tests count.
        server.start();
        auto& model = server.model();
        me = model.add_account({.email = "ayse@ornek.com",
                                .password = "parola123",
                                .handle = "ayse",
                                .username = "Ayse"});
        other = model.add_account(
            {.email = "bora@ornek.com", .password = "parola123", .handle = "bora"});
        token = model.issue_tokens(me).access_token;
        server_id = model.create_server(me, "Kulup");
    }
    // GoogleTest calls this even after a failed assertion in the test body, so the server is
    // stopped in that case too.
    void TearDown() override { server.stop(); }

    TestServer server;
    std::string me;
    std::string other;
    std::string token;
    std::string server_id;
};

TEST_F(Fetches, GoodRepliesAreReadInTheServersOrder) {
    auto& model = server.model();
    // The order of these two calls matters: the channels are expected back in the order in which
    // they were created.
    const std::string voice = model.add_channel(server_id, "ses", "voice");
    const std::string news = model.add_channel(server_id, "duyurular");
    model.add_member(server_id, other, "moderator");
    // The lowest role is created first although it must come back last, so a list in order of
    // creation would fail the test.
    const std::string low = model.add_role(server_id, "alt", 0, 1);
    const std::string high = model.add_role(server_id, "ust", 0xff0000, 5);
    const std::string tied = model.add_role(server_id, "ust2", 0, 5);
    // This channel came with the new server and was not added here; its id is read from the model
    // because the test did not choose it.
    const std::string general = model.channels_of(me, server_id)->front().id;

    const auto channels = base::block_on(fetch_channels(server.base_url(), server_id, token));
    ASSERT_TRUE(channels.ok()) << rest_error_debug(channels.error());
    // The server's first channel plus the two added above.
    ASSERT_EQ(channels->size(), 3u);
    // Compares whole records, so the name and the type are checked together with the id.
    EXPECT_EQ((*channels)[0], (ServerChannel{general, "genel", "text"}));
    EXPECT_EQ((*channels)[1], (ServerChannel{voice, "ses", "voice"}));
    EXPECT_EQ((*channels)[2], (ServerChannel{news, "duyurular", "text"}));

    const auto members = base::block_on(fetch_members(server.base_url(), server_id, token));
    ASSERT_TRUE(members.ok()) << rest_error_debug(members.error());
    // The owner counts as a member without being added, and comes before the one who joined later.
    ASSERT_EQ(members->size(), 2u);
    EXPECT_EQ((*members)[0].id, me);
    EXPECT_EQ((*members)[0].role, "owner");
    EXPECT_EQ((*members)[1].id, other);
    EXPECT_EQ((*members)[1].role, "moderator");

    // Higher position first; the two at 5 by id, the older (smaller) id first.
    const auto roles = base::block_on(fetch_roles(server.base_url(), server_id, token));
    ASSERT_TRUE(roles.ok()) << rest_error_debug(roles.error());
    ASSERT_EQ(roles->size(), 3u);
    // The full record shows that colour and position are not swapped; the two roles after it are
    // told apart by id.
    EXPECT_EQ((*roles)[0], (ServerRole{high, "ust", 0xff0000, 5}));
    EXPECT_EQ((*roles)[1].id, tied);
    EXPECT_EQ((*roles)[2].id, low);

    // "@me" reaches the server unescaped and names the caller; another user by id.
    const auto mine = base::block_on(fetch_profile(server.base_url(), "@me", token));
    // A failed result has no profile to look into, so the test stops here and prints the error.
    ASSERT_TRUE(mine.ok()) << rest_error_debug(mine.error());
    EXPECT_EQ(mine->id, me);
    EXPECT_EQ(mine->username, "Ayse");
    EXPECT_EQ(mine->handle, "ayse");
    // If the client escaped the sign, the path would contain %40me and this count would be 0.
    EXPECT_EQ(server.requests().count("GET", "/api/v1/users/@me/profile"), 1u);
    const auto theirs = base::block_on(fetch_profile(server.base_url(), other, token));
    ASSERT_TRUE(theirs.ok()) << rest_error_debug(theirs.error());
    EXPECT_EQ(theirs->id, other);
    EXPECT_EQ(theirs->handle, "bora");

    // Every request carried the access token as bearer token and no body.
    const auto all = server.requests().all();
    // One each for channels, members and roles and two for profiles. More would mean that a fetch
    // asks twice.
    ASSERT_EQ(all.size(), 5u);
    for (const auto& request : all) {
        EXPECT_EQ(request.method(), "GET") << request.path();
        EXPECT_EQ(request.header("Authorization"), "Bearer " + token) << request.path();
        EXPECT_TRUE(request.body().empty()) << request.path();
    }
}

// The table of bad replies: each row scripts one reply for one operation's route.
TEST_F(Fetches, BadRepliesFailOrGiveEmptyListsAsEachOperationReadsThem) {
    struct Case {
        std::string name;
        Op op;
        Fault reply;
        std::string kind;  // "ok" or the error's kind
        std::string text;  // the ids, or the error text
        bool prefix;       // the text is only the start (the rest is the client's own wording)
    };
    // The middle id is a number, not a string: that entry is dropped, while its neighbours on both
    // sides are kept.
    const std::string members_three =
        R"([{"id":"11","username":"a"},{"id":12,"username":"b"},{"id":"13","username":"c"}])";
    // The text is complete, valid JSON, so a client that missed the early end of the body would
    // report success. The failure has to come from reading, not from parsing.
    const auto cut = Fault::cut_body(200, R"([{"id":"1","name":"yarim","type":"text"}])");
    // The operations differ on purpose in some rows. An empty 200 body is an empty list for roles
    // but an error for the other three. An object instead of an array reads as an empty list,
    // while a profile needs an object with a text id. An error status is Sunucu when the body has
    // a code and a message; otherwise it is Yerel with the status and the raw body. A connection
    // dropped after the request is Yerel too, unlike a refused one.
    const std::vector<Case> cases = {
        {"empty 200 roles", Op::Roles, Fault::reply(200, ""), "ok", "", false},
        {"empty 200 members", Op::Members, Fault::reply(200, ""), "Yerel",
         "uye listesi cozulemedi: ", true},
        {"empty 200 channels", Op::Channels, Fault::reply(200, ""), "Yerel",
         "kanal listesi cozulemedi: ", true},
        {"empty 200 profile", Op::Profile, Fault::reply(200, ""), "Yerel",
         "profil cozulemedi: ", true},
        {"object roles", Op::Roles, Fault::reply(200, R"({"id":"1"})"), "ok", "", false},
        {"object members", Op::Members, Fault::reply(200, R"({"id":"1"})"), "ok", "", false},
        {"object channels", Op::Channels, Fault::reply(200, R"({"id":"1"})"), "ok", "", false},
        {"numeric id skipped", Op::Members, Fault::reply(200, members_three), "ok", "11,13", false},
        {"array profile", Op::Profile, Fault::reply(200, R"([{"id":"1"}])"), "Yerel",
         "profil eksik alan", false},
        {"profile without id", Op::Profile, Fault::reply(200, R"({"username":"a"})"), "Yerel",
         "profil eksik alan", false},
        {"profile numeric id", Op::Profile, Fault::reply(200, R"({"id":7,"username":"a"})"),
         "Yerel", "profil eksik alan", false},
        {"not json roles", Op::Roles, Fault::reply(200, "{"), "Yerel",
         "rol listesi yaniti cozulemedi: ", true},
        {"not json members", Op::Members, Fault::reply(200, "<html>"), "Yerel",
         "uye listesi cozulemedi: ", true},
        {"not json channels", Op::Channels, Fault::reply(200, "[1,"), "Yerel",
         "kanal listesi cozulemedi: ", true},
        {"not json profile", Op::Profile, Fault::reply(200, "{"), "Yerel",
         "profil cozulemedi: ", true},
        {"body cut roles", Op::Roles, cut, "Yerel", "rol listesi yaniti okunamadi: ", true},
        {"body cut members", Op::Members, cut, "Yerel", "uye listesi okunamadi: ", true},
        {"body cut channels", Op::Channels, cut, "Yerel", "kanal listesi okunamadi: ", true},
        {"body cut profile", Op::Profile, Fault::cut_body(200, R"({"id":"1","username":"a"})"),
         "Yerel", "profil okunamadi: ", true},
        // The status is looked at before the JSON: a 2xx-only reading would miss these.
        {"500 not json members", Op::Members, Fault::reply(500, "bozuk"), "Yerel",
         "uye listesi basarisiz (500 Internal Server Error): bozuk", false},
        {"500 not json profile", Op::Profile, Fault::reply(500, "bozuk"), "Yerel",
         "profil basarisiz (500 Internal Server Error): bozuk", false},
        {"403 with code roles", Op::Roles, Fault::error(403, "forbidden", "yetkin yok"), "Sunucu",
         "forbidden|yetkin yok", false},
        {"dropped channels", Op::Channels, Fault::drop(), "Yerel",
         "kanal listesi istegi basarisiz: ", true},
        {"dropped profile", Op::Profile, Fault::drop(), "Yerel", "profil istegi basarisiz: ", true},
    };
    const std::string id = "77";
    for (const auto& c : cases) {
        // Rows share routes, so a reply left over from an earlier row could otherwise answer this
        // one.
        server.faults().clear();
        // The scripted path is built from the same operation as the fetch below, so the reply is
        // tied to the one route that this fetch requests.
        server.faults().script({.method = "GET", .path = path_of(c.op, id)}, c.reply);
        const Outcome got = fetch(c.op, server.base_url(), id, token);
        EXPECT_EQ(got.kind, c.kind) << c.name << ": " << got.text;
        if (c.prefix) {
            // Finding the text at position 0 means it is the start; a match further in does not
            // count.
            EXPECT_EQ(got.text.rfind(c.text, 0), 0u) << c.name << ": " << got.text;
            // The client's description follows: a bare prefix would hide a lost cause.
            EXPECT_GT(got.text.size(), c.text.size()) << c.name;
        } else {
            EXPECT_EQ(got.text, c.text) << c.name;
        }
    }
}

// The server's own 404 answers carry a code and a message: every operation hands them on.
TEST_F(Fetches, NotFoundWithCodeAndMessageIsSunucuForEveryOperation) {
    // No reply is scripted here, so the answers come from the test server's own handling of
    // unknown ids. A profile names the user, not the server, as what was not found.
    const struct {
        Op op;
        std::string id;
        std::string text;
    } cases[] = {
        {Op::Roles, "999999", "not_found|sunucu bulunamadi"},
        {Op::Members, "999999", "not_found|sunucu bulunamadi"},
        {Op::Channels, "999999", "not_found|sunucu bulunamadi"},
        {Op::Profile, "999999", "not_found|kullanici bulunamadi"},
    };
    for (const auto& c : cases) {
        const Outcome got = fetch(c.op, server.base_url(), c.id, token);
        // The kind is checked apart from the text, so a 404 that ends up as a local error is
        // visible as such.
        EXPECT_EQ(got.kind, "Sunucu") << op_name(c.op) << ": " << got.text;
        EXPECT_EQ(got.text, c.text) << op_name(c.op);
    }
}

TEST_F(Fetches, UnreachableServerIsUlasilamadiForEveryOperation) {
    std::uint16_t closed = 0;
    {
        asio::io_context context;
        // Port 0 lets the system choose, which avoids a fixed number that another program might be
        // using.
        asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
        // Has to be read while the acceptor is open. The end of the block closes it, and
        // connections to this port are then refused.
        closed = acceptor.local_endpoint().port();
    }
    const std::string base = fmt::format("http://127.0.0.1:{}", closed);
    const struct {
        Op op;
        std::string label;
    } cases[] = {{Op::Roles, "rol listesi"},
                 {Op::Members, "uye listesi"},
                 {Op::Channels, "kanal listesi"},
                 {Op::Profile, "profil"}};
    for (const auto& c : cases) {
        // The id is well formed, so the check on ids lets it through and the failure comes from
        // connecting.
        const Outcome got = fetch(c.op, base, "5", token);
        EXPECT_EQ(got.kind, "Ulasilamadi") << op_name(c.op) << ": " << got.text;
        // Each operation puts its own label before the cause; the wording after it comes from the
        // system or the client and is not compared.
        EXPECT_EQ(got.text.rfind(c.label + ": ", 0), 0u) << op_name(c.op) << ": " << got.text;
    }
}

// An id that would name another resource is refused before anything is sent; any other id
// reaches the server as exactly one segment.
TEST_F(Fetches, IdsGoIntoThePathAsOneSegment) {
    for (const Op op : {Op::Roles, Op::Members, Op::Channels, Op::Profile}) {
        // An empty id would leave an empty segment, and "." and ".." are removed when a path is
        // resolved, so "/servers/../roles" would become "/roles".
        for (const std::string bad : {"", ".", ".."}) {
            const Outcome got = fetch(op, server.base_url(), bad, token);
            EXPECT_EQ(got.kind, "Yerel") << op_name(op) << " '" << bad << "'";
            // The refused id is repeated at the end of the text; for the empty one the text ends
            // after the colon and the blank.
            EXPECT_EQ(got.text, "gecersiz kimlik: " + bad) << op_name(op);
        }
    }
    // Twelve calls, four operations with three ids each, and none of them reached the server.
    EXPECT_EQ(server.requests().size(), 0u);

    const std::string tricky = "1/../2?x#y";
    // The slashes, the question mark and the hash become %2F, %3F and %23. The dots stay as they
    // are, because between escaped slashes they no longer form a segment of their own.
    const std::string escaped = "1%2F..%2F2%3Fx%23y";
    for (const Op op : {Op::Roles, Op::Members, Op::Channels, Op::Profile}) {
        // The reply must suit the operation, since a profile without an id would fail: an object
        // for the profile, an empty array for the lists.
        server.faults().script({.method = "GET", .path = path_of(op, escaped)},
                               Fault::reply(200, op == Op::Profile ? R"({"id":"1"})" : "[]"));
        const Outcome got = fetch(op, server.base_url(), tricky, token);
        EXPECT_EQ(got.kind, "ok") << op_name(op) << ": " << got.text;
        EXPECT_EQ(server.requests().count("GET", path_of(op, escaped)), 1u) << op_name(op);
    }
    // With none sent in the first half, exactly one request for each operation remains, so no
    // fetch also tried an unescaped path.
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace pelmaris::server
