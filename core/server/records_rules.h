#pragma once
// Shared rules for reading server records: identifiers, texts and flags, image hashes,
// initial letters, RFC 3339 times and rank tiers. Pure functions; no state, no I/O.

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/server/text_bounds.h"

namespace pelmaris::server {

// --- Identifiers ---------------------------------------------------------------------------

// The member's text when it is a JSON string within kIdentifierBound, else nothing: an id over
// its bound is no id.
std::optional<std::string_view> id_member(const boost::json::value& object, std::string_view key);

// A JSON string unchanged (within kIdentifierBound), or an integer from -2^63 to 2^63-1 as plain
// decimal text.
std::optional<std::string> json_id_string(const boost::json::value& value);

// A JSON string unchanged (within kIdentifierBound), or an integer from 0 to 2^64-1 as plain
// decimal text.
std::optional<std::string> json_unsigned_id_string(const boost::json::value& value);

// An id text as an unsigned 64-bit number: an optional leading "+", then digits only. An empty
// text, a lone sign, any other character or an overflow reads as 0, so unreadable ids sort first.
std::uint64_t message_id_number(std::string_view id);

// Orders two message ids by their numbers (message_id_number), not by their texts.
bool message_id_less(std::string_view left, std::string_view right);

// Every element of an array read by json_id_string, unreadable ones skipped; empty when the
// value is missing (nullptr) or not an array.
std::vector<std::string> read_id_list(const boost::json::value* value);

// Every element of an array read by json_unsigned_id_string; empty when not an array.
std::vector<std::string> read_unsigned_id_list(const boost::json::value& value);

// --- Member fields ---------------------------------------------------------------------------
// Every text a record or event keeps is read by one of these three, held to its kind's bound.

// The member's text when it is a JSON string, else nothing.
std::optional<std::string> read_text_member(const boost::json::value& object, std::string_view key,
                                            TextKind kind);

// The member's text when it is a JSON string, else the empty text.
std::string read_text_field(const boost::json::value& object, std::string_view key, TextKind kind);

// The member's text when it is a JSON string (even empty), else the fallback.
std::string read_text_or(const boost::json::value& object, std::string_view key,
                         std::string_view fallback, TextKind kind);

// The member's value when it is a JSON boolean, else false.
bool read_flag(const boost::json::value& object, std::string_view key);

// --- Images ----------------------------------------------------------------------------------

// Where the webview reaches the image scheme; the hash follows as the whole path.
inline constexpr std::string_view kImageUrlBase = "virazav://localhost/";

// Exactly 64 characters, each 0-9 or a-f (upper case is not a hash).
bool is_image_hash(std::string_view text);

// The URL under which the webview asks the image scheme for this hash.
std::string image_url(std::string_view hash);

// Image rules of the records, applied to one member of an object:
// a URL of a valid hash, else empty (strict) ...
std::string read_image_url_strict(const boost::json::value& object, std::string_view key);
// ... a URL of any JSON string within kIdentifierBound, else empty (lenient) ...
std::string read_image_url_lenient(const boost::json::value& object, std::string_view key);
// ... the hash itself when valid (strict) ...
std::optional<std::string> read_image_hash_strict(const boost::json::value& object,
                                                  std::string_view key);
// ... or any JSON string within kIdentifierBound (lenient).
std::optional<std::string> read_image_hash_lenient(const boost::json::value& object,
                                                   std::string_view key);

// --- Names, times, ranks ---------------------------------------------------------------------

// The first character of a user name upper-cased by the root locale's full rules ("ß" gives
// "SS"); "?" for an empty name. The process locale never changes the result.
std::string initial_of(std::string_view username);

// An RFC 3339 time as signed milliseconds since 1970-01-01T00:00:00Z. Fields are not range
// checked: out-of-range values carry over arithmetically (month 13 is January of the next
// year, second 60 the next minute). Nothing for a malformed text.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// "owner" 0, "admin" 1, "moderator" 2, anything else 3; a lower tier is a higher rank.
int role_tier(std::string_view rank);

// True when a member of my_tier may offer the candidate rank to a member now holding current.
bool can_offer_rank(int my_tier, std::string_view current, std::string_view candidate);

}  // namespace pelmaris::server
