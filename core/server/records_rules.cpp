/*
 * Holds the rules the record readers share for turning one JSON value into an id, text, flag,
 * image URL, time or rank. String ids are checked against the identifier bound and texts go
 * through bounded_text for their kind, so the readers need not repeat either. Ids travel as text
 * and become numbers only for comparison, with 0 standing for an unreadable one. Functions giving
 * an optional let the caller refuse a record, while the others put a default in place of what is
 * missing. No state is shared between calls.
 */
#include "core/server/records_rules.h"

#include <boost/json/value.hpp>
#include <limits>

#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/server/records_detail.h"

namespace pelmaris::server {

namespace json = boost::json;

// --- Identifiers ---------------------------------------------------------------------------

std::optional<std::string_view> id_member(const json::value& object, std::string_view key) {
    // The result is a view, not a copy; the readers turn it into a std::string before storing it.
    const auto id = base::text_member(object, key);
    if (!id || !within_identifier_bound(*id)) return std::nullopt;
    return id;
}

namespace {

std::optional<std::string> bounded_id(const json::string& text) {
    const std::string_view id(text.data(), text.size());
    if (!within_identifier_bound(id)) return std::nullopt;
    return std::string(id);
}

}  // namespace

// Negative integers are accepted, so -5 gives "-5". Fractions, booleans, null, arrays and objects
// give nothing, as does an integer above INT64_MAX.
std::optional<std::string> json_id_string(const json::value& value) {
    if (value.is_string()) return bounded_id(value.get_string());
    if (value.is_int64()) return std::to_string(value.get_int64());
    // Boost keeps a non-negative integer as uint64 only above INT64_MAX when parsing, but a
    // value built in code may hold a small one.
    if (value.is_uint64() &&
        value.get_uint64() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return std::to_string(value.get_uint64());
    }
    return std::nullopt;
}

// Differs from json_id_string at both ends of the range: negative integers are refused and the
// whole uint64 range is accepted.
std::optional<std::string> json_unsigned_id_string(const json::value& value) {
    if (value.is_string()) return bounded_id(value.get_string());
    if (value.is_uint64()) return std::to_string(value.get_uint64());
    if (value.is_int64() && value.get_int64() >= 0) return std::to_string(value.get_int64());
    return std::nullopt;
}

// One leading '+' is allowed. Empty text, a lone "+", any other character and a number beyond
// uint64 all give 0, so a caller cannot tell these from a real id of 0.
std::uint64_t message_id_number(std::string_view id) {
    if (!id.empty() && id.front() == '+') id.remove_prefix(1);
    if (id.empty()) return 0;
    std::uint64_t number = 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : id) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With number at
        // 1844674407370955161, a digit 5 still fits and gives the maximum, while a digit 6 is
        // refused.
        if (number > (max - digit) / 10) return 0;
        number = number * 10 + digit;
    }
    return number;
}

// Compares by value, so "9" comes before "10", which a text comparison would reverse. Unreadable
// ids count as 0: they sort first and are equal to one another.
bool message_id_less(std::string_view left, std::string_view right) {
    return message_id_number(left) < message_id_number(right);
}

// A null pointer, as from a lookup that found no key, reads as an empty list.
std::vector<std::string> read_id_list(const json::value* value) {
    if (!value) return {};
    return detail::read_each_if_array(*value, json_id_string);
}

std::vector<std::string> read_unsigned_id_list(const json::value& value) {
    return detail::read_each_if_array(value, json_unsigned_id_string);
}

// --- Member fields ---------------------------------------------------------------------------

std::optional<std::string> read_text_member(const json::value& object, std::string_view key,
                                            TextKind kind) {
    const auto text = base::text_member(object, key);
    if (!text) return std::nullopt;
    return bounded_text(*text, kind);
}

// Missing text becomes empty here; use read_text_member where the difference matters.
std::string read_text_field(const json::value& object, std::string_view key, TextKind kind) {
    return read_text_member(object, key, kind).value_or(std::string());
}

std::string read_text_or(const json::value& object, std::string_view key, std::string_view fallback,
                         TextKind kind) {
    // The fallback is returned as given, without passing through bounded_text.
    return read_text_member(object, key, kind).value_or(std::string(fallback));
}

bool read_flag(const json::value& object, std::string_view key) {
    return base::bool_member(object, key).value_or(false);
}

// --- Images ----------------------------------------------------------------------------------

bool is_image_hash(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        // Uppercase hex digits are refused, not converted.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string image_url(std::string_view hash) {
    // Sized once: snapshots build thousands of these.
    std::string url;
    url.reserve(kImageUrlBase.size() + hash.size());
    url.append(kImageUrlBase);
    url.append(hash);
    return url;
}

std::string read_image_url_strict(const json::value& object, std::string_view key) {
    const auto hash = base::text_member(object, key);
    if (!hash || !is_image_hash(*hash)) return {};
    return image_url(*hash);
}

// A lenient hash is any text, but still an identifier: one over the bound is none.
std::string read_image_url_lenient(const json::value& object, std::string_view key) {
    const auto hash = id_member(object, key);
    if (!hash) return {};
    return image_url(*hash);
}

std::optional<std::string> read_image_hash_strict(const json::value& object, std::string_view key) {
    const auto hash = base::text_member(object, key);
    if (!hash || !is_image_hash(*hash)) return std::nullopt;
    return std::string(*hash);
}

