#include "core/gateway/subscriptions.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "core/gateway/resume_replay.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = boost::json;

namespace {

asio::awaitable<base::Result<void, server::RestError>> send_subscribe(FrameWriterHandle writer,
                                                                      std::string server_id) {
    std::optional<json::value> data =
        json::value(json::object{{"server_id", std::move(server_id)}});
    co_return co_await send_gateway_frame(std::move(writer), "subscribe", std::move(data));
}

}  // namespace

asio::awaitable<base::Result<void, server::RestError>> subscribe_joined_server(
    GatewayState& gw, shell::SharedAppState& state, std::string server_id) {
    // Noted before the connection is looked at: a start that stores its connection after the
    // look below still finds the server and subscribes it.
    (void)gw.joined_offline.write([&](std::vector<std::string>& ids) { ids.push_back(server_id); });
    auto writer = live_frame_writer(gw);
    if (!writer) {
        (void)state.write([&](shell::AppState& s) { note_joined_while_away(s, server_id); });
        co_return base::Result<void, server::RestError>();
    }
    // Whoever takes the note sends the frame: this command, or a start that took it meanwhile.
    const bool mine = gw.joined_offline
                          .write([&](std::vector<std::string>& ids) {
                              const auto found = std::find(ids.begin(), ids.end(), server_id);
                              if (found == ids.end()) return false;
                              ids.erase(found);
                              return true;
                          })
                          .value_or(false);
    if (!mine) co_return base::Result<void, server::RestError>();
    co_return co_await send_subscribe(std::move(*writer), std::move(server_id));
}

asio::awaitable<std::vector<std::string>> subscribe_servers_joined_offline(
    GatewayState& gw, const GatewayConn& conn) {
    auto taken = gw.joined_offline.write(
        [](std::vector<std::string>& ids) { return std::exchange(ids, {}); });
    if (!taken) co_return std::vector<std::string>();
    for (std::size_t i = 0; i < taken->size(); ++i) {
        if (co_await send_subscribe(conn.frame_writer, (*taken)[i])) continue;
        // The rest wait for the connection that replaces this lost one.
        (void)gw.joined_offline.write([&](std::vector<std::string>& ids) {
            ids.insert(ids.end(), taken->begin() + static_cast<std::ptrdiff_t>(i), taken->end());
        });
        taken->resize(i);
        break;
    }
    co_return std::move(*taken);
}

void forget_servers_joined_offline(GatewayState& gw) {
    (void)gw.joined_offline.write([](std::vector<std::string>& ids) { ids.clear(); });
}

}  // namespace pelmaris::gateway
