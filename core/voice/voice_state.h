#pragma once
// My own voice state: which room I am in and my four flags, kept in AppState and announced to the
// chat server as one gateway frame (voice_state_update) on every change.

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/gateway/session.h"
#include "core/server/rest_error.h"
#include "core/shell/app_state.h"

namespace pelmaris::voice {

using gateway::VoiceFlags;

// My flags in the given room: all false when voice_rooms has no such room or I am not listed in
// it. The caller holds the AppState read lock.
VoiceFlags my_voice_flags(const shell::AppState& state, std::string_view room_id);

// My flags in the room I am in (current_voice_room); all false when I am in none.
VoiceFlags my_voice_flags(const shell::AppState& state);

// The data of a voice_state_update frame.
boost::json::object voice_state_data(std::string_view channel_id, const VoiceFlags& flags,
                                     bool left);

// Sends voice_state_update on the live connection, then (only after the frame went out) records
// the change in AppState: `left` removes me from the room (and clears current_voice_room when it
// was that room); otherwise I move into the room with these flags, leaving my previous room
// locally. Pushes no snapshot. Errors: Yerel "gateway kilidi zehirlendi", "gateway baglantisi
// yok", "cerceve gonderilemedi: {}", or "state kilidi zehirlendi" after a sent frame.
boost::asio::awaitable<base::Result<void, server::RestError>> send_voice_state(
    std::string channel_id, VoiceFlags flags, bool left, shell::SharedAppState& state,
    const gateway::GatewayState& gw);

}  // namespace pelmaris::voice