std::optional<std::string> read_image_hash_lenient(const json::value& object,
                                                   std::string_view key) {
    const auto hash = id_member(object, key);
    if (!hash) return std::nullopt;
    return std::string(*hash);
}

// --- Names, times, ranks ---------------------------------------------------------------------

std::string initial_of(std::string_view username) {
    // A direction control or joiner in front would make the avatar's letter invisible.
    const std::string_view shown = base::without_leading_format_characters(username);
    // A name that is empty or made only of format characters gets the same "?" the records start
    // with.
    if (shown.empty()) return "?";
    return base::to_upper_root(base::first_scalar(shown));
}

namespace {

// A field that fills [begin, end) exactly: an optional sign, then at least one ASCII digit.
// The ranges are at most four bytes, so the value cannot overflow.
std::optional<std::int64_t> fixed_field(std::string_view text, std::size_t begin, std::size_t end) {
    // Must come first: substr throws when begin lies past the end, and front() needs a non-empty
    // field.
    if (end > text.size() || begin >= end) return std::nullopt;
    std::string_view field = text.substr(begin, end - begin);
    bool negative = false;
    if (field.front() == '+' || field.front() == '-') {
        negative = field.front() == '-';
        field.remove_prefix(1);
    }
    // Catches a field that held only a sign.
    if (field.empty()) return std::nullopt;
    std::int64_t number = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Days from 1970-01-01 to the given civil date on the proleptic Gregorian calendar. Months and
// days outside their ranges carry over rather than fail.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Counts months from March, so a leap day falls at the end of the shifted year and moves no
    // other month. January 1970 becomes month 10 of 1969.
    const std::int64_t shifted_month = month >= 3 ? month - 3 : month + 9;
    const std::int64_t shifted_year = month >= 3 ? year : year - 1;
    // Integer division rounds toward zero, so negative years are lowered by 399 first to round
    // down: year -1 gives era -1 and year_of_era 399.
    const std::int64_t era = (shifted_year >= 0 ? shifted_year : shifted_year - 399) / 400;
    const std::int64_t year_of_era = shifted_year - 400 * era;
    // For 1970-01-01 the era is 4 and year_of_era 369: 584388 + 134685 + 92 - 3 + 306 + 1 - 719469
    // = 0.
    return 146097 * era + 365 * year_of_era + year_of_era / 4 - year_of_era / 100 +
           (153 * shifted_month + 2) / 5 + day - 719469;
}

}  // namespace

// Reads date and time at fixed positions, then an optional fraction, then the zone. Time fields
// are not range-checked but carry over: second 60 is the start of the next minute.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text) {
    // Nineteen bytes of date and time plus at least one for the zone; this also makes the fixed
    // indexes below valid.
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = fixed_field(text, 0, 4);
    const auto month = fixed_field(text, 5, 7);
    const auto day = fixed_field(text, 8, 10);
    const auto hour = fixed_field(text, 11, 13);
    const auto minute = fixed_field(text, 14, 16);
    const auto second = fixed_field(text, 17, 19);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

    std::int64_t millis = 0;
    std::size_t zone = 19;
    if (text[19] == '.') {
        std::size_t end = 20;
        while (end < text.size() && is_digit(text[end])) ++end;
        // Milliseconds are the first three digits, padded on the right; the rest is cut.
        for (std::size_t i = 20; i < 23; ++i) {
            // ".5" gives 500 and ".1239" gives 123.
            millis = millis * 10 + (i < end ? text[i] - '0' : 0);
        }
        zone = end;
    }

    // A fraction that runs to the end of the text leaves no zone designator.
    if (zone >= text.size()) return std::nullopt;
    std::int64_t offset = 0;
    const char designator = text[zone];
    if (designator == '+' || designator == '-') {
        // The byte between hours and minutes is not looked at.
        const auto offset_hours = fixed_field(text, zone + 1, zone + 3);
        const auto offset_minutes = fixed_field(text, zone + 4, zone + 6);
        if (!offset_hours || !offset_minutes) return std::nullopt;
        offset = *offset_hours * 3'600'000 + *offset_minutes * 60'000;
        // A zone ahead of UTC is subtracted to reach UTC: 12:00+03:00 is 09:00Z.
        if (designator == '+') offset = -offset;
    } else if (designator != 'Z' && designator != 'z') {
        return std::nullopt;
    }

    const std::int64_t days = days_from_civil(*year, *month, *day);
    // 1970-01-01T03:00:00.5+03:00 gives 0 + 10800000 + 500 - 10800000 = 500.
    return days * 86'400'000 + *hour * 3'600'000 + *minute * 60'000 + *second * 1'000 + millis +
           offset;
}

// A lower tier means more power; an unknown rank falls in with plain members at 3.
int role_tier(std::string_view rank) {
    if (rank == "owner") return 0;
    if (rank == "admin") return 1;
    if (rank == "moderator") return 2;
    return 3;
}

// Strictly below one's own tier: an admin (1) can offer moderator or member but not admin, and a
// member (3) can offer nothing.
bool can_offer_rank(int my_tier, std::string_view current, std::string_view candidate) {
    return role_tier(candidate) > my_tier && candidate != current;
}

}  // namespace pelmaris::server
