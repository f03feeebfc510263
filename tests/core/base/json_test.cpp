/*
 * Checks the JSON helpers through their results: which texts are read or refused, which kind a
 * number gets, and what the typed member lookups give back. The number tests run parse_json and
 * parse_json_unique_keys over the same texts, so the two parsers cannot drift apart on numbers.
 * Parsed values are also written with to_json_text and read again, which ties the writer to the
 * reader.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelmaris::base {
namespace {

TEST(Json, ParseAcceptsExactlyOneValue) {
    EXPECT_TRUE(parse_json(" {\"a\":1} \n").ok());
    EXPECT_TRUE(parse_json("null").ok());
    EXPECT_FALSE(parse_json("").ok());
    EXPECT_FALSE(parse_json("ok").ok());
    EXPECT_FALSE(parse_json("{} {}").ok());
    EXPECT_FALSE(parse_json("{\"a\":1").ok());
    EXPECT_FALSE(parse_json("{\"a\":1").error().empty());
}

TEST(Json, DuplicateKeysAreFoundAtAnyDepth) {
    EXPECT_TRUE(parse_json_unique_keys("{\"op\":\"a\",\"d\":{\"x\":1,\"y\":2}}").ok());
    // Uniqueness is per object: two sibling objects may each hold an "a".
    EXPECT_TRUE(parse_json_unique_keys("[{\"a\":1},{\"a\":2}]").ok());
    EXPECT_FALSE(parse_json_unique_keys("{\"op\":\"a\",\"op\":\"b\"}").ok());
    // Equal values do not excuse a repeated key.
    EXPECT_FALSE(parse_json_unique_keys("{\"d\":{\"x\":1,\"x\":1}}").ok());
    // Escapes that spell the same key are the same key.
    EXPECT_FALSE(parse_json_unique_keys("{\"op\":1,\"\\u006fp\":2}").ok());
    // Plain parse errors are still errors.
    EXPECT_FALSE(parse_json_unique_keys("{\"a\":").ok());
}

// A number reads as the double nearest to its text, so a value written back reads the same.
TEST(Json, FractionalNumbersReadAsTheNearestDouble) {
    struct Case {
        const char* text;
        double nearest;
    };
    // The last two texts are the smallest normal double and the largest finite one, the edges of
    // the normal range.
    for (const auto& c : {Case{"99e29", 99e29}, Case{"9.899999999999999E30", 9.899999999999999E30},
                          Case{"0.1", 0.1}, Case{"-123456.789e-3", -123456.789e-3},
                          Case{"2.2250738585072014e-308", 2.2250738585072014e-308},
                          Case{"1.7976931348623157e308", 1.7976931348623157e308}}) {
        for (const auto& parsed : {parse_json(c.text), parse_json_unique_keys(c.text)}) {
            ASSERT_TRUE(parsed.ok()) << c.text;
            ASSERT_TRUE(parsed->is_double()) << c.text;
            EXPECT_EQ(parsed->get_double(), c.nearest) << c.text;
            const auto again = parse_json(to_json_text(*parsed));
            ASSERT_TRUE(again.ok()) << c.text;
            EXPECT_EQ(*again, *parsed) << c.text << " wrote " << to_json_text(*parsed);
        }
    }
}

TEST(Json, NumbersKeepTheirKindsAndOnlyWhatADoubleHoldsIsRead) {
    auto value = parse_json(R"({"a":[1,-2,18446744073709551615,1.5e0,-0.0,1e-400]})").value();
    const auto& items = value.at("a").as_array();
    EXPECT_TRUE(items[0].is_int64());
    EXPECT_TRUE(items[1].is_int64());
    // 18446744073709551615 is 2^64 - 1, too large for int64, so it is kept as uint64 and not
    // rounded to a double.
    EXPECT_TRUE(items[2].is_uint64());
    EXPECT_EQ(items[3].as_double(), 1.5);
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit(items[4].as_double()));
    // A number too small for a double reads as zero, while one too large is refused below.
    EXPECT_EQ(items[5].as_double(), 0.0);
    // Infinity would be written as text no JSON reader takes: refused with a reason instead.
    for (const char* text : {"1e400", "[-1e400]", "{\"d\":123456789e999}"}) {
        for (const auto& parsed : {parse_json(text), parse_json_unique_keys(text)}) {
            ASSERT_FALSE(parsed.ok()) << text << " read as " << to_json_text(*parsed);
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

TEST(Json, MemberLookupsCheckTypes) {
    auto value = parse_json(R"({"t":"x","b":true,"i":-3,"u":18446744073709551615,"n":null})").value();
    EXPECT_EQ(text_member(value, "t"), "x");
    EXPECT_FALSE(text_member(value, "b"));
    // Compared with true, because a lookup that found false would also count as found.
    EXPECT_EQ(bool_member(value, "b"), true);
    EXPECT_FALSE(bool_member(value, "t"));
    EXPECT_EQ(int_member(value, "i"), -3);
    EXPECT_FALSE(uint_member(value, "i"));
    EXPECT_EQ(uint_member(value, "u"), 18446744073709551615ull);
    // A value outside the asked range gives nothing; it is not wrapped to -1.
    EXPECT_FALSE(int_member(value, "u"));
    EXPECT_FALSE(text_member(value, "missing"));
    EXPECT_FALSE(text_member(json::value(json::array{}), "t"));
}

}  // namespace
}  // namespace pelmaris::base
