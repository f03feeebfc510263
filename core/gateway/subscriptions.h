#pragma once
// Subscribing a server I joined or created. On a live connection the frame goes at once; while
// none is live (a session start is between two connections) the server waits for the start that
// stores the next one, which subscribes it there. Either way the server is subscribed once.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"
#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// Subscribes the server on the live connection, or leaves it to the next session start when no
// connection is live (success either way; the server is then noted as joined while away, see
// resume_replay.h). A failed send is its error; a poisoned lock skips the frame.
boost::asio::awaitable<base::Result<void, server::RestError>> subscribe_joined_server(
    GatewayState& gw, shell::SharedAppState& state, std::string server_id);

// Called by a session start once its connection is live: subscribes the servers joined while
// none was and gives them, for their lists to be read again (what changed in them before the
// subscription sent no event). A failed send leaves the rest for the next start (the connection
// is lost).
boost::asio::awaitable<std::vector<std::string>> subscribe_servers_joined_offline(
    GatewayState& gw, const GatewayConn& conn);

// A session's end: servers waiting for a subscription are no longer mine to subscribe.
void forget_servers_joined_offline(GatewayState& gw);

}  // namespace pelmaris::gateway
