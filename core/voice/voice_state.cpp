/*
 * Reads my voice flags, builds the data of a voice state frame, sends it and then updates the
 * local room records to match. send_voice_state records only after the send has succeeded, so a
 * failed send leaves the rooms as they were. States other than a leave also go into a bounded list
 * of unechoed states, which a leave empties.
 */
#include "core/voice/voice_state.h"

#include <optional>
#include <utility>

#include "core/shell/guards.h"

namespace pelmaris::voice {

namespace asio = boost::asio;
using server::RestError;
using server::Yerel;

// An unknown room and a room without me both give default flags, so the caller cannot tell absence
// from flags that are at their defaults.
VoiceFlags my_voice_flags(const shell::AppState& state, std::string_view room_id) {
    const auto room = state.voice_rooms.find(room_id);
    if (room == state.voice_rooms.end()) return {};
    const auto me = room->second.find(state.my_user_id);
    if (me == room->second.end()) return {};
    const shell::VoiceMember& member = me->second;
    return {member.self_mute, member.self_deaf, member.self_video, member.self_stream};
}

VoiceFlags my_voice_flags(const shell::AppState& state) {
    if (!state.current_voice_room) return {};
    return my_voice_flags(state, *state.current_voice_room);
}

boost::json::object voice_state_data(std::string_view channel_id, const VoiceFlags& flags,
                                     bool left) {
    boost::json::object data;
    data["channel_id"] = channel_id;
    data["self_mute"] = flags.self_mute;
    data["self_deaf"] = flags.self_deaf;
    data["self_video"] = flags.self_video;
    data["self_stream"] = flags.self_stream;
    data["left"] = left;
    return data;
}

namespace {

// Runs inside the state's write callback, so a move between rooms shows up as one change.
void record_voice_state(shell::AppState& s, const std::string& channel_id, const VoiceFlags& flags,
                        bool left) {
    if (left) {
        if (auto room = s.voice_rooms.find(channel_id); room != s.voice_rooms.end()) {
            room->second.erase(s.my_user_id);
        }
        // The current room is cleared only if it is the one being left; the unechoed list is
        // emptied either way.
        if (s.current_voice_room == channel_id) s.current_voice_room.reset();
        s.unechoed_voice_states.clear();
        return;
    }
    auto& unechoed = s.unechoed_voice_states;
    // The oldest entry makes way for the new one, which keeps the list within its limit.
    if (unechoed.size() >= shell::kUnechoedVoiceStatesKept) unechoed.erase(unechoed.begin());
    unechoed.push_back({channel_id, flags.self_mute, flags.self_deaf, flags.self_video,
                        flags.self_stream});
    // The server hears only of the new room; locally I leave the old one at once.
    if (s.current_voice_room && *s.current_voice_room != channel_id) {
        if (auto old = s.voice_rooms.find(*s.current_voice_room); old != s.voice_rooms.end()) {
            old->second.erase(s.my_user_id);
        }
    }
    // Set only now because the block above still needs the previous id: moving from A to B first
    // removes me from A.
    s.current_voice_room = channel_id;
    // Creates the room's entry if it is not there yet, and replaces my whole member record if it
    // is.
    s.voice_rooms[channel_id][s.my_user_id] = shell::VoiceMember{
        s.my_username, flags.self_mute, flags.self_deaf, flags.self_video, flags.self_stream};
}

}  // namespace

asio::awaitable<base::Result<void, RestError>> send_voice_state(std::string channel_id,
                                                                VoiceFlags flags, bool left,
                                                                shell::SharedAppState& state,
                                                                const gateway::GatewayState& gw) {
    auto writer = gateway::live_frame_writer(gw);
    if (!writer) co_return base::err(std::move(writer).error());
    std::optional<base::json::value> data(voice_state_data(channel_id, flags, left));
    auto sent = co_await gateway::send_gateway_frame(std::move(*writer), "voice_state_update",
                                                     std::move(data));
    if (!sent) co_return base::err(std::move(sent).error());
    // The state is locked only after the wait for the send is over, never across it.
    auto recorded =
        state.write([&](shell::AppState& s) { record_voice_state(s, channel_id, flags, left); });
    // The frame has already gone out here, so this error does not mean that nothing was sent.
    if (!recorded) co_return base::err(RestError(Yerel{std::string(shell::kStateLockPoisoned)}));
    co_return base::Result<void, RestError>();
}

}  // namespace pelmaris::voice
