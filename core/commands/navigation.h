#pragma once
// Moving between places: select_server (a server of my list, shown at once with its member
// list, roles and categories as last known in this session, which then load afresh in the
// background of the command and replace them), select_channel (a text or DM channel
// becomes the active one; a voice channel is joined instead) and select_home (the friends page).
// The selection changes and is pushed at once; late lists are applied only while their server
// is still the selected one.

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/connection.h"
#include "core/gateway/server_lists_load.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/guards.h"
#include "core/shell/state_channel.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// Where the community commands (navigation, servers and invites) find the managed states, and
// the voice area's join, which they reach only through this hook.
struct CommunityServices : CommandServices {
    // Joins a voice room: announces the channel with every flag off and records me in its room.
    std::function<boost::asio::awaitable<base::Result<void, server::RestError>>(std::string)>
        join_voice_room;
    // Tells the history loader that the active channel changed, so it need not wait for its
    // next check.
    std::function<void()> wake_history_loader;
};

// How the server list loads of a command reach the server: AppState's token, renewed once when
// the store is open (gateway/server_lists_load.h).
gateway::ServerListsAccess server_lists_access(const CommandServices& services,
                                               std::string base_url);

// The server's text channel with the smallest id in byte order; "" when it has none.
std::string first_text_channel(const shell::AppState& state, std::string_view server_id);

// Makes a request with AppState's token and, after "unauthorized", once more with a renewed one
// (with_refresh). Without an open store nothing can be renewed: the one attempt is final.
template <class Request>
auto with_token_refresh(const CommandServices& services, std::string base_url, Request request)
    -> std::invoke_result_t<Request&, std::string> {
    // Named: g++ 12 destroys a temporary passed to a coroutine twice.
    auto store = services.store ? services.store() : std::nullopt;
    co_return co_await gateway::with_refresh_if_stored(*services.state, *services.gateway,
                                                       std::move(store), std::move(base_url),
                                                       std::move(request));
}

// What selecting a server loads after the selection is shown: its member list, roles and layout
// (one after the other, each with one token renewal), applied only while it is still the
// selected server. A removal that selected another server loads that one's the same way.
// Pushes no snapshot.
boost::asio::awaitable<void> load_server_lists(const CommandServices& services,
                                               std::string server_id);

void register_navigation_commands(shell::Dispatcher& dispatcher, CommunityServices services);

}  // namespace pelmaris::commands
