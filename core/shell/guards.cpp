/*
 * Checks what a command needs from the shared state and gives back either a copied value or a
 * local error to report. The single-field guards differ only in the field they pick and the text
 * for its absence; guarded_copy does the locking and the error choice for them. The session URL
 * guard compares as well, so it reads the state itself.
 */
#include "core/shell/guards.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "core/server/http_transport.h"

namespace pelmaris::shell {

namespace {

using GuardResult = base::Result<std::string, server::RestError>;

GuardResult local_error(std::string_view text) {
    return base::err(server::RestError(server::Yerel{std::string(text)}));
}

// Copies one field under the read lock; none when the field fails its precondition.
template <class Copy>
GuardResult guarded_copy(const SharedAppState& state, Copy copy, std::string_view missing) {
    // Two layers come back: the outer result fails when the lock is poisoned, the inner optional
    // is empty when the precondition fails. They are tested in that order because the optional
    // exists only after a successful read.
    auto field =
        state.read([&](const AppState& s) -> std::optional<std::string> { return copy(s); });
    if (!field.ok()) return local_error(kStateLockPoisoned);
    if (!field->has_value()) return local_error(missing);
    return std::move(**field);
}

std::optional<std::string> unless_empty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

GuardResult require_token(const SharedAppState& state) {
    return guarded_copy(
        state, [](const AppState& s) { return unless_empty(s.access_token); },
        "once giris yapilmali");
}

GuardResult require_base_url(const SharedAppState& state) {
    return guarded_copy(
        state, [](const AppState& s) { return unless_empty(s.base_url); }, "sunucuya bagli degil");
}

GuardResult require_server_id(const SharedAppState& state) {
    return guarded_copy(
        state, [](const AppState& s) { return unless_empty(s.selected_server_id); },
        "once bir sunucu sec");
}

GuardResult require_voice_room(const SharedAppState& state) {
    return guarded_copy(
        state, [](const AppState& s) { return s.current_voice_room; }, "ses kanalinda degilsin");
}

GuardResult require_session_base_url(const SharedAppState& state, std::string_view base_url) {
    auto session = state.read([](const AppState& s) { return s.base_url; });
    if (!session.ok()) return local_error(kStateLockPoisoned);
    // The comparison is exact, so an address that differs only by a trailing slash is refused.
    if (session->empty() || *session == base_url) return std::string(base_url);
    return local_error(
        fmt::format("oturumun sunucusu disinda bir adres: {}", server::display_url(base_url)));
}

bool is_unauthorized(const server::RestError& error) {
    // Any other kind of error gives a null pointer here and so counts as not unauthorized.
    const auto* server_error = std::get_if<server::Sunucu>(&error);
    return server_error && server_error->kod == "unauthorized";
}

}  // namespace pelmaris::shell
