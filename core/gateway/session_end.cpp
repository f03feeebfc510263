/*
 * Takes a session down in a fixed order: the connection first, then the waiting sends, the saved
 * row, AppState and finally the page.
 */
#include "core/gateway/session_end.h"

#include <string>
#include <utility>

#include "core/gateway/sent_messages.h"
#include "core/gateway/subscriptions.h"

namespace pelmaris::gateway {

boost::asio::awaitable<void> end_session_locked(shell::SharedAppState& state, GatewayState& gw,
                                                std::optional<server::store::Store> store,
                                                SessionEnd why) {
    if (auto connection = take_live_conn(gw)) co_await close_gateway(std::move(*connection));
    forget_servers_joined_offline(gw);
    gw.sent_messages->abandon_all();
    // Copied out so that no AppState lock is held across the awaited deletion. If the state cannot
    // be read, the address is empty and the row is left.
    const std::string base_url =
        state.read([](const shell::AppState& s) { return s.base_url; }).value_or(std::string());
    if (!base_url.empty() && store) (void)co_await store->delete_session(base_url);
    (void)state.write([&](shell::AppState& s) {
        // The reset comes first, so it cannot overwrite the expired mark.
        shell::reset_to_logged_out(s);
        if (why == SessionEnd::expired) s.auto_login = "expired";
    });
    if (gw.push_state) gw.push_state();
}

}  // namespace pelmaris::gateway
