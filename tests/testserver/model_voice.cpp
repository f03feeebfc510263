// The model's voice rooms: who is in which voice channel.
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

ModelResult<Model::VoiceChange> Model::update_voice(const std::string& caller,
                                                    const std::string& channel_id, bool left) {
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
    if (left) {
        if (const auto room = voice_rooms_.find(caller);
            room != voice_rooms_.end() && room->second == channel_id) {
            voice_rooms_.erase(room);
        }
        return VoiceChange{server_id, username, {}, {}};
    }
    if (!member_view_locked(caller, server_id)) {
        return base::err(ApiError{404, "not_found", "kanal bulunamadi"});
    }
    if (channel->second.type != "voice") {
        return base::err(ApiError{400, "invalid_request", "ses kanali degil"});
    }
    VoiceChange change{server_id, username, {}, {}};
    std::string& room = voice_rooms_[caller];
    if (!room.empty() && room != channel_id) {
        change.previous_channel_id = room;
        if (const auto old = channels_.find(room); old != channels_.end()) {
            change.previous_server_id = old->second.server_id;
        }
    }
    room = channel_id;
    return change;
}

std::string Model::voice_room_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto room = voice_rooms_.find(user_id);
    return room == voice_rooms_.end() ? std::string() : room->second;
}

}  // namespace pelmaris::testserver
