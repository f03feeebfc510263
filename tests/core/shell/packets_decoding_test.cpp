// Strict decoding of what the interface sends: envelopes and chat messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/shell/core_packet.h"
#include "proto/packets.pb.h"
#include "tests/core/shell/packet_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::bytes;

TEST(PacketsDecoding, ReadsWhatTheEncoderWrites) {
    // The cases sit at the edges of the format: all defaults encode to no bytes at all, the 200
    // zero bytes need a two-byte length and must not end the payload early, and the last payload
    // looks like an encoded field itself but has to come back untouched.
    const std::vector<CorePacket> packets = {
        {0, "", 0},
        {1, "", 1700000000000},
        {-1, "", 0},
        {std::numeric_limits<std::int32_t>::min(), std::string(200, '\0'),
         std::numeric_limits<std::uint64_t>::max()},
        {4, std::string("\x0a\x01x", 3), 5},
    };
    for (const auto& packet : packets) {
        const auto decoded =
            decode_core_packet(encode_core_packet(packet.type, packet.payload, packet.timestamp));
        // Stops the test before a failed result is dereferenced below.
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(*decoded, packet);
    }
}

TEST(PacketsDecoding, ReadsWhatLibprotobufWrites) {
    // The qualified name is the class generated by protobuf; the bare Message in the comparison
    // below is the plain struct that decode_message fills.
    pelmaris::Message message;
    message.set_id("100");
    message.set_channel_id("kanal");
    message.set_sender_id("9");
    message.set_content("çağrı ✓");
    message.set_timestamp(std::numeric_limits<std::uint64_t>::max());
    message.set_type(std::numeric_limits<std::int32_t>::min());
    pelmaris::CorePacket envelope;
    envelope.set_type(4);
    envelope.set_payload(message.SerializeAsString());
    // A proto3 zero is left off the wire, so the decoder has to supply this 0 itself.
    envelope.set_timestamp(0);

    const auto packet = decode_core_packet(envelope.SerializeAsString());
    ASSERT_TRUE(packet.ok()) << packet.error();
    EXPECT_EQ(packet->type, 4);
    EXPECT_EQ(packet->timestamp, 0u);
    // Decoding takes two steps: the envelope hands out its payload as raw bytes, and only this
    // call reads them as a message.
    const auto decoded = decode_message(packet->payload);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded,
              (Message{"100", "kanal", "9", "çağrı ✓", std::numeric_limits<std::uint64_t>::max(),
                       std::numeric_limits<std::int32_t>::min()}));
}

// Known fields stand on both sides of the unknown ones. If one skip ended a byte early or late,
// the payload and timestamp after it would be misread.
TEST(PacketsDecoding, SkipsUnknownFieldsOfEveryWireType) {
    std::string input = bytes({0x08, 0x01});               // type 1
    input += bytes({0x38, 0x96, 0x01});                    // 7: varint
    input += bytes({0x41, 1, 2, 3, 4, 5, 6, 7, 8});        // 8: fixed64
    input += bytes({0x4a, 0x03, 'a', 'b', 'c'});           // 9: length-delimited
    input += bytes({0x55, 1, 2, 3, 4});                    // 10: fixed32
    // A tag is the field number times 8 plus the wire type: 0x5b is 11 * 8 + 3, the start of group
    // 11, and 0x5c its end. The pair 0x63, 0x64 opens and closes group 12 inside it, so the skip
    // has to follow nesting and not stop at the first end tag.
    input += bytes({0x5b, 0x08, 0x07, 0x63, 0x64, 0x5c});  // 11: group holding 1 and group 12
    input += bytes({0x12, 0x01, 'p', 0x18, 0x05});         // payload "p", timestamp 5
    // The tag is 0xFFFFFFF8, field 536870911 with wire type 0, which still fits in 32 bits and so
    // must be skipped, not refused.
    input += bytes({0xf8, 0xff, 0xff, 0xff, 0x0f, 0x01});  // the largest field number

    const auto decoded = decode_core_packet(input);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, (CorePacket{1, "p", 5}));
    // The field 1 inside the unknown group did not leak into the envelope.
    pelmaris::CorePacket reference;
    ASSERT_TRUE(reference.ParseFromString(input));
    EXPECT_EQ(reference.type(), 1);
}

