/*
 * Encodes and decodes tagged binary fields in memory, each a key varint followed by its payload.
 * WireWriter adds every piece to a running size and appends it only when it has an output string,
 * so the same calls serve for counting and for writing. WireReader moves one position through a
 * borrowed view: next() takes a raw field, skips the whole group when one starts, and reports
 * malformed input as text. next_field_bounds walks the same grammar without building error texts
 * and hands groups to WireReader, so a change to what one path accepts has to be made in the other
 * too.
 */
#include "core/shell/wire_format.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/base/unicode.h"

namespace pelmaris::shell {

namespace {

// At seven bits a byte, nine bytes carry 63 bits and a tenth carries the last one.
constexpr std::size_t kMaxVarintBytes = 10;
// As deep as libprotobuf's own recursion limit.
constexpr std::size_t kMaxGroupDepth = 100;

// The field number sits above the three type bits: field 2 as LengthDelimited gives (2 << 3) | 2 =
// 18. Widening before the shift keeps the top bits of a large number.
std::uint64_t tag_of(std::uint32_t field, WireType type) {
    return (static_cast<std::uint64_t>(field) << 3) | static_cast<std::uint64_t>(type);
}

}  // namespace

// Zero still takes one byte, hence the start at 1. 300 is shifted once, to 2, so its length is 2.
std::size_t varint_length(std::uint64_t value) {
    std::size_t length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

// The size grows before the output check, so counting and writing give the same size(). The low
// seven bits go first, and all bytes but the last have the high bit set: 300 becomes 0xAC 0x02.
void WireWriter::put_varint(std::uint64_t value) {
    size_ += varint_length(value);
    if (out_ == nullptr) return;
    while (value >= 0x80) {
        out_->push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out_->push_back(static_cast<char>(value));
}

void WireWriter::varint_field(std::uint32_t field, std::uint64_t value) {
    if (value == 0) return;
    put_varint(tag_of(field, WireType::Varint));
    put_varint(value);
}

void WireWriter::int32_field(std::uint32_t field, std::int32_t value) {
    varint_field(field, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// Only the key and the length are counted here. The payload enters size() when the caller passes
// it through raw().
void WireWriter::bytes_header(std::uint32_t field, std::size_t length) {
    put_varint(tag_of(field, WireType::LengthDelimited));
    put_varint(length);
}

void WireWriter::raw(std::string_view fields) {
    size_ += fields.size();
    if (out_ != nullptr) out_->append(fields);
}

void WireWriter::bytes_field(std::uint32_t field, std::string_view value) {
    if (value.empty()) return;
    bytes_header(field, value.size());
    size_ += value.size();
    if (out_ != nullptr) out_->append(value);
}

// A failure leaves pos_ behind the bytes already taken, so reading cannot resume at the same
// field. Padded forms are accepted: 0x80 0x00 reads as 0.
base::Result<std::uint64_t, std::string> WireReader::read_varint() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes; ++i) {
        if (pos_ >= data_.size()) return base::err(std::string("varint yarida kesildi"));
        const auto byte = static_cast<std::uint8_t>(data_[pos_++]);
        // The tenth byte holds only the 64th bit.
        if (i == kMaxVarintBytes - 1 && byte > 1) {
            return base::err(std::string("varint 64 biti asiyor"));
        }
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return base::err(std::string("varint 64 biti asiyor"));
}

base::Result<WireField, std::string> WireReader::read_raw_field() {
    auto tag = read_varint();
    if (!tag.ok()) return base::err(fmt::format("alan etiketi okunamadi: {}", tag.error()));
    // With the tag held to 32 bits, the number left after the shift has at most 29, so the cast
    // below loses nothing.
    if (*tag > 0xFFFFFFFFu) return base::err(fmt::format("gecersiz alan etiketi {}", *tag));
    WireField field;
    field.number = static_cast<std::uint32_t>(*tag >> 3);
    const auto type = static_cast<std::uint8_t>(*tag & 7);
    if (field.number == 0) return base::err(std::string("gecersiz alan numarasi 0"));
    // Three bits can also hold 6 and 7, which WireType does not name, so this comes before the
    // cast to the enum.
    if (type > static_cast<std::uint8_t>(WireType::Fixed32)) {
        return base::err(fmt::format("alan {}: gecersiz tel tipi {}", field.number, type));
    }
    field.type = static_cast<WireType>(type);

    // Reads the lowest byte first: 01 02 00 00 gives 0x0201, which is 513. pos_ never passes the
    // end of the data, so the subtraction cannot wrap.
    const auto fixed = [&](std::size_t width) -> base::Result<WireField, std::string> {
        if (data_.size() - pos_ < width) {
            return base::err(fmt::format("alan {} yarida kesildi", field.number));
        }
        for (std::size_t i = 0; i < width; ++i) {
            field.value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i]))
                           << (8 * i);
        }
        pos_ += width;
        return field;
    };

    switch (field.type) {
        case WireType::Varint: {
            auto value = read_varint();
            if (!value.ok())
                return base::err(fmt::format("alan {}: {}", field.number, value.error()));
            field.value = *value;
            return field;
        }
        case WireType::Fixed64:
            return fixed(8);
        case WireType::Fixed32:
            return fixed(4);
        case WireType::LengthDelimited: {
            auto length = read_varint();
            if (!length.ok()) {
                return base::err(
                    fmt::format("alan {} uzunlugu okunamadi: {}", field.number, length.error()));
            }
            const std::size_t remaining = data_.size() - pos_;
            // The length is compared with what is left rather than added to pos_, since a huge
            // length could wrap the sum. Passing this check also means the cast to size_t below
            // keeps the value.
            if (*length > remaining) {
                return base::err(
                    fmt::format("alan {} uzunlugu ({} bayt) kalan veriyi ({} bayt) asiyor",
                                field.number, *length, remaining));
            }
            field.bytes = data_.substr(pos_, static_cast<std::size_t>(*length));
            pos_ += field.bytes.size();
            return field;
        }
        case WireType::StartGroup:
        case WireType::EndGroup:
            return field;
    }
    return field;
}

// The caller has already read the group's start, so its number opens the stack. Each end must
// match the innermost open number: after start 1, start 2, the input must close 2 before 1.
// Ordinary fields inside are read only to move past them.
base::Result<void, std::string> WireReader::skip_group(std::uint32_t number) {
    std::vector<std::uint32_t> open{number};
    while (!open.empty()) {
        if (pos_ >= data_.size()) {
            return base::err(fmt::format("alan {}: grup kapanmadan veri bitti", open.back()));
        }
        auto field = read_raw_field();
        if (!field.ok()) return base::err(std::move(field).error());
        if (field->type == WireType::StartGroup) {
            // The outermost group counts too, so 100 nested groups pass and the 101st is refused.
            if (open.size() >= kMaxGroupDepth) return base::err(std::string("gruplar cok derin"));
            open.push_back(field->number);
        } else if (field->type == WireType::EndGroup) {
            if (field->number != open.back()) {
                return base::err(fmt::format("alan {}: eslesmeyen grup sonu", field->number));
            }
            open.pop_back();
        }
    }
    return {};
}

base::Result<std::optional<WireField>, std::string> WireReader::next() {
    // Only an end exactly between two fields is a normal end; input that stops inside a field
    // fails in read_raw_field.
    if (pos_ >= data_.size()) return std::optional<WireField>{};
    auto field = read_raw_field();
    if (!field.ok()) return base::err(std::move(field).error());
    // skip_group consumes the ends that belong to open groups, so an end seen here has no start.
    if (field->type == WireType::EndGroup) {
        return base::err(fmt::format("alan {}: eslesmeyen grup sonu", field->number));
    }
    if (field->type == WireType::StartGroup) {
        auto skipped = skip_group(field->number);
        if (!skipped.ok()) return base::err(std::move(skipped).error());
    }
    return std::optional<WireField>{*field};
}

namespace {

// A varint at data[at...]: its value and the position after it; none when truncated or too long.
std::optional<std::pair<std::uint64_t, std::size_t>> quick_varint(std::string_view data,
                                                                  std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < kMaxVarintBytes && at < data.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(data[at++]);
        if (i == kMaxVarintBytes - 1 && byte > 1) return std::nullopt;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return std::pair(value, at);
    }
    return std::nullopt;
}

}  // namespace

