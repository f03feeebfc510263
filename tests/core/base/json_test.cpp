#include "core/base/json.h"

#include <gtest/gtest.h>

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
    EXPECT_TRUE(parse_json_unique_keys("[{\"a\":1},{\"a\":2}]").ok());
    EXPECT_FALSE(parse_json_unique_keys("{\"op\":\"a\",\"op\":\"b\"}").ok());
    EXPECT_FALSE(parse_json_unique_keys("{\"d\":{\"x\":1,\"x\":1}}").ok());
    // Escapes that spell the same key are the same key.
    EXPECT_FALSE(parse_json_unique_keys("{\"op\":1,\"\\u006fp\":2}").ok());
    // Plain parse errors are still errors.
    EXPECT_FALSE(parse_json_unique_keys("{\"a\":").ok());
}

TEST(Json, MemberLookupsCheckTypes) {
    auto value = parse_json(R"({"t":"x","b":true,"i":-3,"u":18446744073709551615,"n":null})").value();
    EXPECT_EQ(text_member(value, "t"), "x");
    EXPECT_FALSE(text_member(value, "b"));
    EXPECT_EQ(bool_member(value, "b"), true);
    EXPECT_FALSE(bool_member(value, "t"));
    EXPECT_EQ(int_member(value, "i"), -3);
    EXPECT_FALSE(uint_member(value, "i"));
    EXPECT_EQ(uint_member(value, "u"), 18446744073709551615ull);
    EXPECT_FALSE(int_member(value, "u"));
    EXPECT_FALSE(text_member(value, "missing"));
    EXPECT_FALSE(text_member(json::value(json::array{}), "t"));
}

}  // namespace
}  // namespace pelmaris::base
