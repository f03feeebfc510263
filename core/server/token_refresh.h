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

// Renews the pair of a saved session and writes the row back at once, with both tokens replaced
// and every other column kept, so a rotated refresh token is never lost to a later failure.
// A failed refresh leaves the row as it was; a failed write is Yerel with the store's text.
boost::asio::awaitable<base::Result<SessionResponse, RestError>> refresh_saved_session(
    store::Store store, store::SavedSession saved);

}  // namespace pelmaris::server
