/*
 * Marks channels read in AppState and sends the matching acknowledgements to the server. The
 * marking functions work on a state the caller has already locked: they update read_states and
 * append to pending_acks, without any network. read_ack_task is the sending half and works through
 * a batch of acknowledgements later. The okundu_isaretle command marks its target in one write and
 * then calls the deliver_pending hook if there is one.
 */
#include "core/commands/read_marks.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <memory>
#include <utility>

#include "core/base/log.h"
#include "core/commands/command_names.h"
#include "core/gateway/access_refresh.h"
#include "core/server/rest_client.h"
#include "core/server/rest_path.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"
#include "core/shell/server_lists.h"

namespace pelmaris::commands {

// Returns the message id to acknowledge, or none when the channel is unknown, has no message yet
// (id 0) or is already fully read. These checks only look, so the map is opened for editing just
// when something will change.
std::optional<std::string> mark_channel_read(shell::AppState& state, std::string_view channel_id) {
    const auto found = state.read_states.find(channel_id);
    if (found == state.read_states.end()) return std::nullopt;
    if (found->second.last_message_id == 0) return std::nullopt;
    if (found->second.last_message_id <= found->second.last_read_id &&
        found->second.unread_count == 0) {
        return std::nullopt;
    }
    shell::ReadPosition& position = *state.read_states.edit_if_present(channel_id);
    // The mark never moves back: with last read 12, last message 10 and 3 unread, it stays 12, the
    // count becomes 0 and 10 is acknowledged.
    position.last_read_id = std::max(position.last_read_id, position.last_message_id);
    position.unread_count = 0;
    // The newest message is acknowledged even when the read mark was already past it.
    return std::to_string(position.last_message_id);
}

// Does nothing while the window is unfocused or the friends page is open, because the active
// channel is not what the user is looking at then.
void mark_active_channel_read(shell::AppState& state) {
    if (state.window_unfocused) return;
    if (state.home_active && state.friends_open) return;
    auto message_id = mark_channel_read(state, state.active_channel_id);
    if (!message_id) return;
    state.pending_acks.push_back({state.active_channel_id, std::move(*message_id)});
}

// hedef is either one of my servers, which marks each channel that carries its id, or else is
// taken as a channel id. An unknown id queues nothing, since mark_channel_read finds no entry for
// it.
void mark_target_read(shell::AppState& state, std::string_view hedef) {
    const bool is_server = shell::is_my_server(state, hedef);
    std::vector<std::string> targets;
    if (is_server) {
        for (const auto& [channel_id, channel] : state.channel_map) {
            if (channel.server_id && *channel.server_id == hedef) targets.push_back(channel_id);
        }
    } else {
        targets.emplace_back(hedef);
    }
    for (std::string& channel_id : targets) {
        auto message_id = mark_channel_read(state, channel_id);
        if (message_id)
            state.pending_acks.push_back({std::move(channel_id), std::move(*message_id)});
    }
}

asio::awaitable<base::Result<void, RestError>> send_read_ack(std::string base_url,
                                                             std::string token,
                                                             std::string channel_id,
                                                             std::string message_id) {
    // The id becomes part of the URL path; one that path_segment refuses ends in an error before
    // any request is made.
    auto segment = server::path_segment(channel_id);
    if (!segment) co_return base::err(std::move(segment).error());
    boost::json::object body;
    body["message_id"] = message_id;
    auto sent = co_await server::send_api_request(
        server::Method::Put, fmt::format("{}/api/v1/channels/{}/ack", base_url, *segment),
        std::move(token), boost::json::value(std::move(body)), "okundu");
    if (!sent) co_return base::err(std::move(sent).error());
    co_return base::Result<void, RestError>();
}

asio::awaitable<void> read_ack_task(std::vector<shell::PendingAck> acks, ReadAckContext context) {
    // An incomplete context or a missing base URL drops the whole batch without an error.
    if (!context.state || !context.gateway || !context.store) co_return;
    auto base_url = shell::require_base_url(*context.state);
    if (!base_url) co_return;
    for (const shell::PendingAck& ack : acks) {
        // The token is a parameter because with_refresh may call this a second time with a renewed
        // one. The captured references stay valid, as the call is awaited within the same loop
        // step.
        auto request = [&](std::string token) {
            return send_read_ack(*base_url, std::move(token), ack.channel_id, ack.message_id);
        };
        auto sent = co_await gateway::with_refresh(*context.state, *context.gateway, *context.store,
                                                   *base_url, request);
        if (!sent) {
            base::log_linef("[core] okundu gonderilemedi: {}",
                            server::rest_error_detail(sent.error()));
        }
    }
}

namespace {

asio::awaitable<void> okundu_isaretle(shell::CommandCall call,
                                      std::shared_ptr<const CommandServices> services) {
    const std::string hedef = call.args.text("hedef");
    // The whole server is marked in one hold of the lock, so no snapshot shows it half read.
    apply_change(*services->state, [&](shell::AppState& s) { mark_target_read(s, hedef); });
    if (services->deliver_pending) services->deliver_pending();
    // The answer is success even when nothing was unread or hedef is unknown.
    call.resolver->resolve_bytes(
        envelope_answer(*services, shell::CommandResult(), shell::command_reply::okundu_isaretle));
    co_return;
}

}  // namespace

void register_read_mark_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("okundu_isaretle", [shared](shell::CommandCall call) {
        return okundu_isaretle(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
