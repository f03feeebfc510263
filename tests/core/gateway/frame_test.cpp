// Reading gateway frames (object and array forms, strict sequence numbers, repeated keys) and
// the text of frames the client writes.
#include "core/gateway/frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace pelmaris::gateway {
namespace {

namespace json = base::json;

// One frame that must be read, with the op, sequence and data expected from it. The name becomes
// part of the test's name, so it must be unique in its table and hold only letters, digits or
// underscores.
struct ReadCase {
    const char* name;
    const char* text;
    std::string op;
    // No value means the frame reads as having no sequence, whether the key is missing or null.
    // Zero is a real sequence: the array ["x",0,[1,"a"]] must give 0, not an empty optional.
    std::optional<std::uint64_t> s;
    std::optional<const char*> d;  // JSON text of the data
};

class ReadsFrame : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadsFrame, GivesOpSequenceAndData) {
    const auto& c = GetParam();
    const auto frame = read_gateway_frame(c.text);
    // Stops the test on a failed read, because the lines below reach into the frame through the
    // result.
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_EQ(frame->op, c.op);
    EXPECT_EQ(frame->s, c.s);
    if (c.d) {
        ASSERT_TRUE(frame->d.has_value());
        // Both sides are compared as parsed values, so spacing in the table's text does not
        // matter. The parse result is dereferenced unchecked: d must hold valid JSON.
        EXPECT_EQ(*frame->d, *base::parse_json(*c.d));
    } else {
        // The message is built only when the check fails, which is exactly when d holds a value to
        // print.
        EXPECT_FALSE(frame->d.has_value()) << base::to_json_text(*frame->d);
    }
}

// The array form gives op, sequence and data by position, and trailing elements may be left out.
// The largest sequence is 2^64 - 1, the top of uint64_t, and must come through exactly.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadsFrame,
    ::testing::Values(
        ReadCase{"ObjectWithUnknownKey", R"({"op":"hello","extra":{"a":[1,2]}})", "hello",
                 std::nullopt, std::nullopt},
        ReadCase{"ObjectKeysInAnyOrder", R"({"d":{"id":"5"},"s":12,"op":"message_create"})",
                 "message_create", 12, R"({"id":"5"})"},
        ReadCase{"ObjectNullDataAndSequence", R"({"op":"pong","s":null,"d":null})", "pong",
                 std::nullopt, std::nullopt},
        ReadCase{"ArrayOfThree", R"(["message_create",7,{"id":"9"}])", "message_create", 7,
                 R"({"id":"9"})"},
        ReadCase{"ArrayOfOne", R"(["hello"])", "hello", std::nullopt, std::nullopt},
        ReadCase{"ArrayOfTwoWithNull", R"(["ready",null])", "ready", std::nullopt, std::nullopt},
        ReadCase{"ArrayDataNotObject", R"(["x",0,[1,"a"]])", "x", 0, R"([1,"a"])"},
        ReadCase{"LargestSequence", R"({"op":"e","s":18446744073709551615})", "e",
                 UINT64_C(18446744073709551615), std::nullopt},
        ReadCase{"WhiteSpaceAround", " \n\t{\"op\":\"e\",\"d\":false} \r\n", "e", std::nullopt,
                 "false"}),
    [](const auto& test) { return std::string(test.param.name); });

struct FailCase {
    const char* name;
    const char* text;
    // An empty fragment is found at position 0 of any text, so those cases check only that the
    // read fails.
    const char* fragment;  // expected in the error text
};

class RefusesFrame : public ::testing::TestWithParam<FailCase> {};

TEST_P(RefusesFrame, WithADescription) {
    const auto& c = GetParam();
    const auto frame = read_gateway_frame(c.text);
    ASSERT_FALSE(frame.ok()) << "read as op " << frame->op;
    EXPECT_NE(frame.error().find(c.fragment), std::string::npos) << frame.error();
}

// A repeated key is refused; neither value wins. The sequence 18446744073709551616 is one above
// what uint64_t holds. An array needs one to three elements, so both the empty one and the one
// with four are refused for their length.
INSTANTIATE_TEST_SUITE_P(
    Frames, RefusesFrame,
    ::testing::Values(FailCase{"MissingOp", R"({"s":3,"d":{}})", "op"},
                      FailCase{"OpTwice", R"({"op":"a","op":"b"})", "duplicate"},
                      FailCase{"SequenceTwice", R"({"op":"a","s":1,"s":2})", "duplicate"},
                      FailCase{"OpNotText", R"({"op":5})", "op"},
                      FailCase{"OpNull", R"({"op":null})", "op"},
                      FailCase{"EmptyArray", "[]", "length"},
                      FailCase{"FourElements", R"(["a",1,{},2])", "length"},
                      FailCase{"NegativeSequence", R"({"op":"a","s":-1})", "s"},
                      FailCase{"FractionalSequence", R"({"op":"a","s":1.5})", "s"},
                      FailCase{"SequenceText", R"(["a","7"])", "s"},
                      FailCase{"SequenceTooLarge", R"({"op":"a","s":18446744073709551616})", "s"},
                      FailCase{"TextAfterValue", R"({"op":"a"} x)", ""},
                      FailCase{"SecondValue", R"({"op":"a"}{"op":"b"})", ""},
                      FailCase{"Malformed", R"({"op":"a")", ""}, FailCase{"Empty", "", ""},
                      FailCase{"NotObjectOrArray", R"("hello")", "object"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(GatewayFrameText, DataKeyComesBeforeOp) {
    json::object data;
    data["server_id"] = "42";
    // The whole text is compared, so key order and the absence of spaces are checked too.
    EXPECT_EQ(gateway_frame_text("subscribe", json::value(data)),
              R"({"d":{"server_id":"42"},"op":"subscribe"})");
}

TEST(GatewayFrameText, HeartbeatHasOnlyOp) {
    // Without data the d key is left out, not written as null.
    EXPECT_EQ(gateway_frame_text("ping", std::nullopt), R"({"op":"ping"})");
}

TEST(GatewayFrameText, WrittenFrameReadsBack) {
    // Escaped quotes, a non-ASCII letter and a nested array must all survive being written and
    // read again.
    const auto data = *base::parse_json(R"({"content":"\"merhaba\" \u00e7","n":[1,2]})");
    const auto frame = read_gateway_frame(gateway_frame_text("message_create_send", data));
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_EQ(frame->op, "message_create_send");
    EXPECT_EQ(frame->d, std::optional<json::value>(data));
    EXPECT_FALSE(frame->s.has_value());
}

}  // namespace
}  // namespace pelmaris::gateway
