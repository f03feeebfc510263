/*
 * Works on UTF-8 text one code point at a time through a Cursor, which reports malformed input as
 * a negative value that each function handles in its own way. Trimming, counting and cutting only
 * move byte offsets over the original text, while non-ASCII case mapping goes through ICU's UTF-16
 * strings. The functions that return a string_view point into the caller's text, which must
 * outlive the result.
 */
#include "core/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace pelmaris::base {

namespace {

struct Cursor {
    std::string_view text;
    std::int32_t offset = 0;

    bool done() const { return offset >= static_cast<std::int32_t>(text.size()); }
    // Reads one code point; invalid sequences read as a negative value.
    UChar32 next() {
        UChar32 c;
        // Moves offset past what it read, by at least one byte even on malformed input, so loops
        // over done() end. There must be a byte left to read: callers check done() or emptiness
        // first.
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset,
                static_cast<std::int32_t>(text.size()), c);
        return c;
    }
};

bool is_white_space(UChar32 c) {
    // Malformed input is not white space, so trimming keeps it and is_blank() is false for it.
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without
        // the cast.
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// ASCII letters case-map to ASCII letters under the root locale's full rules, so pure ASCII
// text (most names) skips the conversion to UTF-16 and back.
std::string ascii_case_mapped(std::string_view text, char from, char to) {
    std::string out(text);
    for (char& c : out) {
        // Upper and lower case differ in this one bit: 'a' is 0x61, 'A' is 0x41.
        if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
    }
    return out;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
    Cursor cursor{text};
    // Starting with begin past end marks "nothing kept yet", which all-white text never changes.
    // For " a b ", 'a' sets begin to 1 and 'b' moves end to 4, giving "a b".
    std::int32_t begin = static_cast<std::int32_t>(text.size());
    std::int32_t end = 0;
    while (!cursor.done()) {
        const std::int32_t start = cursor.offset;
        if (!is_white_space(cursor.next())) {
            if (begin > start) begin = start;
            end = cursor.offset;
        }
    }
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

std::size_t scalar_length(std::string_view text) {
    Cursor cursor{text};
    std::size_t count = 0;
    while (!cursor.done()) {
        cursor.next();
        ++count;
    }
    return count;
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
    // A scalar takes at least one byte, so a text of no more bytes is whole.
    if (text.size() <= count) return text;
    // Nor can `count` scalars take more than four bytes each: the rest is never looked at.
    Cursor cursor{text.substr(0, 4 * count)};
    // The cut at 4 * count never splits a scalar read here: after k of them at most 4k bytes are
    // used, so four or more remain in the window.
    for (std::size_t taken = 0; taken < count && !cursor.done(); ++taken) cursor.next();
    return text.substr(0, static_cast<std::size_t>(cursor.offset));
}

std::string to_upper_root(std::string_view text) {
    if (is_ascii(text)) return ascii_case_mapped(text, 'a', 'z');
    // ICU turns malformed sequences into U+FFFD here, so they don't survive as they were.
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    return unicode.toUTF8String(out);
}

std::string to_lower_root(std::string_view text) {
    if (is_ascii(text)) return ascii_case_mapped(text, 'A', 'Z');
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    return unicode.toUTF8String(out);
}

std::string first_scalar(std::string_view text) {
    if (text.empty()) return {};
    Cursor cursor{text};
    const UChar32 c = cursor.next();
    if (c < 0) return "\xEF\xBF\xBD";
    return std::string(text.substr(0, cursor.offset));
}

std::string_view without_leading_format_characters(std::string_view text) {
    Cursor cursor{text};
    while (!cursor.done()) {
        const std::int32_t start = cursor.offset;
        const UChar32 c = cursor.next();
        // Malformed input also ends the skipping and is kept. A leading U+200F takes three bytes,
        // so "Al" after it is returned from offset 3.
        if (c < 0 || u_charType(c) != U_FORMAT_CHAR) return text.substr(start);
    }
    return {};
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    // Only a first estimate: "a\xFFb" grows from three bytes to five, as U+FFFD takes three.
    out.reserve(bytes.size());
    Cursor cursor{bytes};
    while (!cursor.done()) {
        const std::int32_t start = cursor.offset;
        const UChar32 c = cursor.next();
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.substr(start, cursor.offset - start));
        }
    }
    return out;
}

}  // namespace pelmaris::base
