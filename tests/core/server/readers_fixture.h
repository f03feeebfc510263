#pragma once
// Test helper for the record readers: JSON written inline in the test tables.

#include <gtest/gtest.h>

#include <string_view>

#include "core/base/json.h"

namespace pelmaris::server::testing {

namespace json = base::json;

// Parses a JSON text that the test itself wrote; a typo fails the test instead of passing null.
inline json::value parse(std::string_view text) {
    auto parsed = base::parse_json(text);
    if (!parsed.ok()) {
        ADD_FAILURE() << "bad test JSON: " << text << " (" << parsed.error() << ")";
        return nullptr;
    }
    return std::move(*parsed);
}

inline json::array parse_array(std::string_view text) {
    auto value = parse(text);
    if (!value.is_array()) {
        ADD_FAILURE() << "test JSON is not an array: " << text;
        return {};
    }
    return std::move(value.get_array());
}

// A valid image hash and the same digest in upper case (not valid).
inline constexpr std::string_view kHash =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kUpperHash =
    "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

}  // namespace pelmaris::server::testing
