// The envelope, error and message encoders: exact bytes, and agreement with libprotobuf.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/shell/core_packet.h"
#include "proto/packets.pb.h"
#include "tests/core/shell/packet_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::bytes;
using testing::field_numbers;
using testing::parse_reply;

struct EnvelopeCase {
    const char* name;
    std::int32_t type;
    std::string payload;
    std::uint64_t timestamp;
    // Read by the exact-byte test; the libprotobuf test leaves it blank and compares with what
    // libprotobuf writes.
    std::string expected;
};

TEST(PacketsEncoding, EnvelopeBytes) {
    // Fields holding their default are left out, so all defaults give an empty string. Varints
    // carry seven bits per byte, lowest first, with the high bit set on all but the last: 300 is 2
    // * 128 + 44, written 0xac 0x02. A negative type is first widened to 64 bits, which is why it
    // takes ten bytes.
    const std::vector<EnvelopeCase> cases = {
        {"all defaults", 0, "", 0, ""},
        {"timestamp alone", 0, "", 1000, bytes({0x18, 0xe8, 0x07})},
        {"ping", 1, "", 0, bytes({0x08, 0x01})},
        {"negative type takes ten bytes", -1, "", 0,
         bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {"smallest type", std::numeric_limits<std::int32_t>::min(), "", 0,
         bytes({0x08, 0x80, 0x80, 0x80, 0x80, 0xf8, 0xff, 0xff, 0xff, 0xff, 0x01})},
        {"two-byte type", 300, "", 0, bytes({0x08, 0xac, 0x02})},
        {"all three in field order", 9, "ab", 1700000000000,
         bytes({0x08, 0x09, 0x12, 0x02, 'a', 'b', 0x18, 0x80, 0xd0, 0x95, 0xff, 0xbc, 0x31})},
        {"payload with a zero byte", 8, std::string("\0x", 2), 0,
         bytes({0x08, 0x08, 0x12, 0x02, 0x00, 'x'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_core_packet(c.type, c.payload, c.timestamp), c.expected) << c.name;
    }
}

TEST(PacketsEncoding, EnvelopeMatchesLibprotobuf) {
    // 0xa5 on its own is not valid UTF-8, so this also shows that the payload travels as raw
    // bytes.
    const std::string big_payload(300, '\xa5');  // a two-byte length prefix
    const std::vector<EnvelopeCase> cases = {
        {"empty", 0, "", 0, ""},
        {"negative", -42, "x", 1, ""},
        {"large payload", 18, big_payload, std::numeric_limits<std::uint64_t>::max(), ""},
        {"largest type", std::numeric_limits<std::int32_t>::max(), "", 1700000000000, ""},
    };
    for (const auto& c : cases) {
        const std::string ours = encode_core_packet(c.type, c.payload, c.timestamp);
        pelmaris::CorePacket parsed;
        // Parsing proves that the values are right, but it would also accept another field order
        // or written-out defaults; serializing again below rules those out.
        ASSERT_TRUE(parsed.ParseFromString(ours)) << c.name;
        EXPECT_EQ(parsed.type(), c.type) << c.name;
        EXPECT_EQ(parsed.payload(), c.payload) << c.name;
        EXPECT_EQ(parsed.timestamp(), c.timestamp) << c.name;
        // Same field order and omissions, so byte for byte the same.
        EXPECT_EQ(parsed.SerializeAsString(), ours) << c.name;
    }
}

TEST(PacketsEncoding, MakeCorePacketStampsTheCurrentTime) {
    // The clock is read on both sides of the call, so the stamp must lie between the two. The
    // bounds are inclusive because all three readings can fall in the same millisecond.
    const auto before = static_cast<std::uint64_t>(base::now_ms());
    const std::string packet = make_core_packet(PacketType::USER_ACK);
    const auto after = static_cast<std::uint64_t>(base::now_ms());

    pelmaris::CorePacket parsed;
    ASSERT_TRUE(parsed.ParseFromString(packet));
    EXPECT_EQ(parsed.type(), 7);
    EXPECT_TRUE(parsed.payload().empty());
    EXPECT_GE(parsed.timestamp(), before);
    EXPECT_LE(parsed.timestamp(), after);
    EXPECT_GT(parsed.timestamp(), 0u);
    // The empty payload is absent from the wire, not written with length 0.
    EXPECT_EQ(field_numbers(packet), (std::vector<std::uint32_t>{1, 3}));

    const std::string with_payload = make_core_packet(PacketType::QUIC_SELF_TEST, "\x09payload");
    // The same object can be reused, since ParseFromString clears it first.
    ASSERT_TRUE(parsed.ParseFromString(with_payload));
    EXPECT_EQ(parsed.type(), 16);
    EXPECT_EQ(parsed.payload(), "\x09payload");
}

TEST(PacketsEncoding, ErrorPacketWithoutSourceAndServerCodeIsExact) {
    // Source 0 counts as no source and is left off the wire.
    const std::string packet = encode_error_packet(CoreError::state_poisoned(0));
    const auto envelope = decode_core_packet(packet);
    ASSERT_TRUE(envelope.ok()) << envelope.error();
    EXPECT_EQ(envelope->type, 9);
    EXPECT_GT(envelope->timestamp, 0u);

    // Code 3 in field 1, then field 2 with length 0x2c, the 44 bytes of the text. The payload can
    // be compared exactly because the time is in the envelope around it.
    std::string expected = bytes({0x08, 0x03, 0x12, 0x2c});
    expected += "uygulama durumu okunamadi (kilit zehirlendi)";
    EXPECT_EQ(envelope->payload, expected);
}

struct ErrorCase {
    const char* name;
    CoreError error;
    testing::ExpectedError expected;
};

// The last list of each case names the fields on the wire: 1 is the code, 2 a message that is not
// empty, 3 a source other than 0, and 4 a server code that is not empty. The source is unsigned,
// so packet type -3 becomes 4294967293, which is 2 to the power 32 minus 3.
TEST(PacketsEncoding, ErrorPacketFieldsPerKind) {
    // clang-format off
    const std::vector<ErrorCase> cases = {
        {"decode failed", CoreError::decode_failed("mesaj", "alan 4 gecerli UTF-8 degil", 4),
         {1, "mesaj cozulemedi: alan 4 gecerli UTF-8 degil", 4, "", {1, 2, 3}}},
        {"decode failed without source", CoreError::decode_failed("zarf", "x", 0),
         {1, "zarf cozulemedi: x", 0, "", {1, 2}}},
        {"unsupported packet", CoreError::unsupported_packet(2),
         {2, "Core bu paket tipini karsilamiyor: 2", 2, "", {1, 2, 3}}},
        {"unsupported negative packet", CoreError::unsupported_packet(-3),
         {2, "Core bu paket tipini karsilamiyor: -3", 4294967293u, "", {1, 2, 3}}},
        {"state poisoned", CoreError::state_poisoned(4),
         {3, "uygulama durumu okunamadi (kilit zehirlendi)", 4, "", {1, 2, 3}}},
        {"publish failed", CoreError::publish_failed("kanal kapandi", 0),
         {4, "arayuze olay yayinlanamadi: kanal kapandi", 0, "", {1, 2}}},
        {"server error", CoreError::server_error("forbidden", "Yetkin yok", 6),
         {5, "Yetkin yok", 6, "forbidden", {1, 2, 3, 4}}},
        {"server error with empty kod", CoreError::server_error("", "Bir hata", 6),
         {5, "Bir hata", 6, "", {1, 2, 3}}},
        {"server error with empty kod and mesaj", CoreError::server_error("", "", 0),
         {5, "", 0, "", {1}}},
        {"unreachable", CoreError::unreachable(17),
         {6, "sunucuya ulasilamadi", 17, "", {1, 2, 3}}},
        // A kind that is not SERVER_ERROR never writes field 4, even with the field filled.
        {"server code on another kind", [] {
             // The lambda runs on the spot, because the field has to be filled after unreachable()
             // has built the error.
             CoreError error = CoreError::unreachable(6);
             error.server_code = "stale";
             return error;
         }(), {6, "sunucuya ulasilamadi", 6, "", {1, 2, 3}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.code(), c.expected.code) << c.name;
        // The text is checked on its own first, then again after encoding, so a failure shows
        // whether the wording or the packet is at fault.
        EXPECT_EQ(core_error_message(c.error), c.expected.message) << c.name;
        testing::expect_error_reply(parse_reply(encode_error_packet(c.error)), c.expected, c.name);
    }
}

TEST(PacketsEncoding, MessageBytesAndLibprotobufAgree) {
    const Message message{"17", "42", "7", "merhaba", 1700000000000, -1};
    // Built in pieces by field number, 1 to 6. Each string is a tag, a length and its bytes: 0x22
    // 0x07 announces the seven bytes of "merhaba" in field 4.
    std::string expected =
        bytes({0x0a, 0x02, '1', '7', 0x12, 0x02, '4', '2', 0x1a, 0x01, '7', 0x22, 0x07});
    expected += "merhaba";
    expected += bytes({0x28, 0x80, 0xd0, 0x95, 0xff, 0xbc, 0x31});
    // The -1 is widened to 64 bits, as in the envelope.
    expected += bytes({0x30, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});
    const std::string ours = encode_message(message);
    EXPECT_EQ(ours, expected);

    pelmaris::Message parsed;
    ASSERT_TRUE(parsed.ParseFromString(ours));
    EXPECT_EQ(parsed.id(), "17");
    EXPECT_EQ(parsed.channel_id(), "42");
    EXPECT_EQ(parsed.sender_id(), "7");
    EXPECT_EQ(parsed.content(), "merhaba");
    EXPECT_EQ(parsed.timestamp(), 1700000000000u);
    EXPECT_EQ(parsed.type(), -1);

    // Defaults are left out here too: an empty message is no bytes, and one with just a channel id
    // and a type has fields 2 and 6 alone.
    EXPECT_EQ(encode_message(Message{}), "");
    EXPECT_EQ(field_numbers(encode_message(Message{"", "5", "", "", 0, 3})),
              (std::vector<std::uint32_t>{2, 6}));
}

}  // namespace
}  // namespace pelmaris::shell
