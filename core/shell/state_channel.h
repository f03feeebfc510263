#pragma once
// The state channel: the one interface channel (StateSink), publishing packets on it, pushing
// snapshots, the periodic push, and the two main-thread commands that feed it
// (subscribe_state and handle_core_packet).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>

#include "core/base/guarded.h"
#include "core/base/result.h"
#include "core/host/bridge.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {

struct CommandCall;

struct StateSinkSlot {
    std::shared_ptr<host::Channel> ui_channel;  // none until the interface subscribes
};
using StateSink = base::Guarded<StateSinkSlot>;

// Sends one packet on the interface's channel; dropped (success) while there is none.
base::Result<void, CoreError> publish_packet(StateSink& sink, Bytes packet,
                                             std::uint32_t source_type);

// Builds the snapshot under the state's read lock, then publishes it as a type-8 packet.
base::Result<void, CoreError> push_state_mirror(StateSink& sink, const SharedAppState& state);

// Pushes every interval for as long as the state can be read; a closed channel counts as no
// subscriber. Logs why it stopped.
boost::asio::awaitable<void> run_state_push_loop(
    StateSink& sink, const SharedAppState& state,
    std::chrono::milliseconds interval = std::chrono::seconds(5));

// subscribe_state: replaces the channel and pushes the first snapshot at once.
void subscribe_state(CommandCall& call, SharedAppState& state, StateSink& sink);

// handle_core_packet: a ping, or a message to keep in the cache (pushed back as type 5).
void handle_core_packet(CommandCall& call, SharedAppState& state, StateSink& sink);

}  // namespace pelmaris::shell
