#pragma once
// The gateway's answers to voice frames: voice_state_update moves the sender into or out of a
// voice room and tells the room's server (voice_state); webrtc_signal_send is relayed to its
// target as webrtc_signal. A refused frame gets an "error" event on the sender's connections.

#include <boost/json/value.hpp>
#include <string>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {

class Gateway;

// The data of a voice_state event; a leave carries all flags false.
boost::json::value voice_state_event(const std::string& channel_id, const std::string& user_id,
                                     const std::string& username, bool left,
                                     const VoiceFlags& flags);

// Called with the frame's data, without the gateway's lock held.
void answer_voice_state_update(Gateway& gateway, Model& model, const std::string& user_id,
                               const boost::json::value& d);
void answer_webrtc_signal_send(Gateway& gateway, const std::string& user_id,
                               const boost::json::value& d);

}  // namespace pelmaris::testserver
