#pragma once
// A server's lists (its channels, members, roles and layout) fetched and written over the
// events that arrive meanwhile. One piece of code for every load of them: selecting a server,
// the next server after a removal, a join, the session start's selected server and a server
// joined while no connection was live.
//
// A load opens a ListLoad before its requests and writes the lists with the events recorded
// since applied again (list_guard.h); when the guard says some were dropped for its bound, the
// lists are read again.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/records.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// How a load reaches the server: AppState's token, renewed once on "unauthorized" when a store
// is at hand.
struct ServerListsAccess {
    shell::SharedAppState* state = nullptr;
    GatewayState* gateway = nullptr;
    std::optional<server::store::Store> store;
    std::string base_url;
};

struct FetchedServerLists {
    // Only when asked for: the session start and a selection know the channels already.
    std::optional<base::Result<std::vector<server::ServerChannel>, server::RestError>> channels;
    base::Result<std::vector<server::ServerMember>, server::RestError> members;
    base::Result<std::vector<server::ServerRole>, server::RestError> roles;
    base::Result<boost::json::value, server::RestError> layout;
};

struct ServerListsRequest {
    std::string server_id;
    bool channels = false;
    // Called under the write lock before the lists are written: false writes nothing (the user
    // moved on, a required list failed). It may also put the server in place (a join).
    std::function<bool(shell::AppState&, const FetchedServerLists&)> before_write;
};

// GET {base}/api/v1/servers/{id}/layout, label "yerlesim".
boost::asio::awaitable<base::Result<boost::json::value, server::RestError>> fetch_server_layout(
    std::string base_url, std::string server_id, std::string token);

// The server's lists written where they belong: its channels replace those held for it (a
// channel no longer listed goes as a deletion takes it); members, roles and categories go to the
// shown lists of the selected server or to what is kept of another's (nothing when none is).
void write_server_lists(shell::AppState& state, const std::string& server_id,
                        FetchedServerLists& lists);

// Fetches and writes the lists (the AppState write lock taken here), again when the load missed
// events. Gives what was fetched last, or nothing when before_write refused it or the lock is
// poisoned. Both are read while the load runs: named objects of the caller (g++ 12 destroys a
// temporary aggregate passed to a coroutine twice).
boost::asio::awaitable<std::optional<FetchedServerLists>> load_server_lists(
    const ServerListsAccess& access, const ServerListsRequest& request);

}  // namespace pelmaris::gateway