TEST(PacketsDecoding, LastOccurrenceOfAScalarFieldWins) {
    // Type, payload and timestamp each come twice. The second payload replaces the first and is
    // not appended to it, so the result is "b" and not "ab".
    const std::string input =
        bytes({0x08, 0x04, 0x12, 0x01, 'a', 0x18, 0x01, 0x08, 0x01, 0x12, 0x01, 'b', 0x18, 0x02});
    const auto decoded = decode_core_packet(input);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(*decoded, (CorePacket{1, "b", 2}));

    const auto message = decode_message(bytes({0x22, 0x01, 'x', 0x22, 0x01, 'y', 0x30, 0x01}));
    ASSERT_TRUE(message.ok()) << message.error();
    EXPECT_EQ(message->content, "y");
    EXPECT_EQ(message->type, 1);
}

TEST(PacketsDecoding, Int32KeepsTheLowBitsOfWiderVarints) {
    // A five-byte 0xFFFFFFFF and the ten-byte sign extension both mean -1.
    const auto five = decode_core_packet(bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0x0f}));
    ASSERT_TRUE(five.ok()) << five.error();
    EXPECT_EQ(five->type, -1);
    // Nine 0xff bytes give 63 one bits and the final 0x01 gives the 64th; the low 32 bits are all
    // ones, which is -1.
    const auto ten = decode_core_packet(
        bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
    ASSERT_TRUE(ten.ok()) << ten.error();
    EXPECT_EQ(ten->type, -1);
}

// One malformed input, with what both decoders must make of it.
struct Rejection {
    const char* name;
    std::string input;
    std::string error_part;    // the error text must contain this
    // Pins the places where this decoder is stricter on purpose. A known field with the wrong wire
    // type, for instance, is an unknown field to libprotobuf, which skips it, but an error here.
    bool libprotobuf_accepts;  // where libprotobuf alone is lenient
};

TEST(PacketsDecoding, RejectsMalformedEnvelopes) {
    // Several inputs sit just past a limit. The huge length is 4294967295, which must not wrap
    // when compared with the bytes left. The tag 0x80 0x80 0x80 0x80 0x10 is 2 to the power 32,
    // one more than 32 bits hold. A tenth varint byte has room for bit 64 only, so 0x01 is its
    // largest value and 0x02 is refused.
    const std::vector<Rejection> cases = {
        {"type as length-delimited", bytes({0x0a, 0x01, 0x00}), "alan 1 yanlis tel tipiyle", true},
        {"type as fixed32", bytes({0x0d, 1, 0, 0, 0}), "alan 1 yanlis tel tipiyle", true},
        {"payload as varint", bytes({0x10, 0x05}), "alan 2 yanlis tel tipiyle", true},
        {"timestamp as fixed64", bytes({0x19, 1, 2, 3, 4, 5, 6, 7, 8}), "alan 3 yanlis tel tipiyle",
         true},
        {"payload as a group", bytes({0x13, 0x14}), "alan 2 yanlis tel tipiyle", true},
        {"truncated varint value", bytes({0x08, 0xff}), "varint yarida kesildi", false},
        {"truncated tag", bytes({0x80}), "alan etiketi okunamadi", false},
        {"length past the end", bytes({0x12, 0x05, 'a', 'b'}), "kalan veriyi (2 bayt) asiyor",
         false},
        {"huge length", bytes({0x12, 0xff, 0xff, 0xff, 0xff, 0x0f}), "asiyor", false},
        {"truncated length", bytes({0x12}), "alan 2 uzunlugu okunamadi", false},
        {"truncated unknown fixed64", bytes({0x41, 1, 2, 3}), "alan 8 yarida kesildi", false},
        {"truncated unknown fixed32", bytes({0x55, 1}), "alan 10 yarida kesildi", false},
        {"varint of eleven bytes",
         bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
         "64 biti asiyor", false},
        {"tenth varint byte beyond the 64th bit",
         bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}),
         "64 biti asiyor", true},
        {"field number 0", bytes({0x00, 0x00}), "gecersiz alan numarasi 0", false},
        {"wire type 6", bytes({0x0e, 0x00}), "gecersiz tel tipi 6", false},
        {"wire type 7", bytes({0x3f}), "gecersiz tel tipi 7", false},
        {"tag beyond 32 bits", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "gecersiz alan etiketi",
         false},
        {"end of a group never opened", bytes({0x5c}), "alan 11: eslesmeyen grup sonu", false},
        {"group never closed", bytes({0x5b, 0x08, 0x01}), "grup kapanmadan veri bitti", false},
        {"group closed by another number", bytes({0x5b, 0x64}), "alan 12: eslesmeyen grup sonu",
         false},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_core_packet(c.input);
        ASSERT_FALSE(decoded.ok()) << c.name;
        // Looks for a part of the text, so each case proves that it failed for the expected reason
        // and not on some other check.
        EXPECT_NE(decoded.error().find(c.error_part), std::string::npos)
            << c.name << ": " << decoded.error();
        pelmaris::CorePacket reference;
        EXPECT_EQ(reference.ParseFromString(c.input), c.libprotobuf_accepts) << c.name;
    }
}

