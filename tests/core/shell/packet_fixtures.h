#pragma once
// Helpers for tests that look at packet bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/wire_format.h"
#include "proto/packets.pb.h"

namespace pelmaris::shell::testing {

// Bytes from a list of byte values, so fixtures read like a hex dump.
inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) out.push_back(static_cast<char>(value));
    return out;
}

// The field numbers present on the wire, in order: proto3 scalars have no presence of their own,
// so "left out" can only be checked on the bytes.
inline std::vector<std::uint32_t> field_numbers(std::string_view encoded) {
    std::vector<std::uint32_t> numbers;
    WireReader reader(encoded);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        numbers.push_back((*field)->number);
    }
    return numbers;
}

// An encoded reply read back with libprotobuf; error stays empty unless the envelope is of type 9.
struct ParsedReply {
    pelmaris::CorePacket envelope;
    pelmaris::ErrorPacket error;
    bool parsed = false;
};

inline ParsedReply parse_reply(const std::string& encoded) {
    ParsedReply reply;
    reply.parsed = reply.envelope.ParseFromString(encoded);
    if (reply.parsed && reply.envelope.type() == 9) {
        reply.parsed = reply.error.ParseFromString(reply.envelope.payload());
    }
    return reply;
}

// What an error reply must carry; fields lists the ErrorPacket fields present on the wire.
struct ExpectedError {
    std::int32_t code = 0;
    std::string message;
    std::uint32_t source_type = 0;
    std::string server_code;
    std::vector<std::uint32_t> fields;
};

inline void expect_error_reply(const ParsedReply& reply, const ExpectedError& expected,
                               std::string_view name) {
    ASSERT_TRUE(reply.parsed) << name;
    EXPECT_EQ(reply.envelope.type(), 9) << name;
    EXPECT_GT(reply.envelope.timestamp(), 0u) << name;
    EXPECT_EQ(reply.error.code(), expected.code) << name;
    EXPECT_EQ(reply.error.message(), expected.message) << name;
    EXPECT_EQ(reply.error.sourcetype(), expected.source_type) << name;
    EXPECT_EQ(reply.error.servercode(), expected.server_code) << name;
    EXPECT_EQ(field_numbers(reply.envelope.payload()), expected.fields) << name;
}

}  // namespace pelmaris::shell::testing
