/*
 * Checks how JSON from the server becomes message and read state records. Each test parses inline
 * text, hands it to a reader and mostly compares the whole record, so a value that lands in the
 * wrong field is noticed too. A missing or unusable id gives no record, while other unusable
 * members fall back to empty or zero. The list reader applies the same rules to each element and
 * drops those that fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/server/records_messages.h"
#include "tests/core/server/readers_fixture.h"

namespace pelmaris::server {
namespace {

using testing::parse;

// --- HistoryMessage ---

TEST(ReadHistoryMessage, ReadsNestedAuthor) {
    // The nested author is flattened into the record. Its avatar hash is kept as sent, even when
    // it is not a valid image hash.
    const auto message = read_history_message(
        parse(R"({"id":"100","channel_id":"c","content":"selam",)"
              R"("author":{"id":"u","username":"ali","avatar_hash":"NOT-A-HASH"}})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(*message,
              (HistoryMessage{"100", "c", "u", "ali", std::string("NOT-A-HASH"), "selam"}));
}

TEST(ReadHistoryMessage, OptionalPartsDefaultToEmpty) {
    const auto bare = read_history_message(parse(R"({"id":"1"})"));
    ASSERT_TRUE(bare);
    // An absent avatar hash is nullopt, while absent texts are empty strings.
    EXPECT_EQ(*bare, (HistoryMessage{"1", "", "", "", std::nullopt, ""}));

    // A numeric author id reads as the empty text; a non-object author has no members.
    const auto numeric = read_history_message(
        parse(R"({"id":"1","channel_id":5,"author":{"id":7,"avatar_hash":3},"content":null})"));
    ASSERT_TRUE(numeric);
    EXPECT_EQ(*numeric, *bare);
    const auto listed = read_history_message(parse(R"({"id":"1","author":["u","ali"]})"));
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, *bare);
}

// A numeric id is refused here, although a read state accepts a number as its channel id.
TEST(ReadHistoryMessage, IdMustBeANonEmptyString) {
    for (const char* json : {R"({"id":""})", R"({"id":100})", R"({"id":null})",
                             R"({"content":"x"})", R"(["1"])", R"("1")"}) {
        EXPECT_FALSE(read_history_message(parse(json))) << json;
    }
}

// --- ReadState ---

struct ReadStateCase {
    const char* json;
    // Holds nullopt when the reader must give no record.
    std::optional<ReadState> expected;
};

TEST(ReadReadState, IdsAndCountsFollowTheirRules) {
    const std::optional<ReadState> unreadable;
    // Message ids may be numbers or digit texts: "+9" reads as 9, while "12a" and
    // 18446744073709551616, one more than 64 bits hold, read as 0. The unread count must be a JSON
    // integer and is held between 0 and 100, so 250 becomes 100 and -3 becomes 0. A numeric
    // channel id turns into text, but -5 and 1.5 leave no record.
    const ReadStateCase cases[] = {
        {R"({"channel_id":"c"})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":7,"last_read_id":42,"last_message_id":"43","unread_count":5})",
         ReadState{"7", 42, 43, 5}},
        {R"({"channel_id":"c","last_read_id":"12a","last_message_id":"+9"})",
         ReadState{"c", 0, 9, 0}},
        {R"({"channel_id":"c","last_read_id":18446744073709551615,)"
         R"("last_message_id":"18446744073709551616"})",
         ReadState{"c", 18446744073709551615ull, 0, 0}},
        {R"({"channel_id":"c","last_read_id":-1,"last_message_id":1.0})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":"c","last_read_id":"","last_message_id":null})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":"c","unread_count":250})", ReadState{"c", 0, 0, 100}},
        {R"({"channel_id":"c","unread_count":100})", ReadState{"c", 0, 0, 100}},
        {R"({"channel_id":"c","unread_count":18446744073709551615})", ReadState{"c", 0, 0, 100}},
        {R"({"channel_id":"c","unread_count":-3})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":"c","unread_count":2.0})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":"c","unread_count":"4"})", ReadState{"c", 0, 0, 0}},
        {R"({"channel_id":18446744073709551615})", ReadState{"18446744073709551615", 0, 0, 0}},
        {R"({"channel_id":-5})", unreadable},
        {R"({"channel_id":1.5})", unreadable},
        {R"({"channel_id":null})", unreadable},
        {R"({"last_read_id":1})", unreadable},
        {R"([{"channel_id":"c"}])", unreadable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_read_state(parse(c.json)), c.expected) << c.json;
    }
}

TEST(ReadReadStateList, SkipsBadElementsAndNonArrays) {
    const auto states = read_read_state_list(
        parse(R"([{"channel_id":"a"}, {"channel_id":-1}, 3, {"channel_id":2,"unread_count":1}])"));
    // The elements with channel id -1 and the bare 3 are dropped; the other two keep their order.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].channel_id, "a");
    EXPECT_EQ(states[1], (ReadState{"2", 0, 0, 1}));
    // A single object is not treated as a list of one.
    EXPECT_TRUE(read_read_state_list(parse(R"({"channel_id":"a"})")).empty());
}

}  // namespace
}  // namespace pelmaris::server
