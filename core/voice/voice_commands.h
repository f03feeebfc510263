#pragma once
// The interface's voice commands: leaving the room, the mute/deafen and camera/screen flags, the
// signalling relay towards a peer and the ICE server list.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"
#include "core/voice/voice_state.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::voice {

// The managed states the voice commands work with. The pointers outlive the dispatcher.
struct VoiceServices {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    gateway::SharedGatewayState gateway;
    // The store, for the token renewal; none until it is open.
    std::function<std::optional<server::store::Store>()> store;
};

// Which pair of flags a command sets; the other pair is kept as it is.
enum class FlagPair { mute_deaf, video_stream };

// My flags with one pair replaced.
VoiceFlags merge_flags(VoiceFlags mine, FlagPair pair, bool first, bool second);

// The data of a webrtc_signal_send frame: the payload text embedded as a JSON value. Fails with
// "sinyal yuku JSON degil: {}" when the text is not JSON.
base::Result<boost::json::object, std::string> signal_frame_data(std::string_view peer_user_id,
                                                                 std::string_view kind,
                                                                 std::string_view payload);

// Signals go only to someone in my voice room while I am in it: "ses kanalinda degilsin", or
// "kullanici ses odasinda degil: {}" naming the peer.
base::Result<void, std::string> check_signal_peer(const shell::AppState& state,
                                                  std::string_view peer_user_id);

// GET {base}/api/v1/voice/ice with the token: the reply as compact JSON text.
boost::asio::awaitable<base::Result<std::string, server::RestError>> fetch_ice_servers(
    std::string base_url, std::string token);

void register_voice_commands(shell::Dispatcher& dispatcher, VoiceServices services);

}  // namespace pelmaris::voice
