// The pure halves of the REST client: error mapping, reason phrases, reading a reply, ids in
// paths.
#include "core/server/rest_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/server/rest_client.h"
#include "core/server/rest_path.h"

namespace pelmaris::server {
namespace {

// The expected text includes the number, so one string comparison checks both the code and its
// phrase.
struct StatusCase {
    unsigned status;
    std::string text;
};

// A code without a standard phrase still yields the number followed by a fixed placeholder. The
// phrase can't be guessed from the first digit: 200 has one, while 299 gets "299 <unknown status
// code>".
TEST(RestStatusText, StandardPhrasesAndUnknownCodes) {
    const std::vector<StatusCase> cases = {
        {200, "200 OK"},
        {204, "204 No Content"},
        {103, "103 Early Hints"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {404, "404 Not Found"},
        {409, "409 Conflict"},
        {413, "413 Payload Too Large"},
        {418, "418 I'm a teapot"},
        {422, "422 Unprocessable Entity"},
        {425, "425 Too Early"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {503, "503 Service Unavailable"},
        {511, "511 Network Authentication Required"},
        // Codes some servers use but no standard names.
        {199, "199 <unknown status code>"},
        {299, "299 <unknown status code>"},
        {444, "444 <unknown status code>"},
        {499, "499 <unknown status code>"},
        {599, "599 <unknown status code>"},
        {999, "999 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_text(c.status), c.text) << c.status;
}

// One row for map_status_error. The name only labels a failure; comparing whole RestError values
// checks which alternative was chosen as well as its text.
struct StatusErrorCase {
    std::string name;
    std::string body;
    unsigned status;
    RestError expected;
};

// The body, not the status, picks the kind of error. A JSON object whose code is a non-empty
// string gives Sunucu, even with status 299; anything else gives Yerel with the raw body appended
// unchanged, trailing newline included. A missing or non-string message is replaced by the label
// and status, but an empty string counts as a message and stays empty.
TEST(RestMapStatusError, CodeAndMessageRules) {
    const std::vector<StatusErrorCase> cases = {
        {"code and message", R"({"code":"bulunamadi","message":"kanal yok"})", 404,
         Sunucu{"bulunamadi", "kanal yok"}},
        {"code without message", R"({"code":"gecersiz"})", 400,
         Sunucu{"gecersiz", "davet basarisiz (400 Bad Request)"}},
        {"message of another type", R"({"code":"gecersiz","message":5})", 400,
         Sunucu{"gecersiz", "davet basarisiz (400 Bad Request)"}},
        {"empty message kept", R"({"code":"yasak","message":""})", 403, Sunucu{"yasak", ""}},
        {"empty code", R"({"code":"","message":"m"})", 401,
         Yerel{R"(davet basarisiz (401 Unauthorized): {"code":"","message":"m"})"}},
        {"numeric code", R"({"code":7,"message":"m"})", 401,
         Yerel{R"(davet basarisiz (401 Unauthorized): {"code":7,"message":"m"})"}},
        {"no code", R"({"message":"m"})", 409,
         Yerel{R"(davet basarisiz (409 Conflict): {"message":"m"})"}},
        {"plain text", "Internal Server Error\n", 500,
         Yerel{"davet basarisiz (500 Internal Server Error): Internal Server Error\n"}},
        {"empty body", "", 502, Yerel{"davet basarisiz (502 Bad Gateway): "}},
        {"array body", R"([{"code":"x"}])", 400,
         Yerel{R"(davet basarisiz (400 Bad Request): [{"code":"x"}])"}},
        {"trailing garbage", R"({"code":"x"} y)", 400,
         Yerel{R"(davet basarisiz (400 Bad Request): {"code":"x"} y)"}},
        {"unknown status", R"({"code":"x"})", 299,
         Sunucu{"x", "davet basarisiz (299 <unknown status code>)"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_status_error(c.body, "davet", c.status), c.expected) << c.name;
    }
}

// Connect and Timeout both become Ulasilamadi, holding "label: description". Other becomes Yerel
// with its own wording, since an invalid URL says nothing about whether the server can be reached.
TEST(RestMapTransportError, ConnectAndTimeoutAreUnreachable) {
    // This is only text handed to the mapping; no request is sent.
    const std::string description =
        "error sending request for url (http://127.0.0.1:9/api/v1/x): Connection refused";
    EXPECT_EQ(map_transport_error({SendFailure::Connect, description}, "DM listesi"),
              RestError(Ulasilamadi{"DM listesi: " + description}));
    EXPECT_EQ(map_transport_error({SendFailure::Timeout, "t"}, "yenileme"),
              RestError(Ulasilamadi{"yenileme: t"}));
    EXPECT_EQ(map_transport_error({SendFailure::Other, "invalid URL: x"}, "giris"),
              RestError(Yerel{"giris istegi basarisiz: invalid URL: x"}));

    // The same error has two renderings: the message drops the label and description, while the
    // detail appends them as "profil: d".
    const RestError unreachable = map_transport_error({SendFailure::Connect, "d"}, "profil");
    EXPECT_EQ(rest_error_message(unreachable), "sunucuya ulasilamadi");
    EXPECT_EQ(rest_error_detail(unreachable), "sunucuya ulasilamadi: profil: d");
}

// Builds a reply without any network. The body starts as readable text; a test that needs a failed
// read overwrites it with base::err.
HttpReply reply(unsigned status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Every status from 200 to 299 is a success. A blank body becomes JSON null, so the result is the
// same as for a literal null body.
TEST(RestReadApiReply, SuccessBodies) {
    struct Case {
        std::string name;
        HttpReply reply;
        boost::json::value expected;
    };
    // In the last row the bytes FF and FE are each replaced by their own U+FFFD (EF BF BD), giving
    // two between a and b. The literals are split before b because a hex escape would otherwise
    // take b as another digit.
    const std::vector<Case> cases = {
        {"204 empty", reply(204, ""), nullptr},
        {"white space", reply(200, " \r\n\t "), nullptr},
        // U+00A0 and U+2028 are Unicode white space too.
        {"unicode white space", reply(200, "\xC2\xA0\xE2\x80\xA8"), nullptr},
        {"object", reply(200, R"( {"id":"5"} )"), boost::json::object{{"id", "5"}}},
        {"299 counts as success", reply(299, "[1]"), boost::json::array{1}},
        {"json null", reply(201, "null"), nullptr},
        {"invalid utf-8 replaced",
         reply(200,
               "\"a\xFF\xFE"
               "b\""),
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) {
        auto result = read_api_reply(c.reply, "mesaj");
        // Must stop here on an error, because the next line dereferences the result.
        ASSERT_TRUE(result.ok()) << c.name << ": " << rest_error_debug(result.error());
        EXPECT_EQ(*result, c.expected) << c.name;
    }
}

TEST(RestReadApiReply, Failures) {
    HttpReply unreadable = reply(200, "");
    unreadable.body = base::err(std::string("error reading response body: timed out"));
    HttpReply unreadable_error = reply(500, "");
    unreadable_error.body = base::err(std::string("cut"));

    struct Case {
        std::string name;
        HttpReply reply;
        RestError expected;
    };
    // 199 and 300 sit just outside the success range and pin both of its ends. Replacement of
    // invalid UTF-8 applies to error texts too, so "k\xFF" ends in EF BF BD.
    const std::vector<Case> cases = {
        {"199 is an error", reply(199, ""), Yerel{"mesaj basarisiz (199 <unknown status code>): "}},
        {"300 is an error", reply(300, "x"), Yerel{"mesaj basarisiz (300 Multiple Choices): x"}},
        {"server error", reply(404, R"({"code":"yok","message":"kanal yok"})"),
         Sunucu{"yok", "kanal yok"}},
        {"body unreadable", unreadable,
         Yerel{"mesaj yaniti okunamadi: error reading response body: timed out"}},
        // The body is read before the status is looked at.
        {"body unreadable beats status", unreadable_error, Yerel{"mesaj yaniti okunamadi: cut"}},
        {"error body with invalid utf-8", reply(500, "k\xFF"),
         Yerel{"mesaj basarisiz (500 Internal Server Error): k\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        auto result = read_api_reply(c.reply, "mesaj");
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.expected) << c.name << ": " << rest_error_debug(result.error());
    }
}

// The status is 200 throughout, so only parsing can fail: a bare word, a second value after a
// complete one, a truncated object and a trailing comma.
TEST(RestReadApiReply, NotJsonNamesTheParserFailure) {
    for (const std::string body : {"ok", "{\"a\":1} {}", "{\"a\":", "[1,]"}) {
        auto result = read_api_reply(reply(200, body), "hesap silme");
        ASSERT_FALSE(result.ok()) << body;
        const auto* local = std::get_if<Yerel>(&result.error());
        ASSERT_NE(local, nullptr) << body;
        const std::string prefix = "hesap silme yaniti cozulemedi: ";
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the text begins with the prefix.
        EXPECT_EQ(local->text.rfind(prefix, 0), 0u) << local->text;
        // Only the presence of a description is checked, so the parser's wording may change
        // freely.
        EXPECT_GT(local->text.size(), prefix.size()) << "the parser's description is missing";
    }
}

// Letters, digits and -._~ pass through; other bytes become % and two uppercase hex digits, so ü,
// two bytes in UTF-8, gives %C3%BC. The percent sign is encoded as well: "%2F" becomes "%252F" and
// decodes back to the id rather than to a slash.
TEST(RestPathSegment, EncodesOneSegment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234567890", "1234567890"},
        {"abc-_.~", "abc-_.~"},
        {"a/b", "a%2Fb"},
        {"a?b#c", "a%3Fb%23c"},
        {"%2F", "%252F"},
        {"a b", "a%20b"},
        {"...", "..."},
        {".a", ".a"},
        {"ü", "%C3%BC"},
        {"@me", "%40me"},
    };
    for (const auto& [id, encoded] : cases) {
        auto result = path_segment(id);
        ASSERT_TRUE(result.ok()) << id;
        EXPECT_EQ(*result, encoded) << id;
    }
}

// Encoding can't help with these ids, since dots are left as they are. URL normalisation would
// resolve "/a/../b" to "/b", and an empty id would leave an empty segment. Only the exact ids are
// refused; "..." and ".a" are accepted above.
TEST(RestPathSegment, RefusesIdsThatChangeThePath) {
    for (const std::string id : {"", ".", ".."}) {
        auto result = path_segment(id);
        ASSERT_FALSE(result.ok()) << id;
        EXPECT_EQ(result.error(), RestError(Yerel{"gecersiz kimlik: " + id}));
    }
}

}  // namespace
}  // namespace pelmaris::server
