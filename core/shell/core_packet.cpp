/*
 * Encodes and decodes the packets exchanged with the interface and turns core errors into packets.
 * Outgoing packets pass through frame_envelope, which sizes one buffer, writes the fields before
 * and after the payload and leaves room between them; encode_core_packet fills that room itself,
 * while frame_core_packet leaves it to the caller. An error becomes a display text, then a payload
 * record, then an ordinary envelope. Incoming bytes go through decode_fields, which hands over one
 * field at a time to be checked and stored. The functions share no state, but the field numbers of
 * an encoder and its decoder must agree.
 */
#include "core/shell/core_packet.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

#include "core/base/clock.h"
#include "core/base/fresh_pages.h"
#include "core/shell/wire_format.h"

namespace pelmaris::shell {

namespace {

// The envelope's timestamp: the wall clock in whole milliseconds, 0 before 1970.
std::uint64_t packet_time_ms() {
    // The clock value is signed and the field is not. Casting a negative time directly would wrap,
    // so that -1 became 18446744073709551615; such times are sent as 0, which stands for no
    // timestamp.
    const std::int64_t now = base::now_ms();
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// Reads a known length-delimited field that holds text.
base::Result<void, std::string> read_text(const WireField& field, std::string& into) {
    // The wire type is checked before the text, because the bytes of a field are meaningful only
    // for a length-delimited one. The target is not touched until both checks pass.
    if (auto typed = expect_wire_type(field, WireType::LengthDelimited); !typed.ok()) return typed;
    if (auto valid = expect_utf8(field); !valid.ok()) return valid;
    // Assigning replaces what an earlier occurrence of the field stored, which is how the last one
    // wins.
    into.assign(field.bytes);
    return {};
}

// Keeps the full 64 bits of the value, unlike read_int32, so it suits the timestamps.
base::Result<void, std::string> read_varint(const WireField& field, std::uint64_t& into) {
    if (auto typed = expect_wire_type(field, WireType::Varint); !typed.ok()) return typed;
    into = field.value;
    return {};
}

// int32 fields keep the low 32 bits of the varint, as every protobuf decoder does.
base::Result<void, std::string> read_int32(const WireField& field, std::int32_t& into) {
    if (auto typed = expect_wire_type(field, WireType::Varint); !typed.ok()) return typed;
    // Narrowing through the unsigned type first makes the dropped bits explicit. A varint of
    // 4294967297 gives 1, and one with all 64 bits set gives -1.
    into = static_cast<std::int32_t>(static_cast<std::uint32_t>(field.value));
    return {};
}

}  // namespace

// Like the other named constructors, this sets the fields its kind uses and leaves the rest at
// their defaults. Two errors built from the same arguments therefore compare equal.
CoreError CoreError::decode_failed(std::string label, std::string detail,
                                   std::uint32_t source_type) {
    return {.kind = CoreErrorKind::DECODE_FAILED,
            .source_type = source_type,
            .label = std::move(label),
            .detail = std::move(detail)};
}

CoreError CoreError::unsupported_packet(std::int32_t type) {
    // The source type is unsigned, so a negative type wraps there: -1 becomes 4294967295.
    // packet_type keeps the signed value, and that is the one the message prints.
    return {.kind = CoreErrorKind::UNSUPPORTED_PACKET,
            .source_type = static_cast<std::uint32_t>(type),
            .packet_type = type};
}

CoreError CoreError::state_poisoned(std::uint32_t source_type) {
    return {.kind = CoreErrorKind::STATE_POISONED, .source_type = source_type};
}

CoreError CoreError::publish_failed(std::string channel_error, std::uint32_t source_type) {
    // The channel's error goes into detail, the field DECODE_FAILED also uses, so the meaning of
    // detail depends on the kind.
    return {.kind = CoreErrorKind::PUBLISH_FAILED,
            .source_type = source_type,
            .detail = std::move(channel_error)};
}

CoreError CoreError::server_error(std::string kod, std::string mesaj, std::uint32_t source_type) {
    return {.kind = CoreErrorKind::SERVER_ERROR,
            .source_type = source_type,
            .server_code = std::move(kod),
            .server_message = std::move(mesaj)};
}

CoreError CoreError::unreachable(std::uint32_t source_type) {
    return {.kind = CoreErrorKind::UNREACHABLE, .source_type = source_type};
}

std::string core_error_message(const CoreError& error) {
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added kind that has no text. The return after the switch gives an empty string for a value
    // outside the enum.
    switch (error.kind) {
        case CoreErrorKind::DECODE_FAILED:
            return fmt::format("{} cozulemedi: {}", error.label, error.detail);
        case CoreErrorKind::UNSUPPORTED_PACKET:
            return fmt::format("Core bu paket tipini karsilamiyor: {}", error.packet_type);
        case CoreErrorKind::STATE_POISONED:
            return "uygulama durumu okunamadi (kilit zehirlendi)";
        case CoreErrorKind::PUBLISH_FAILED:
            return fmt::format("arayuze olay yayinlanamadi: {}", error.detail);
        case CoreErrorKind::SERVER_ERROR:
            // The server's own text is shown unchanged, with no prefix; its code travels
            // separately in the error packet.
            return error.server_message;
        case CoreErrorKind::UNREACHABLE:
            return "sunucuya ulasilamadi";
    }
    return {};
}

namespace {

// The envelope {1 type, 2 payload, 3 timestamp} with room for the payload. In a buffer of its
// own the room is zeroed; a reused buffer large enough is resized from the size it had, so only
// bytes it gains are zero-filled and the rest keep what they held until the caller writes them.
PacketFrame frame_envelope(std::int32_t type, std::size_t payload_size, std::uint64_t timestamp,
                           Bytes reuse = {}, std::size_t left_out = 0) {
    // The fields around the payload are encoded first because their varint lengths vary, and the
    // total size must be known before the buffer is chosen. For type 6, a 3-byte payload and
    // timestamp 1000, the header takes 4 bytes and the trailer 3, so the packet has 10 bytes and
    // the payload starts at offset 4.
    Bytes header;
    Bytes trailer;
    WireWriter header_out(header);
    header_out.int32_field(1, type);
    // An empty payload gets no field at all, and the decoder then leaves its payload empty, so
    // both sides agree.
    if (payload_size != 0) header_out.bytes_header(2, payload_size);
    WireWriter(trailer).varint_field(3, timestamp);
    // The header announces the full payload_size, while the buffer is shorter by left_out. In the
    // example above, leaving out 2 bytes still announces 3 but gives a buffer of 8. The
    // subtraction is unsigned, so left_out must not exceed payload_size.
    const std::size_t size = header.size() + (payload_size - left_out) + trailer.size();

    PacketFrame frame{std::move(reuse), header.size()};
    if (frame.bytes.capacity() < size) {
        // The buffer is emptied before it grows, so that reserve has no stale content to carry
        // into the new storage.
        frame.bytes = Bytes();
        frame.bytes.reserve(size);
        // A snapshot's buffer comes fresh from the system: its pages are made present at once.
        base::prefault_for_writing(frame.bytes.data(), size);
    }
    // The capacity already suffices here, so resizing does not reallocate, and the pages prepared
    // above are the ones written.
    frame.bytes.resize(size);
    header.copy(frame.bytes.data(), header.size());
    // The trailer is placed by counting back from the end, which stays right when part of the
    // payload is left out.
    trailer.copy(frame.bytes.data() + size - trailer.size(), trailer.size());
    return frame;
}

}  // namespace

Bytes encode_core_packet(std::int32_t type, std::string_view payload, std::uint64_t timestamp) {
    PacketFrame frame = frame_envelope(type, payload.size(), timestamp);
    payload.copy(frame.bytes.data() + frame.payload_offset, payload.size());
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // packet would be copied.
    return std::move(frame.bytes);
}

Bytes make_core_packet(PacketType type, Bytes payload) {
    // Taken by value so the caller's buffer is released once the envelope holds its copy.
    return encode_core_packet(static_cast<std::int32_t>(type), payload, packet_time_ms());
}

// The caller must write exactly payload_size bytes at payload_offset, since the length is already
// encoded; bytes left unwritten go out as zeros. The timestamp is taken now, not when the payload
// is written.
PacketFrame frame_core_packet(PacketType type, std::size_t payload_size) {
    return frame_envelope(static_cast<std::int32_t>(type), payload_size, packet_time_ms());
}

PacketFrame frame_core_packet(PacketType type, std::size_t payload_size, Bytes reuse,
                              std::size_t left_out) {
    // Guards the unsigned subtraction in frame_envelope: 12 bytes left out of 10 would wrap to a
    // huge size. Equal values are allowed and leave no payload room at all.
    if (left_out > payload_size) throw std::logic_error("more left out than the payload holds");
    return frame_envelope(static_cast<std::int32_t>(type), payload_size, packet_time_ms(),
                          std::move(reuse), left_out);
}

Bytes encode_error_packet(const CoreError& error) {
    const std::string message = core_error_message(error);
    // The view points into the caller's error and is used before this function returns. Other
    // kinds get an empty view, so field 4 is dropped for them even if server_code was filled in.
    const std::string_view server_code =
        error.kind == CoreErrorKind::SERVER_ERROR ? std::string_view(error.server_code) : "";
    // An UNREACHABLE error with source type 17 becomes code 6, its text and source type 17, with
    // no field 4. The record then travels as the payload of an envelope of type 9.
    Bytes payload = encode_exact([&](WireWriter& out) {
        out.int32_field(1, error.code());
        out.bytes_field(2, message);
        out.varint_field(3, error.source_type);
        out.bytes_field(4, server_code);
    });
    return make_core_packet(PacketType::ERROR, std::move(payload));
}

Bytes encode_message(const Message& message) {
    // These numbers are matched one by one in decode_message; changing one here without the other
    // would put a value into the wrong field or fail its type check.
    return encode_exact([&](WireWriter& out) {
        out.bytes_field(1, message.id);
        out.bytes_field(2, message.channel_id);
        out.bytes_field(3, message.sender_id);
        out.bytes_field(4, message.content);
        out.varint_field(5, message.timestamp);
        out.int32_field(6, message.type);
    });
}

base::Result<CorePacket, std::string> decode_core_packet(std::string_view bytes) {
    CorePacket packet;
    auto decoded =
        decode_fields(bytes, [&](const WireField& field) -> base::Result<void, std::string> {
            switch (field.number) {
                case 1:
                    return read_int32(field, packet.type);
                case 2: {
                    // The payload gets no UTF-8 check, unlike the text fields of a Message,
                    // because it may hold any encoded record.
                    if (auto typed = expect_wire_type(field, WireType::LengthDelimited);
                        !typed.ok()) {
                        return typed;
                    }
                    // Copies the bytes into the packet, so the result does not depend on the input
                    // buffer staying alive.
                    packet.payload.assign(field.bytes);
                    return {};
                }
                case 3:
                    return read_varint(field, packet.timestamp);
                default:
                    return {};  // unknown fields are skipped
            }
        });
    // Fields decoded before the failure are discarded with the local packet; the caller receives
    // either a complete result or the error text.
    if (!decoded.ok()) return base::err(std::move(decoded).error());
    return packet;
}

base::Result<Message, std::string> decode_message(std::string_view bytes) {
    // A field absent from the input keeps its initial value here and is not reported, because
    // encoders leave out defaults. A caller that needs an id or content must check for it.
    Message message;
    auto decoded =
        decode_fields(bytes, [&](const WireField& field) -> base::Result<void, std::string> {
            switch (field.number) {
                case 1:
                    return read_text(field, message.id);
                case 2:
                    return read_text(field, message.channel_id);
                case 3:
                    return read_text(field, message.sender_id);
                case 4:
                    return read_text(field, message.content);
                case 5:
                    return read_varint(field, message.timestamp);
                case 6:
                    return read_int32(field, message.type);
                default:
                    return {};  // unknown fields are skipped
            }
        });
    if (!decoded.ok()) return base::err(std::move(decoded).error());
    return message;
}

}  // namespace pelmaris::shell
