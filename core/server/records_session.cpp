/*
 * Reads the token pair out of a reply body, stopping at the first failure and handing its text
 * back as the error. The body is parsed, then checked to be an object, then each token is fetched
 * by a helper that insists on a string.
 */
#include "core/server/records_session.h"

#include <fmt/format.h>

#include "core/base/json.h"

namespace pelmaris::server {

namespace {

base::Result<std::string, std::string> required_text(const base::json::object& reply,
                                                     std::string_view key) {
    const auto* found = reply.if_contains(base::json::string_view(key.data(), key.size()));
    // Absence and a wrong type get different messages; a null counts as a wrong type, while an
    // empty string is accepted.
    if (!found) return base::err(fmt::format("missing field `{}`", key));
    if (!found->is_string()) {
        return base::err(fmt::format("invalid type for field `{}`: expected a string", key));
    }
    return std::string(found->get_string());
}

}  // namespace

base::Result<SessionResponse, std::string> read_session_response(std::string_view body) {
    // A repeated key must not pass silently as its last copy.
    auto parsed = base::parse_json_unique_keys(body);
    if (!parsed.ok()) return base::err(std::move(parsed.error()));
    const auto* reply = parsed->if_object();
    if (!reply) return base::err(std::string("invalid type: expected an object with `token`"));
    // Members are checked in turn, so a reply lacking both names only `token`.
    auto token = required_text(*reply, "token");
    if (!token.ok()) return base::err(std::move(token.error()));
    auto refresh_token = required_text(*reply, "refresh_token");
    if (!refresh_token.ok()) return base::err(std::move(refresh_token.error()));
    return SessionResponse{std::move(*token), std::move(*refresh_token)};
}

}  // namespace pelmaris::server
