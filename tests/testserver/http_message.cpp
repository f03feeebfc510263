/*
 * Reads single values out of requests and builds JSON replies, with no shared state. Header names
 * and the authorization scheme go through one ASCII-only comparison, and query values pass through
 * the percent decoder on their way out. The readers keep two cases apart: an empty optional means
 * absent or unusable, an empty string means present without a value.
 */
#include "tests/testserver/http_message.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace pelmaris::testserver {
namespace {

// Independent of the locale, unlike std::tolower, and fine with negative char values.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 rejects it,
        // while "%41" passes and gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

std::optional<std::string> HttpRequest::bearer_token() const {
    const auto value = header("Authorization");
    if (!value) return std::nullopt;
    constexpr std::string_view scheme = "bearer";
    const std::string_view text = *value;
    // substr clamps on a short value, which then fails the size comparison. With the equal-length
    // case returned next, text[scheme.size()] is in range.
    if (!equal_ignoring_ascii_case(text.substr(0, scheme.size()), scheme)) return std::nullopt;
    if (text.size() == scheme.size()) return std::string{};
    if (text[scheme.size()] != ' ') return std::nullopt;
    return std::string(text.substr(scheme.size() + 1));
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string_view key = pair.substr(0, eq);
        // Names are compared without decoding, and the first match wins: "a=1&a=2" gives "1" for
        // "a".
        if (key != name) continue;
        if (eq == std::string_view::npos) return std::string{};
        // A malformed escape yields nothing, which the caller cannot tell from an absent
        // parameter.
        return percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

HttpResponse json_response(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse error_response(int status, std::string_view code, std::string_view message) {
    boost::json::object object;
    object["code"] = code;
    object["message"] = message;
    return json_response(status, boost::json::serialize(object));
}

}  // namespace pelmaris::testserver