TEST(PacketsDecoding, RejectsMalformedMessages) {
    // The text fields add a UTF-8 rule that the envelope's payload does not have: 0xff occurs
    // nowhere in UTF-8, and 0xed 0xa0 0x80 would be the surrogate U+D800. Here libprotobuf refuses
    // them as well.
    const std::vector<Rejection> cases = {
        {"id as varint", bytes({0x08, 0x01}), "alan 1 yanlis tel tipiyle", true},
        {"content as fixed32", bytes({0x25, 1, 2, 3, 4}), "alan 4 yanlis tel tipiyle", true},
        {"timestamp as length-delimited", bytes({0x2a, 0x01, 0x01}), "alan 5 yanlis tel tipiyle",
         true},
        {"type as fixed64", bytes({0x31, 1, 2, 3, 4, 5, 6, 7, 8}), "alan 6 yanlis tel tipiyle",
         true},
        {"content not UTF-8", bytes({0x22, 0x02, 'a', 0xff}), "alan 4 gecerli UTF-8 degil", false},
        {"channel id with a lone surrogate", bytes({0x12, 0x03, 0xed, 0xa0, 0x80}),
         "alan 2 gecerli UTF-8 degil", false},
        {"truncated content", bytes({0x22, 0x09, 'm', 'e'}), "asiyor", false},
        {"truncated timestamp", bytes({0x28, 0x80, 0x80}), "varint yarida kesildi", false},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_message(c.input);
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_NE(decoded.error().find(c.error_part), std::string::npos)
            << c.name << ": " << decoded.error();
        pelmaris::Message reference;
        EXPECT_EQ(reference.ParseFromString(c.input), c.libprotobuf_accepts) << c.name;
    }
}

// Damaged copies of valid packets: whatever the strict decoder accepts, libprotobuf accepts too
// and reads the same values; nothing crashes or hangs.
TEST(PacketsDecoding, DamagedInputNeverDecodesDifferentlyFromLibprotobuf) {
    Message message{"1", "2", "3", "icerik", 99, -7};
    // The seeds differ in shape so that damage reaches different paths: a message nested in the
    // payload, a ten-byte negative type, and a 130-byte payload whose length takes two bytes.
    const std::vector<std::string> seeds = {
        encode_core_packet(4, encode_message(message), 1700000000000),
        encode_core_packet(-1, "", 5),
        encode_core_packet(9, std::string(130, 'z'), 0),
    };
    // The fixed seed gives the same inputs on each run, so the round number in a failure is enough
    // to reproduce it.
    std::mt19937 random(20261214);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string input = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 3);
        // A cut at position 0 empties the input; going on would then take a remainder by zero.
        for (int e = 0; e < edits && !input.empty(); ++e) {
            // Always below the size, so a cut removes at least one byte and an insertion lands
            // before an existing byte, not after the last one.
            const std::size_t at = random() % input.size();
            switch (random() % 3) {
                case 0:
                    input[at] = static_cast<char>(random() & 0xff);
                    break;
                case 1:
                    input.resize(at);
                    break;
                default:
                    input.insert(at, 1, static_cast<char>(random() & 0xff));
                    break;
            }
        }
        const auto ours = decode_core_packet(input);
        // Only accepted inputs are compared. A refusal proves nothing here, since libprotobuf is
        // more lenient in known cases.
        if (!ours.ok()) continue;
        ++accepted;
        pelmaris::CorePacket reference;
        ASSERT_TRUE(reference.ParseFromString(input)) << "round " << round;
        EXPECT_EQ(reference.type(), ours->type) << "round " << round;
        EXPECT_EQ(reference.payload(), ours->payload) << "round " << round;
        EXPECT_EQ(reference.timestamp(), ours->timestamp) << "round " << round;
    }
    // The damage leaves enough inputs valid for the comparison to mean something.
    EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace pelmaris::shell