// The returned end is an offset into data, ready to be passed back as `at`. For the bytes 08 96 01
// at 0, the key 8 means field 1 as a varint and the value takes two bytes, so the result is {1,
// 3}.
std::optional<FieldBounds> next_field_bounds(std::string_view data, std::size_t at) {
    if (at >= data.size()) return FieldBounds{0, at};
    const auto tag = quick_varint(data, at);
    if (!tag || tag->first > 0xFFFFFFFFu || (tag->first >> 3) == 0) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(tag->first >> 3);
    std::size_t pos = tag->second;
    switch (static_cast<WireType>(tag->first & 7)) {
        case WireType::Varint: {
            const auto value = quick_varint(data, pos);
            if (!value) return std::nullopt;
            pos = value->second;
            break;
        }
        case WireType::LengthDelimited: {
            const auto length = quick_varint(data, pos);
            // quick_varint never returns a position past the end, so the subtraction cannot wrap,
            // and the sum below stays within data.
            if (!length || length->first > data.size() - length->second) return std::nullopt;
            pos = length->second + static_cast<std::size_t>(length->first);
            break;
        }
        case WireType::Fixed64:
        case WireType::Fixed32: {
            const std::size_t width = (tag->first & 7) == 1 ? 8 : 4;
            if (data.size() - pos < width) return std::nullopt;
            pos += width;
            break;
        }
        default: {
            // Groups and anything else: as the full reader takes them.
            WireReader reader(data.substr(at));
            if (!reader.next().ok()) return std::nullopt;
            // The reader counts from the start of its substring, so `at` is added back.
            pos = at + reader.position();
            break;
        }
    }
    return FieldBounds{number, pos};
}

base::Result<void, std::string> expect_wire_type(const WireField& field, WireType expected) {
    if (field.type == expected) return {};
    return base::err(fmt::format("alan {} yanlis tel tipiyle geldi ({}, beklenen {})", field.number,
                                 static_cast<int>(field.type), static_cast<int>(expected)));
}

base::Result<void, std::string> expect_utf8(const WireField& field) {
    // The bytes pass only if to_valid_utf8 gives them back unchanged.
    if (base::to_valid_utf8(field.bytes) == field.bytes) return {};
    return base::err(fmt::format("alan {} gecerli UTF-8 degil", field.number));
}

}  // namespace pelmaris::shell
