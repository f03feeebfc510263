#pragma once
// The commands that start and end sessions: gateway_connect (log in, register, verify or resume,
// then connect the gateway), acilis_girisi (the one automatic login of the process),
// dogrulama_kodu_gonder (mail a new verification code), hesabi_sil (delete my account), logout,
// and the development-only gelistirme_kopar. Also the local logout that logout and hesabi_sil
// share, and the JSON error reply of the commands outside the packet protocol.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/gateway/connection.h"
#include "core/gateway/session.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"
#include "core/shell/state_channel.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// The error text when a command needs the local store before it has been opened.
inline constexpr std::string_view kStoreNotOpen = "yerel depo acik degil";
// gelistirme_kopar's only answer in this build.
inline constexpr std::string_view kDevelopmentBuildOnly = "yalniz gelistirme derlemesinde";

// Where the session commands find the managed states. The references outlive the dispatcher.
struct SessionServices {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    gateway::SharedGatewayState gateway;
    // Everything a session start needs; none until the store is open.
    std::function<std::optional<gateway::SessionHandles>()> session_handles;
};

// {"kod":...,"mesaj":...} as compact JSON, kod first.
std::string error_reply_json(std::string_view kod, std::string_view mesaj);

// The GatewayStatus payload of a successful gateway_connect (connected is always true).
shell::Bytes encode_gateway_status(const gateway::SessionStatus& status);

// Closes the live connection, deletes the saved session of the current server, resets AppState
// to the logged-out values (keeping persisted_messages, auto_login empty) and shows that at once
// (the gateway state's push_state). Cannot fail: a poisoned lock or a store failure skips
// its step. Runs under session_lock, so a session start in flight cannot bring the session back
// after it.
boost::asio::awaitable<void> local_logout(shell::SharedAppState& state, gateway::GatewayState& gw,
                                          std::optional<server::store::Store> store);

void register_session_commands(shell::Dispatcher& dispatcher, SessionServices services);

}  // namespace pelmaris::commands
