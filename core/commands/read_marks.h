#pragma once
// Read marks: marking a channel read is local first (read_states changes at once and an
// acknowledgement is queued in pending_acks); the queued acknowledgements are sent to the server
// later, one after another, best effort.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// Marks one channel read; the caller holds the AppState write lock. Gives the message id to
// acknowledge (the channel's newest message id in decimal), or none when the channel has no read
// state, no known message or nothing unread.
std::optional<std::string> mark_channel_read(shell::AppState& state, std::string_view channel_id);

// Marks the channel on display read and queues its acknowledgement; nothing while the window is
// unfocused or the friends page is shown. The caller holds the write lock and then calls
// deliver_pending.
void mark_active_channel_read(shell::AppState& state);

// okundu_isaretle's marking: when `hedef` is one of my servers, every channel of that server
// (direct messages never); otherwise the one channel `hedef`. Each channel with something unread
// gets its acknowledgement queued. The caller holds the write lock.
void mark_target_read(shell::AppState& state, std::string_view hedef);

// One acknowledgement: PUT {base}/api/v1/channels/{channel}/ack {"message_id": "<id>"}.
boost::asio::awaitable<base::Result<void, server::RestError>> send_read_ack(std::string base_url,
                                                                            std::string token,
                                                                            std::string channel_id,
                                                                            std::string message_id);

// What the acknowledgement sender works with. The references outlive the task.
struct ReadAckContext {
    shell::SharedAppState* state = nullptr;
    gateway::SharedGatewayState gateway;
    // None until the store is open: the acknowledgements are then dropped.
    std::optional<server::store::Store> store;
};

// Sends the acknowledgements in order, each with the token current at its turn and one refresh
// and repeat after "unauthorized". Failures are logged and not retried; the local read state
// stays. Without a base URL (logged out) the whole list is dropped silently.
boost::asio::awaitable<void> read_ack_task(std::vector<shell::PendingAck> acks,
                                           ReadAckContext context);

// okundu_isaretle (a channel or a whole server): marks under the write lock, hands the
// acknowledgements to their sender, pushes a snapshot and answers the empty type-6 envelope. It
// has no failure of its own: a poisoned lock marks nothing and still answers success.
void register_read_mark_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
