#pragma once
// Ending a session: by a logout, or because the server refused its refresh token. A refused
// refresh token never works again, so retrying with it would only show a failure as a wait:
// the session ends wherever the refusal comes (the reconnect loop, a command's token renewal),
// the saved row goes and the login screen says the session expired. Time-outs, an unreachable
// server and other errors are retried as before.

#include <boost/asio/awaitable.hpp>
#include <optional>

#include "core/gateway/connection.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"

namespace pelmaris::gateway {

enum class SessionEnd {
    logout,   // the user logged out or deleted the account: the login screen shows nothing more
    expired,  // the server refused the refresh token: auto_login becomes "expired"
};

// With session_lock held by the caller, so no session start is half-way: closes the live
// connection, deletes the saved row of the session's base URL (when a store is given), resets
// AppState to logged out (has_saved_session false) and shows that on the page at once
// (push_state), before whatever ended the session answers.
boost::asio::awaitable<void> end_session_locked(shell::SharedAppState& state, GatewayState& gw,
                                                std::optional<server::store::Store> store,
                                                SessionEnd why);

}  // namespace pelmaris::gateway
