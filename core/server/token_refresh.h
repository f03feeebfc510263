#pragma once
// The requests that answer a token pair (refresh, login, registration, e-mail verification), and
// renewing a saved session's pair.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "core/base/result.h"
#include "core/server/records.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"

namespace pelmaris::server {

// POSTs the body as JSON to the URL without an authorization header and reads the reply as a
// SessionResponse. The label names the operation in the error texts: map_transport_error and
// map_status_error with it, "{label} yaniti okunamadi: {}" and "{label} yaniti cozulemedi: {}".
boost::asio::awaitable<base::Result<SessionResponse, RestError>> request_session_tokens(
    std::string url, boost::json::object body, std::string label);

// POST "{base_url}/api/v1/auth/refresh" with {"refresh_token"}, label "yenileme". Touches no
// shared state.
boost::asio::awaitable<base::Result<SessionResponse, RestError>> request_token_refresh(
    std::string base_url, std::string refresh_token);

// Whether a refresh request's error is the server refusing the refresh token (its "unauthorized"
// answer), as opposed to a time-out, an unreachable server or another error. Such a token never
// works again.
bool is_refused_refresh(const RestError& error);

// Renews the pair of a saved session and writes the row back at once, with both tokens replaced
// and every other column kept, so a rotated refresh token is never lost to a later failure.
// A refused refresh token deletes the row (it would fail the same way every time); another
// failure leaves it as it was. A pair that cannot be written is kept by the store for this
// process (keep_unsaved_session) and still answered.
boost::asio::awaitable<base::Result<SessionResponse, RestError>> refresh_saved_session(
    store::Store store, store::SavedSession saved);

}  // namespace pelmaris::server
