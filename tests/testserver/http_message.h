#pragma once
// HTTP requests and replies as the test server's routes, faults and request log see them:
// plain values, free of Beast, so that route files and tests stay light.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmaris::testserver {

// Header fields in arrival order, names as the peer wrote them.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first field with that name (compared without regard to ASCII case).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // the request target exactly as sent, query included
    std::string path;    // the target up to "?", still percent-encoded
    std::string query;   // after "?", still percent-encoded; empty when none
    Headers headers;
    std::string body;  // the bytes as received

    std::optional<std::string> header(std::string_view name) const {
        return find_header(headers, name);
    }
    // The token of "Authorization: Bearer <token>" (scheme in any case; "Bearer" alone gives
    // ""); nothing when the header is absent or of another scheme.
    std::optional<std::string> bearer_token() const;
    // A query parameter, percent-decoded ("+" stays "+"); nothing when absent.
    std::optional<std::string> query_param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string body;
    // Sent as Content-Type unless empty.
    std::string content_type = "application/json";
    Headers headers;  // extra fields (Location, ...)
};

// A reply with a JSON body.
HttpResponse json_response(int status, std::string body);
// The error shape of the chat server: {"code": code, "message": message}.
HttpResponse error_response(int status, std::string_view code, std::string_view message);

// Percent-decodes one path segment or query value; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace pelmaris::testserver
