/*
 * Turns gateway text into Frame values and Frame data back into text. read_gateway_frame parses
 * first, refusing repeated keys, and then picks the object or the array reader by the kind of the
 * top value. Both readers pass their parts through the same three helpers, so either form obeys
 * the same rules for each part. The first part that fails ends the reading, and its error text
 * goes back to the caller.
 */
#include "core/gateway/frame.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace pelmaris::gateway {

namespace json = base::json;

namespace {

base::Result<std::string, std::string> read_op(const json::value& value) {
    if (!value.is_string()) return base::err(std::string("op: expected a string"));
    return std::string(value.get_string());
}

// A JSON integer can be held as signed or unsigned, so both kinds are accepted: 7 held as signed
// is converted, and a value above the signed range comes as unsigned. A fraction such as 7.5 or a
// text reaches the last error.
base::Result<std::optional<std::uint64_t>, std::string> read_sequence(const json::value& value) {
    if (value.is_null()) return std::optional<std::uint64_t>();
    if (value.is_uint64()) return std::optional<std::uint64_t>(value.get_uint64());
    if (value.is_int64() && value.get_int64() >= 0) {
        return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value.get_int64()));
    }
    if (value.is_int64()) {
        return base::err(fmt::format("s: {} is not an unsigned integer", value.get_int64()));
    }
    return base::err(std::string("s: expected an unsigned integer or null"));
}

// Null and an absent "d" end up the same, so callers need only one test for data.
std::optional<json::value> read_data(const json::value& value) {
    if (value.is_null()) return std::nullopt;
    return value;
}

base::Result<Frame, std::string> read_object_frame(const json::object& fields) {
    Frame frame;
    const auto* op = fields.if_contains("op");
    if (!op) return base::err(std::string("missing field `op`"));
    auto op_text = read_op(*op);
    if (!op_text) return base::err(std::move(op_text).error());
    frame.op = std::move(*op_text);
    if (const auto* s = fields.if_contains("s")) {
        auto sequence = read_sequence(*s);
        if (!sequence) return base::err(std::move(sequence).error());
        frame.s = *sequence;
    }
    if (const auto* d = fields.if_contains("d")) frame.d = read_data(*d);
    return frame;
}

base::Result<Frame, std::string> read_array_frame(const json::array& items) {
    // The length is checked first because items[0] is read without a further test. ["x", 5] gives
    // op "x", s 5 and no data.
    if (items.empty() || items.size() > 3) {
        return base::err(
            fmt::format("invalid length {}, expected an array of 1 to 3 elements", items.size()));
    }
    Frame frame;
    auto op_text = read_op(items[0]);
    if (!op_text) return base::err(std::move(op_text).error());
    frame.op = std::move(*op_text);
    if (items.size() > 1) {
        auto sequence = read_sequence(items[1]);
        if (!sequence) return base::err(std::move(sequence).error());
        frame.s = *sequence;
    }
    if (items.size() > 2) frame.d = read_data(items[2]);
    return frame;
}

}  // namespace

base::Result<Frame, std::string> read_gateway_frame(std::string_view text) {
    auto parsed = base::parse_json_unique_keys(text);
    if (!parsed) return base::err(std::move(parsed).error());
    if (const auto* fields = parsed->if_object()) return read_object_frame(*fields);
    if (const auto* items = parsed->if_array()) return read_array_frame(*items);
    return base::err(std::string("expected a frame object or array"));
}

std::string gateway_frame_text(std::string_view op, const std::optional<json::value>& data) {
    json::object frame;
    // Boost.JSON objects keep insertion order, so "d" has to go in before "op".
    if (data) frame["d"] = *data;
    frame["op"] = json::string(op.data(), op.size());
    return base::to_json_text(frame);
}

}  // namespace pelmaris::gateway
