#pragma once
// Renewing the access token when the server answers "unauthorized", one refresh at a time for
// the whole process, and the retry rule that every server call with the stored token follows:
//
//     auto reply = co_await with_refresh(state, gw, store, base_url,
//         [&](std::string token) { return send_api_request(Method::Get, url, token, {}, label); });
//
// Not for the connect flow and the fetches right after it: they use the tokens just obtained.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/guards.h"

namespace pelmaris::gateway {

// "kayitli oturum yok; yeniden giris yap": no saved row to refresh from.
inline constexpr std::string_view kNoSavedSessionToRefresh =
    "kayitli oturum yok; yeniden giris yap";

// The warning code of a login kept only in memory because it could not be saved: the page says
// the login will not be remembered.
inline constexpr std::string_view kLoginNotSaved = "login_not_saved";

// Sets that warning, timed now, and marks the login unsaved (AppState write-locked by the
// caller).
void warn_login_not_saved(shell::AppState& state);

// Records whether the session's pair is still unsaved, warning when it is; true when the mark
// changed or the warning was given, so the page is to be told (AppState write-locked).
bool note_login_saved_state(shell::AppState& state, bool unsaved);

// The access token to use now, given the one that was rejected. Under `session_lock`: when
// AppState's token already differs from the stale one (another task renewed it, or a new session
// started) that token is returned without asking the server; otherwise the saved row's refresh
// token is exchanged, the new pair saved at once, and AppState's token replaced.
boost::asio::awaitable<base::Result<std::string, server::RestError>> refresh_access_token(
    std::string stale_token, shell::SharedAppState& state, server::store::Store store,
    GatewayState& gw, std::string base_url);

// Makes the request with AppState's access token; when it fails with "unauthorized", refreshes
// and makes it exactly once more with the new token (whose result is final). A failed refresh
// replaces the first error. Any other error is final at once. `request` takes the token and
// gives awaitable<Result<T, RestError>>; it may be called twice, so it must not consume its
// captures.
template <class Request>
auto with_refresh(shell::SharedAppState& state, GatewayState& gw, server::store::Store store,
                  std::string base_url, Request request)
    -> std::invoke_result_t<Request&, std::string> {
    auto token = shell::require_token(state);
    if (!token) co_return base::err(std::move(token).error());
    auto first = co_await request(*token);
    if (first.ok() || !shell::is_unauthorized(first.error())) co_return first;
    auto renewed = co_await refresh_access_token(std::move(*token), state, std::move(store), gw,
                                                 std::move(base_url));
    if (!renewed) co_return base::err(std::move(renewed).error());
    co_return co_await request(std::move(*renewed));
}

// with_refresh when a store is at hand; without one nothing can be renewed, and the one attempt
// with AppState's token is final.
template <class Request>
auto with_refresh_if_stored(shell::SharedAppState& state, GatewayState& gw,
                            std::optional<server::store::Store> store, std::string base_url,
                            Request request) -> std::invoke_result_t<Request&, std::string> {
    if (store) {
        co_return co_await with_refresh(state, gw, std::move(*store), std::move(base_url),
                                        std::move(request));
    }
    auto token = shell::require_token(state);
    if (!token) co_return base::err(std::move(token).error());
    co_return co_await request(std::move(*token));
}

}  // namespace pelmaris::gateway
