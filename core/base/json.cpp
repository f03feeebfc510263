#include "core/base/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unordered_set>
#include <vector>

namespace pelmaris::base {

namespace {

// Walks a document only to find an object that names one key twice.
struct DuplicateKeyFinder {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    std::vector<std::unordered_set<std::string>> objects;
    std::string key;
    bool duplicate = false;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        objects.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&) {
        objects.pop_back();
        return true;
    }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view part, std::size_t, json::error_code&) {
        key.append(part.data(), part.size());
        return true;
    }
    bool on_key(json::string_view part, std::size_t, json::error_code& ec) {
        key.append(part.data(), part.size());
        const bool inserted = objects.back().insert(std::move(key)).second;
        key.clear();
        if (!inserted) {
            duplicate = true;
            ec = json::error::syntax;
            return false;
        }
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

}  // namespace

Result<json::value, std::string> parse_json(std::string_view text) {
    json::error_code ec;
    json::value value = json::parse(json::string_view(text.data(), text.size()), ec);
    if (ec) return err(ec.message());
    return value;
}

Result<json::value, std::string> parse_json_unique_keys(std::string_view text) {
    json::basic_parser<DuplicateKeyFinder> finder(json::parse_options{});
    json::error_code ec;
    finder.write_some(false, text.data(), text.size(), ec);
    if (finder.handler().duplicate) return err(std::string("duplicate key in object"));
    return parse_json(text);
}

std::string to_json_text(const json::value& value) { return json::serialize(value); }

const json::value* member(const json::value& object, std::string_view key) {
    const auto* fields = object.if_object();
    if (!fields) return nullptr;
    return fields->if_contains(json::string_view(key.data(), key.size()));
}

std::optional<std::string_view> text_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found || !found->is_string()) return std::nullopt;
    const auto& text = found->get_string();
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
    if (found->is_uint64() && found->get_uint64() <= std::uint64_t(INT64_MAX)) {
        return static_cast<std::int64_t>(found->get_uint64());
    }
    return std::nullopt;
}

std::optional<std::uint64_t> uint_member(const json::value& object, std::string_view key) {
    const auto* found = member(object, key);
    if (!found) return std::nullopt;
    if (found->is_uint64()) return found->get_uint64();
    if (found->is_int64() && found->get_int64() >= 0) {
        return static_cast<std::uint64_t>(found->get_int64());
    }
    return std::nullopt;
}

}  // namespace pelmaris::base
