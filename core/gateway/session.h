#pragma once
// The session start (bootstrap_session), the one entry the commands use (connect_session) and the
// background task that restores a lost gateway session (reconnect_loop).
//
// Work that belongs to other command areas (own profile, read marks, voice) reaches these flows
// through SessionHooks, so the gateway does not link those areas; a hook left empty does nothing.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/gateway/connect_flow.h"
#include "core/gateway/connection.h"
#include "core/gateway/gateway_tasks.h"
#include "core/server/records.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"

namespace pelmaris::gateway {

// My four flags in a voice room.
struct VoiceFlags {
    bool self_mute = false;
    bool self_deaf = false;
    bool self_video = false;
    bool self_stream = false;
    bool operator==(const VoiceFlags&) const = default;
};

struct SessionHooks {
    // Stores my profile (AppState write-locked by the caller).
    std::function<void(shell::AppState&, const server::UserProfile&)> apply_my_profile;
    // Marks the viewed channel read and queues its acknowledgement (AppState write-locked).
    std::function<void(shell::AppState&)> mark_active_channel_read;
    // Shows queued notifications and starts the queued acknowledgements. Any thread.
    std::function<void()> deliver_pending;
    // Starts the message-cache work of one gateway event, not awaited.
    std::function<void(EventEffects)> start_cache_work;
    // Starts loading the lists of a server that a removal selected, not awaited.
    std::function<void(std::string server_id)> load_server_lists;
    // My flags in a room (all false when I am not listed there); AppState read-locked.
    std::function<VoiceFlags(const shell::AppState&, const std::string& room_id)> my_voice_flags;
    // Announces my voice state for a room (voice_state_update).
    std::function<boost::asio::awaitable<base::Result<void, server::RestError>>(
        std::string room_id, VoiceFlags flags, bool left)>
        send_voice_state;
    // The reconnect loop's wait before an attempt; tests replace it to run without real delays.
    std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
    // The limit on each of the own-profile and notice fetches; tests shorten it.
    std::chrono::milliseconds fetch_time_limit = std::chrono::seconds(5);
};

// Everything a session start shares with the rest of the program. References outlive the runtime.
struct SessionHandles {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    server::store::Store store;
    SharedGatewayState gateway;
    // Where connections' tasks and the reconnect loop run (the runtime).
    boost::asio::any_io_executor executor;
    SessionHooks hooks;
};

// What gateway_connect answers as GatewayStatus.
struct SessionStatus {
    std::string user_id;
    std::string username;
    std::uint32_t server_count = 0;
    std::uint64_t heartbeat_interval_ms = 0;
    std::string stream_id;
    std::uint64_t events_received = 0;
    std::uint64_t replayed = 0;
    bool resumed = false;
    bool operator==(const SessionStatus&) const = default;
};

// The retry delay after `failures` failed attempts since the loss: none, then 1, 2, 4, 8, 16 s,
// then 30 s for ever.
std::chrono::milliseconds reconnect_delay(std::uint32_t failures);

// Replaces any previous connection, authenticates, applies the result to AppState, stores the
// connection and loads the rest of the account, all under session_lock.
boost::asio::awaitable<base::Result<SessionStatus, server::RestError>> bootstrap_session(
    ConnectMode mode, std::string base_url, SessionHandles handles);

// bootstrap_session, then the reconnect loop when none runs.
boost::asio::awaitable<base::Result<SessionStatus, server::RestError>> connect_session(
    ConnectMode mode, std::string base_url, SessionHandles handles);

// Watches the live connection; when it is lost while logged in, restores the session with the
// saved tokens, for ever, and puts me back into my voice room. Ends once logged out.
boost::asio::awaitable<void> reconnect_loop(std::string base_url, SessionHandles handles);

}  // namespace pelmaris::gateway
