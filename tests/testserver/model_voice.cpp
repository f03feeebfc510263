// The model's voice rooms: who is in which voice channel, with which flags.
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

// A user has at most one entry in voice_rooms_, so joining a second channel moves them, and
// joining the same one again just replaces the flags. The previous ids are filled in only for a
// move.
ModelResult<Model::VoiceChange> Model::update_voice(const std::string& caller,
                                                    const std::string& channel_id, bool left,
                                                    VoiceFlags flags) {
    std::lock_guard lock(mutex_);
    const auto channel = channels_.find(channel_id);
    // Leaving a room that does not exist is nothing to tell anyone.
    if (channel == channels_.end() && left) return VoiceChange{};
    if (channel == channels_.end())
        return base::err(ApiError{404, "not_found", "kanal bulunamadi"});
    const std::string server_id = channel->second.server_id;
    const auto account = accounts_.find(caller);
    const std::string username =
        account == accounts_.end() ? std::string("?") : account->second.account.username;
    // Leaving is handled before the membership check, so someone who is no longer a member can
    // still give up the seat.
    if (left) {
        // A leave counts only for the room the user is in now. After a move from channel 5 to
        // channel 7, a late leave for 5 keeps the seat in 7.
        if (const auto room = voice_rooms_.find(caller);
            room != voice_rooms_.end() && room->second.channel_id == channel_id) {
            voice_rooms_.erase(room);
        }
        return VoiceChange{server_id, username, {}, {}};
    }
    // A non-member gets the same answer as for an unknown channel, so the reply does not reveal
    // that it exists.
    if (!member_view_locked(caller, server_id)) {
        return base::err(ApiError{404, "not_found", "kanal bulunamadi"});
    }
    if (channel->second.type != "voice") {
        return base::err(ApiError{400, "invalid_request", "ses kanali degil"});
    }
    VoiceChange change{server_id, username, {}, {}};
    // This creates an empty entry for a user in no room, so it comes after the checks: a refused
    // join leaves nothing behind.
    VoiceRoomEntry& room = voice_rooms_[caller];
    if (!room.channel_id.empty() && room.channel_id != channel_id) {
        change.previous_channel_id = room.channel_id;
        // The old channel may be gone, as delete_server erases channels but not voice entries. The
        // previous server id then stays empty.
        if (const auto old = channels_.find(room.channel_id); old != channels_.end()) {
            change.previous_server_id = old->second.server_id;
        }
    }
    room = VoiceRoomEntry{channel_id, flags};
    return change;
}

std::string Model::voice_room_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto room = voice_rooms_.find(user_id);
    return room == voice_rooms_.end() ? std::string() : room->second.channel_id;
}

std::vector<Model::VoiceSeat> Model::voice_seats(const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    std::vector<VoiceSeat> seats;
    for (const auto& [user_id, room] : voice_rooms_) {
        const auto channel = channels_.find(room.channel_id);
        // Entries hold only a channel id, so the server is found through the channel, and seats in
        // deleted channels are skipped.
        if (channel == channels_.end() || channel->second.server_id != server_id) continue;
        const auto account = accounts_.find(user_id);
        seats.push_back({room.channel_id, user_id,
                         account == accounts_.end() ? std::string("?")
                                                    : account->second.account.username,
                         room.flags});
    }
    return seats;
}

}  // namespace pelmaris::testserver
