#pragma once
// Unicode rules for names users type. Always the root locale: the process locale must not
// change results (a Turkish locale upper-cases "i" to "İ").

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmaris::base {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trim_white_space(std::string_view text);

// True when the text is empty or holds only White_Space characters.
bool is_blank(std::string_view text);

// Number of Unicode scalar values (code points); an invalid byte counts as one.
std::size_t scalar_length(std::string_view text);

// The text's first `count` scalar values at most, cut between two of them (never inside a UTF-8
// sequence); an invalid byte counts as one, as in scalar_length.
std::string_view first_scalars(std::string_view text, std::size_t count);

// Full upper-casing in the root locale ("ß" becomes "SS").
std::string to_upper_root(std::string_view text);

// Full lower-casing in the root locale.
std::string to_lower_root(std::string_view text);

// The first scalar value as UTF-8, or empty for an empty text.
std::string first_scalar(std::string_view text);

// The text without the invisible format characters it starts with (direction controls, joiners).
std::string_view without_leading_format_characters(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace pelmaris::base
