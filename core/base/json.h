#pragma once
// JSON helpers on Boost.JSON.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmaris::base {

namespace json = boost::json;

// Parses exactly one JSON value (white space around it allowed). The error is the parser's
// description of what went wrong.
Result<json::value, std::string> parse_json(std::string_view text);

// As parse_json, but an object that repeats a key is an error too (Boost.JSON would keep
// the last one silently).
Result<json::value, std::string> parse_json_unique_keys(std::string_view text);

// Compact serialisation.
std::string to_json_text(const json::value& value);

// Member lookups that never throw: nothing when the member is missing or of another type.
const json::value* member(const json::value& object, std::string_view key);
std::optional<std::string_view> text_member(const json::value& object, std::string_view key);
std::optional<bool> bool_member(const json::value& object, std::string_view key);
std::optional<std::int64_t> int_member(const json::value& object, std::string_view key);
std::optional<std::uint64_t> uint_member(const json::value& object, std::string_view key);

}  // namespace pelmaris::base
