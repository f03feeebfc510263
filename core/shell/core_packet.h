#pragma once
// The binary protocol between the core and the interface: the CorePacket envelope, the packet
// types, the error payload with its six kinds, and strict decoders for what the interface sends.
// Bytes travel as std::string so snapshots and payloads are handed on without copies.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/shell/message.h"

namespace pelmaris::shell {

// Raw bytes of an encoded record.
using Bytes = std::string;

// One table for both directions; 2, 3, 13, 14 and 15 are not used.
enum class PacketType : std::int32_t {
    PING = 1,              // interface -> core; answered with an empty PING
    MESSAGE = 4,           // a Message to keep locally; also the acknowledgement of send_message
    MESSAGE_STORED = 5,    // push of the Message the core kept
    SERVER_ACK = 6,        // server, channel, navigation and moderation commands
    USER_ACK = 7,          // friend, profile, notices-read and logout commands
    STATE_MIRROR = 8,      // push of the whole view model
    ERROR = 9,             // payload ErrorPacket
    VOICE_JOINED = 10,     // select_channel joined a voice channel
    VOICE_LEFT = 11,       // voice_leave
    VOICE_STATE_SET = 12,  // voice_set_mute, voice_set_media
    QUIC_SELF_TEST = 16,   // payload QuicSelfTest
    GATEWAY_STATUS = 17,   // payload GatewayStatus
    WEBRTC_SIGNAL = 18,    // payload WebRtcSignal
    STATE_CHANGES = 19,    // push of the view model as its changes against the one the page has
};

// A packet type as the sourceType of an error.
constexpr std::uint32_t source_type_of(PacketType type) {
    return static_cast<std::uint32_t>(type);
}

// The decoded envelope. The type is any signed 32-bit value the peer sent.
struct CorePacket {
    std::int32_t type = 0;
    Bytes payload;
    std::uint64_t timestamp = 0;  // milliseconds since 1970 at encoding, 0 = none

    bool operator==(const CorePacket&) const = default;
};

// The core's error kinds reported to the interface; the value is the ErrorPacket code.
enum class CoreErrorKind : std::int32_t {
    DECODE_FAILED = 1,       // an undecodable packet or payload, and every local command failure
    UNSUPPORTED_PACKET = 2,  // a packet type the core does not handle
    STATE_POISONED = 3,      // a lock was poisoned by a failed writer
    PUBLISH_FAILED = 4,      // the interface's channel refused a packet
    SERVER_ERROR = 5,        // the server answered with an error of its own
    UNREACHABLE = 6,         // the server could not be reached
};

// An error for the interface. Build it with the named constructors; each kind fills only its own
// fields. source_type is the packet type of the operation that failed, 0 = none.
struct CoreError {
    CoreErrorKind kind = CoreErrorKind::DECODE_FAILED;
    std::uint32_t source_type = 0;
    std::string label;             // DECODE_FAILED: what could not be done
    std::string detail;            // DECODE_FAILED: why; PUBLISH_FAILED: the channel's error
    std::int32_t packet_type = 0;  // UNSUPPORTED_PACKET: the type received
    std::string server_code;       // SERVER_ERROR: the server's kod
    std::string server_message;    // SERVER_ERROR: the server's mesaj

    static CoreError decode_failed(std::string label, std::string detail,
                                   std::uint32_t source_type);
    // The unsupported type is also the source type.
    static CoreError unsupported_packet(std::int32_t type);
    static CoreError state_poisoned(std::uint32_t source_type);
    static CoreError publish_failed(std::string channel_error, std::uint32_t source_type);
    static CoreError server_error(std::string kod, std::string mesaj, std::uint32_t source_type);
    static CoreError unreachable(std::uint32_t source_type);

    std::int32_t code() const { return static_cast<std::int32_t>(kind); }
    bool operator==(const CoreError&) const = default;
};

// The display text of an error, as the interface shows it.
std::string core_error_message(const CoreError& error);

// Encodes the envelope {1 type, 2 payload, 3 timestamp}, each left out at its default, into one
// buffer of exactly the encoded size.
Bytes encode_core_packet(std::int32_t type, std::string_view payload, std::uint64_t timestamp);

// The envelope stamped with the current time: every acknowledgement (empty payload) and push.
Bytes make_core_packet(PacketType type, Bytes payload = {});

// make_core_packet for a payload of payload_size bytes that the caller writes in place, at
// bytes.data() + payload_offset, so a large payload is not copied into the envelope.
struct PacketFrame {
    Bytes bytes;
    std::size_t payload_offset = 0;
};
PacketFrame frame_core_packet(PacketType type, std::size_t payload_size);
// The same in a buffer used before, when it can hold the packet: the payload's room then holds
// stale bytes, all of which the caller must overwrite.
// With `left_out`, a payload of which that many bytes are not written into this packet: its
// envelope counts them, its room does not hold them (payload_size - left_out bytes).
PacketFrame frame_core_packet(PacketType type, std::size_t payload_size, Bytes reuse,
                              std::size_t left_out = 0);

// A complete CorePacket of type ERROR carrying the error's ErrorPacket
// {1 code, 2 message, 3 sourceType when > 0, 4 serverCode for SERVER_ERROR when non-empty}.
Bytes encode_error_packet(const CoreError& error);

// The Message record in field order {1 id, 2 channel_id, 3 sender_id, 4 content, 5 timestamp,
// 6 type}, defaults left out.
Bytes encode_message(const Message& message);

// Strict decoders of what the interface sends: unknown fields are skipped, the last of repeated
// scalar fields wins, and a wrong wire type on a known field, a truncated field, an over-long
// varint or a string that is not UTF-8 fail with a text that says so.
base::Result<CorePacket, std::string> decode_core_packet(std::string_view bytes);
base::Result<Message, std::string> decode_message(std::string_view bytes);

}  // namespace pelmaris::shell
