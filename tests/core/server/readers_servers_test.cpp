/*
 * Pins how parsed JSON becomes role, member, channel, named-entry and layout records. Each test
 * sends JSON text through the fixture's parse or parse_array into one reader, then compares the
 * returned optional or list with an expected record. Two outcomes are kept apart: a missing or
 * mistyped id empties the optional, while an optional field of the wrong type falls back to its
 * default. List readers drop the elements that cannot be read and keep the rest in order. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "tests/core/server/readers_fixture.h"

namespace pelmaris::server {
namespace {

using testing::kHash;
using testing::kUpperHash;
using testing::parse;
using testing::parse_array;

// --- ServerRole ---

struct RoleNumberCase {
    // Pasted into the JSON unquoted, so a case can also be a quoted string, true, null or an
    // integer beyond the signed 64-bit range.
    const char* number;
    std::uint32_t color;
    std::int64_t position;
};

// Both fields get the same token because they convert differently. For 4294967297, which is 2^32 +
// 1, the colour keeps the low 32 bits and becomes 1 while the position keeps the whole number.
// 18446744073709551615 fits only an unsigned 64-bit integer: its low 32 bits are all set, so the
// colour is 0xFFFFFFFF, but the position drops to 0. 2.0 counts as a fraction, not as the integer
// 2.
TEST(ReadRole, ColourAndPositionNumberRules) {
    const RoleNumberCase cases[] = {
        {"0", 0, 0},
        {"16711680", 0xFF0000, 16711680},
        {"4294967295", 0xFFFFFFFF, 4294967295},
        {"4294967296", 0, 4294967296},  // colour keeps the low 32 bits only
        {"4294967297", 1, 4294967297},
        {"-3", 0, -3},  // negative: no colour, position kept
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775807", 0xFFFFFFFF, INT64_MAX},
        {"18446744073709551615", 0xFFFFFFFF, 0},  // above i64: position 0
        {"1.5", 0, 0},
        {"2.0", 0, 0},
        {"\"5\"", 0, 0},
        {"true", 0, 0},
        {"null", 0, 0},
    };
    for (const auto& c : cases) {
        const std::string json =
            std::string(R"({"id":"r","color":)") + c.number + R"(,"position":)" + c.number + "}";
        const auto role = read_role(parse(json));
        // A bad number must not reject the role. This is an ASSERT because the next lines
        // dereference the optional.
        ASSERT_TRUE(role) << json;
        EXPECT_EQ(role->color, c.color) << json;
        EXPECT_EQ(role->position, c.position) << json;
    }
}

TEST(ReadRole, IdIsARequiredString) {
    const auto role = read_role(parse(R"({"id":"r1","name":"Yonetici"})"));
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, (ServerRole{"r1", "Yonetici", 0, 0}));
    const auto unnamed = read_role(parse(R"({"id":"r1","name":7})"));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->name, "");
    // The last two inputs are not objects, so the reader has to check the kind of value before it
    // looks for members.
    for (const char* json : {R"({"id":1,"name":"a"})", R"({"name":"a"})", "null", R"(["r1"])"}) {
        EXPECT_FALSE(read_role(parse(json))) << json;
    }
}

// --- ServerMember ---

TEST(ReadMember, DefaultsApplyOnlyToMissingOrNonStringFields) {
    const auto bare = read_member(parse(R"({"id":"m"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (ServerMember{"m", "?", "member", false, std::nullopt, std::nullopt, {}}));

    // The fields have near-miss types: "yes" is not true, a number is not read as a time-out in
    // milliseconds, and the string "1" is not a list of one role. Equality with the bare member
    // shows that none of them changes a default.
    const auto wrong_types =
        read_member(parse(R"({"id":"m","username":5,"role":null,"is_guest":"yes",)"
                          R"("avatar_hash":1,"timeout_until":1704067200000,"role_ids":"1"})"));
    ASSERT_TRUE(wrong_types);
    EXPECT_EQ(*wrong_types, *bare);

    // An empty string is still a string, so it satisfies the id and is not replaced by the
    // defaults "?" and "member".
    const auto empty = read_member(parse(R"({"id":"","username":"","role":""})"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->id, "");
    EXPECT_EQ(empty->username, "");
    EXPECT_EQ(empty->role, "");
}

TEST(ReadMember, ReadsEveryField) {
    const std::string json =
        std::string(
            R"({"id":"m","username":"ali","role":"admin","is_guest":true,"avatar_hash":")") +
        std::string(kHash) +
        R"(","timeout_until":"2024-02-29T12:34:56.789+03:00","role_ids":["1",2,-3,2.5,null]})";
    const auto member = read_member(parse(json));
    ASSERT_TRUE(member);
    // 12:34:56.789 at +03:00 is 09:34:56.789 UTC, which is 1709199296789 ms since the epoch.
    // Integer role ids become decimal text, while 2.5 and null are dropped without rejecting the
    // member.
    EXPECT_EQ(*member, (ServerMember{"m",
                                     "ali",
                                     "admin",
                                     true,
                                     std::string(kHash),
                                     std::int64_t{1709199296789},
                                     {"1", "2", "-3"}}));
}

// Either bad field is dropped alone and the member survives. The time stamp is wrong only in its
// lower-case t.
TEST(ReadMember, StrictHashAndMalformedTimeoutGiveNone) {
    const std::string json = std::string(R"({"id":"m","avatar_hash":")") + std::string(kUpperHash) +
                             R"(","timeout_until":"2024-01-01t00:00:00Z"})";
    const auto member = read_member(parse(json));
    ASSERT_TRUE(member);
    EXPECT_EQ(member->avatar_hash, std::nullopt);
    EXPECT_EQ(member->timeout_until, std::nullopt);
}

TEST(ReadMemberList, SkipsMembersWithoutStringIds) {
    const auto members = read_member_list(
        parse_array(R"([{"id":"a"}, {"id":1}, {}, "b", {"id":"c","role":"owner"}])"));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].id, "a");
    EXPECT_EQ(members[1].id, "c");
    EXPECT_EQ(members[1].role, "owner");
    EXPECT_TRUE(read_member_list(parse_array("[]")).empty());
}

// --- ServerChannel and NamedEntry ---

TEST(ReadChannel, DefaultsForNameAndType) {
    const auto bare = read_channel(parse(R"({"id":"c"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (ServerChannel{"c", "kanal", "text"}));
    const auto set = read_channel(parse(R"({"id":"c","name":"","type":"voice"})"));
    ASSERT_TRUE(set);
    EXPECT_EQ(*set, (ServerChannel{"c", "", "voice"}));
    const auto wrong = read_channel(parse(R"({"id":"c","name":null,"type":2})"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, *bare);

    // A channel without a name stays in the list with the default, but one without a string id
    // goes, even when it has a name.
    const auto channels = read_channel_list(
        parse_array(R"([{"id":"1"}, {"id":2}, {"name":"x"}, {"id":"3","type":"voice"}])"));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1], (ServerChannel{"3", "kanal", "voice"}));
}

// Unlike a channel, an entry has no default name: a missing or null name rejects it, while an
// empty one passes.
TEST(ReadNamedEntry, BothFieldsRequiredAsStrings) {
    const auto entry = read_named_entry(parse(R"({"id":"1","name":""})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (NamedEntry{"1", ""}));
    for (const char* json : {R"({"id":"1"})", R"({"id":"1","name":null})", R"({"id":1,"name":"a"})",
                             R"({"name":"a"})"}) {
        EXPECT_FALSE(read_named_entry(parse(json))) << json;
    }
    const auto list = read_named_entry_list(
        parse_array(R"([{"id":"1","name":"genel"}, {"id":"2"}, {"id":"3","name":"ses"}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (NamedEntry{"1", "genel"}));
    EXPECT_EQ(list[1], (NamedEntry{"3", "ses"}));
}

// --- Layout ---

TEST(ReadLayout, IdsMayBeStringsOrSignedIntegers) {
    const auto category = read_layout_category(parse(R"({"id":-4,"name":"Genel"})"));
    ASSERT_TRUE(category);
    EXPECT_EQ(*category, (LayoutCategory{"-4", "Genel"}));
    const auto nameless = read_layout_category(parse(R"({"id":"7"})"));
    ASSERT_TRUE(nameless);
    EXPECT_EQ(*nameless, (LayoutCategory{"7", ""}));

    // Each input goes to both layout readers because they share the id rule. 2.0 is a
    // floating-point token, and 18446744073709551615 does not fit a signed 64-bit integer.
    for (const char* json : {R"({"id":2.0})", R"({"id":18446744073709551615})", R"({"id":null})",
                             R"({"name":"a"})", R"({"id":true})"}) {
        EXPECT_FALSE(read_layout_category(parse(json))) << json;
        EXPECT_FALSE(read_layout_channel(parse(json))) << json;
    }
}

// A category id follows the same rule as an id, but a bad one only leaves the field unset. An
// empty string is kept and differs from no category.
TEST(ReadLayout, ChannelCategoryIsOptional) {
    struct Case {
        const char* json;
        std::optional<std::string> category_id;
    };
    const Case cases[] = {
        {R"({"id":-1})", std::nullopt},
        {R"({"id":"5","category_id":"3"})", "3"},
        {R"({"id":"5","category_id":3})", "3"},
        {R"({"id":"5","category_id":-3})", "-3"},
        {R"({"id":"5","category_id":""})", ""},
        {R"({"id":"5","category_id":null})", std::nullopt},
        {R"({"id":"5","category_id":3.5})", std::nullopt},
        {R"({"id":"5","category_id":18446744073709551615})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto channel = read_layout_channel(parse(c.json));
        ASSERT_TRUE(channel) << c.json;
        EXPECT_EQ(channel->category_id, c.category_id) << c.json;
    }
    EXPECT_EQ(read_layout_channel(parse(R"({"id":-1})"))->id, "-1");
}

}  // namespace
}  // namespace pelmaris::server
