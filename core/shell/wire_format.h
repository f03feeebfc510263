#pragma once
// The Protocol Buffers wire format, by hand, for the few small records the core encodes and
// decodes itself. Decoding is strict where libprotobuf is lenient: a known field that arrives with
// the wrong wire type is an error, not an unknown field.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmaris::shell {

enum class WireType : std::uint8_t {
    Varint = 0,
    Fixed64 = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    Fixed32 = 5,
};

// The number of bytes the varint of a value takes.
std::size_t varint_length(std::uint64_t value);

// Writes fields in proto3 form: a field equal to its default is left out. Without an output
// string it only counts, so an encoder can size its buffer exactly before writing.
class WireWriter {
  public:
    WireWriter() = default;
    explicit WireWriter(std::string& out) : out_(&out) {}

    void varint_field(std::uint32_t field, std::uint64_t value);
    // Negative values are sign-extended to 64 bits, so they take ten bytes.
    void int32_field(std::uint32_t field, std::int32_t value);
    void bytes_field(std::uint32_t field, std::string_view value);
    // The key and length of a non-empty length-delimited field whose bytes the caller puts
    // after them itself.
    void bytes_header(std::uint32_t field, std::size_t length);
    // Bytes that are already whole fields, written as they are.
    void raw(std::string_view fields);

    std::size_t size() const { return size_; }

  private:
    void put_varint(std::uint64_t value);

    std::string* out_ = nullptr;
    std::size_t size_ = 0;
};

// Runs write(WireWriter&) once to count and once to write into a buffer of exactly that size.
template <class WriteFields>
std::string encode_exact(const WriteFields& write) {
    WireWriter counter;
    write(counter);
    std::string out;
    out.reserve(counter.size());
    WireWriter writer(out);
    write(writer);
    return out;
}

// One field as read from the wire. A group is consumed whole and carries no content.
struct WireField {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    std::uint64_t value = 0;  // Varint, Fixed64, Fixed32
    std::string_view bytes;   // LengthDelimited: a view into the decoded input
};

class WireReader {
  public:
    explicit WireReader(std::string_view data) : data_(data) {}

    // The next field, none at the end of the input, or a text saying why the input is malformed.
    base::Result<std::optional<WireField>, std::string> next();
    // Where the next field starts.
    std::size_t position() const { return pos_; }

  private:
    base::Result<std::uint64_t, std::string> read_varint();
    // One field without looking into groups: a start or end of a group comes back as it is.
    base::Result<WireField, std::string> read_raw_field();
    base::Result<void, std::string> skip_group(std::uint32_t number);

    std::string_view data_;
    std::size_t pos_ = 0;
};

// Where the field starting at `at` ends, with its number: the bounds of what WireReader::next
// reads from there, without making a WireField, for walks over thousands of records that need
// only their bounds. Number 0 at the end of the input; none where WireReader fails.
struct FieldBounds {
    std::uint32_t number = 0;
    std::size_t end = 0;
};
std::optional<FieldBounds> next_field_bounds(std::string_view data, std::size_t at);

// Calls on_field(const WireField&) -> Result<void, std::string> for every field in order and stops
// at the first failure, of the input or of the callback.
template <class OnField>
base::Result<void, std::string> decode_fields(std::string_view data, OnField&& on_field) {
    WireReader reader(data);
    for (;;) {
        auto field = reader.next();
        if (!field.ok()) return base::err(std::move(field).error());
        if (!field->has_value()) return {};
        auto handled = on_field(**field);
        if (!handled.ok()) return handled;
    }
}

// For a known field: fails unless it arrived with the expected wire type.
base::Result<void, std::string> expect_wire_type(const WireField& field, WireType expected);

// For a known string field: fails unless the bytes are valid UTF-8, as proto3 demands.
base::Result<void, std::string> expect_utf8(const WireField& field);

}  // namespace pelmaris::shell
