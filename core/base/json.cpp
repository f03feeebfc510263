/*
 * Parses and serialises JSON and looks up typed members. Both parse functions go through
 * parse_document, where Boost.JSON's basic_parser reports each token to ValueBuilder, which pushes
 * it on a value_stack; the finished value is released from there once the whole text has been
 * accepted. Keys and numbers can arrive in pieces, so their text is gathered in buffers until the
 * last piece comes. The typed lookups build on member() and check the stored kind before reading
 * it.
 */
#include "core/base/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace pelmaris::base {

namespace {

// Builds the document as Boost.JSON's own parser does, with three differences: an object that
// names one key twice can be refused; a fractional number is read correctly rounded (this
// Boost's parser can miss the nearest double by one step, so a number written back and read
// again would change); a number past the largest double is an error, not infinity.
class ValueBuilder {
public:
    // The parser requires these limits of its handler and enforces them while it reads.
    constexpr static std::size_t max_object_size = json::object::max_size();
    constexpr static std::size_t max_array_size = json::array::max_size();
    constexpr static std::size_t max_key_size = json::string::max_size();
    constexpr static std::size_t max_string_size = json::string::max_size();

    explicit ValueBuilder(bool refuse_duplicate_keys) : refuse_duplicate_keys_(refuse_duplicate_keys) {}

    // Only for a completely parsed document: the stack must hold exactly one finished value.
    json::value release() { return stack_.release(); }
    bool found_duplicate() const { return duplicate_; }

    bool on_document_begin(json::error_code&) {
        stack_.reset();
        return true;
    }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        // Each open object has its own set, so {"a":{"a":1}} repeats nothing.
        if (refuse_duplicate_keys_) keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        if (refuse_duplicate_keys_) keys_.pop_back();
        // Replaces the top n keys and values on the stack with one object holding them.
        stack_.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t n, json::error_code&) {
        stack_.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        // The stack joins the pieces of a key itself, but does not show the result, so the
        // duplicate check keeps its own copy.
        if (refuse_duplicate_keys_) key_.append(part.data(), part.size());
        stack_.push_chars(part);
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        if (refuse_duplicate_keys_) {
            key_.append(part.data(), part.size());
            const bool inserted = keys_.back().insert(std::move(key_)).second;
            // After the move the string's content is unspecified; the next key must start from an
            // empty one.
            key_.clear();
            if (!inserted) {
                duplicate_ = true;
                // Returning false stops the parser and needs an error code; duplicate_ tells this
                // case from a real syntax error.
                ec = json::error::syntax;
                return false;
            }
        }
        stack_.push_key(part);
        return true;
    }
    bool on_string_part(json::string_view part, std::size_t, json::error_code&) {
        stack_.push_chars(part);
        return true;
    }
    bool on_string(json::string_view part, std::size_t, json::error_code&) {
        stack_.push_string(part);
        return true;
    }
    bool on_number_part(json::string_view part, json::error_code&) {
        number_.append(part.data(), part.size());
        return true;
    }
    bool on_int64(std::int64_t value, json::string_view, json::error_code&) {
        // An integer needs no second reading, but its gathered text must go, or the next number
        // would be appended to it.
        number_.clear();
        stack_.push_int64(value);
        return true;
    }
    bool on_uint64(std::uint64_t value, json::string_view, json::error_code&) {
        number_.clear();
        stack_.push_uint64(value);
        return true;
    }
    // Also takes integers too large for 64 bits, such as 18446744073709551616. The part is only
    // the last piece, so it joins the earlier ones before the whole number is read again.
    bool on_double(double value, json::string_view part, json::error_code& ec) {
        number_.append(part.data(), part.size());
        double exact = 0;
        const auto* first = number_.data();
        const auto* last = first + number_.size();
        // Out of range keeps the parser's own reading (zero, or infinity, refused below).
        if (auto [end, error] = std::from_chars(first, last, exact);
            error == std::errc() && end == last) {
            value = exact;
        }
        number_.clear();
        // Infinity has no JSON text: kept, it would be written as a document nobody can read.
        if (!std::isfinite(value)) {
            ec = json::error::exponent_overflow;
            return false;
        }
        stack_.push_double(value);
        return true;
    }
    bool on_bool(bool value, json::error_code&) {
        stack_.push_bool(value);
        return true;
    }
    bool on_null(json::error_code&) {
        stack_.push_null();
        return true;
    }
    // The default parse options refuse comments; the parser still requires these of its handler.
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    json::value_stack stack_;
    bool refuse_duplicate_keys_;
    // One set per object still open, innermost last; stays empty when duplicates are accepted.
    std::vector<std::unordered_set<std::string>> keys_;
    std::string key_;
    // Text of the number being read, emptied by whichever of the three number callbacks ends it.
    std::string number_;
    bool duplicate_ = false;
};

Result<json::value, std::string> parse_document(std::string_view text, bool refuse_duplicate_keys) {
    // The arguments after the options go to ValueBuilder's constructor.
    json::basic_parser<ValueBuilder> parser(json::parse_options{}, refuse_duplicate_keys);
    json::error_code ec;
    // The false says that no more text follows, so an unfinished document is an error instead of a
    // pause.
    const auto used = parser.write_some(false, text.data(), text.size(), ec);
    // Comes before the check of ec, whose plain syntax message would hide the reason.
    if (parser.handler().found_duplicate()) return err(std::string("duplicate key in object"));
    // The parser stops after one complete value without an error: for "1 2" it leaves the 2
    // unread.
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) return err(ec.message());
    return parser.handler().release();
}

}  // namespace

Result<json::value, std::string> parse_json(std::string_view text) {
    return parse_document(text, false);
}

Result<json::value, std::string> parse_json_unique_keys(std::string_view text) {
    return parse_document(text, true);
}

std::string to_json_text(const json::value& value) { return json::serialize(value); }

// The pointer leads into the object itself, so it lasts only as long as the member stays in place.
const json::value* member(const json::value& object, std::string_view key) {
    const auto* fields = object.if_object();
    if (!fields) return nullptr;
    return fields->if_contains(json::string_view(key.data(), key.size()));
}

std::optional<std::string_view> text_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found || !found->is_string()) return std::nullopt;
    const auto& text = found->get_string();
    // A view of the member's own characters, not a copy: the object must outlive it unchanged.
    return std::string_view(text.data(), text.size());
}

std::optional<bool> bool_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found || !found->is_bool()) return std::nullopt;
    return found->get_bool();
}

std::optional<std::int64_t> int_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found) return std::nullopt;
    if (found->is_int64()) return found->get_int64();
    // A value built from an unsigned type is stored as uint64 even when small: 5 is accepted here,
    // 9223372036854775808 is not.
    if (found->is_uint64() && found->get_uint64() <= std::uint64_t(INT64_MAX)) {
        return static_cast<std::int64_t>(found->get_uint64());
    }
    // Doubles end here too, even whole ones such as 1.0.
    return std::nullopt;
}

std::optional<std::uint64_t> uint_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found) return std::nullopt;
    if (found->is_uint64()) return found->get_uint64();
    // The parser stores 7 as int64, so this is the usual path for parsed text; -1 gives nothing
    // instead of wrapping to a huge number.
    if (found->is_int64() && found->get_int64() >= 0) {
        return static_cast<std::uint64_t>(found->get_int64());
    }
    return std::nullopt;
}

}  // namespace pelmaris::base
