/*
 * Checks that the raw text of a session reply becomes a pair of tokens, or an error text that says
 * what is wrong with it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/server/records_session.h"

namespace pelmaris::server {
namespace {

TEST(ReadSessionResponse, ReadsBothTokensAndIgnoresOtherMembers) {
    // White space around the object and unknown members such as user must not disturb the reading.
    const auto reply =
        read_session_response(" {\"token\":\"a\",\"refresh_token\":\"r\",\"user\":{\"id\":1}}\n");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, (SessionResponse{"a", "r"}));
    const auto empty = read_session_response(R"({"token":"","refresh_token":""})");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, (SessionResponse{"", ""}));
}

struct BadReply {
    const char* body;
    const char* names;  // what the error text must mention
};

TEST(ReadSessionResponse, FailuresDescribeTheProblemAndNameTheMember) {
    // A repeated member is an error here, even though both values are strings; neither the first
    // nor the last one wins.
    const BadReply cases[] = {
        {R"({"refresh_token":"r"})", "`token`"},
        {R"({"token":"a"})", "`refresh_token`"},
        {R"({"token":1,"refresh_token":"r"})", "`token`"},
        {R"({"token":"a","refresh_token":null})", "`refresh_token`"},
        {R"({"token":"a","token":"b","refresh_token":"r"})", "duplicate"},
        {R"({"token":"a","refresh_token":"r","refresh_token":"s"})", "duplicate"},
        {R"(["a","r"])", "object"},
        {"", ""},
        {R"({"token":"a","refresh_token":"r"} {})", ""},
        {R"({"token":"a",)", ""},
    };
    for (const auto& c : cases) {
        const auto reply = read_session_response(c.body);
        ASSERT_FALSE(reply.ok()) << c.body;
        EXPECT_FALSE(reply.error().empty()) << c.body;
        // An empty names is found at position 0 in every text, so such a case only asks for a
        // failure with some error text.
        EXPECT_NE(reply.error().find(c.names), std::string::npos)
            << c.body << " -> " << reply.error();
    }
}

}  // namespace
}  // namespace pelmaris::server
