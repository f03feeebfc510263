#include "core/gateway/access_refresh.h"

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/gateway/session_end.h"
#include "core/server/token_refresh.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;

void warn_login_not_saved(shell::AppState& state) {
    state.last_warning = shell::GatewayWarning{std::string(kLoginNotSaved),
                                               static_cast<std::uint64_t>(base::now_ms())};
    state.login_unsaved = true;
}

bool note_login_saved_state(shell::AppState& state, bool unsaved) {
    if (unsaved) {
        warn_login_not_saved(state);
        return true;
    }
    const bool was_unsaved = state.login_unsaved;
    state.login_unsaved = false;
    return was_unsaved;
}

asio::awaitable<base::Result<std::string, server::RestError>> refresh_access_token(
    std::string stale_token, shell::SharedAppState& state, server::store::Store store,
    GatewayState& gw, std::string base_url) {
    // Held on every path until the return: refreshes and session starts never overlap.
    auto session = co_await gw.session_lock.lock();

    auto current = shell::require_token(state);
    if (!current) co_return base::err(std::move(current).error());
    if (*current != stale_token) co_return std::move(*current);

    auto saved = co_await store.load_session(base_url);
    if (!saved) co_return base::err(server::Yerel{std::move(saved).error()});
    if (!*saved) co_return base::err(server::Yerel{std::string(kNoSavedSessionToRefresh)});

    auto tokens = co_await server::refresh_saved_session(store, std::move(**saved));
    if (!tokens) {
        if (server::is_refused_refresh(tokens.error())) {
            // Every later renewal would be refused too: the session ends here, not command by
            // command.
            base::log_line("[core] yenileme jetonu reddedildi; oturum sona erdi");
            // The page shows the login screen before the command fails with the refusal.
            co_await end_session_locked(state, gw, store, SessionEnd::expired);
        }
        co_return base::err(std::move(tokens).error());
    }

    // A poisoned state lock skips this: the store already holds the new pair.
    // A pair saved now ends an earlier "not remembered" warning.
    const bool unsaved = store.holds_unsaved_session(base_url);
    const bool changed = state
                             .write([&](shell::AppState& s) {
                                 s.access_token = tokens->token;
                                 return note_login_saved_state(s, unsaved);
                             })
                             .value_or(false);
    if (changed && gw.push_state) gw.push_state();
    co_return std::move(tokens->token);
}

}  // namespace pelmaris::gateway
