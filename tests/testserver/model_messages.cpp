// The model's messages, read marks, mutes and notices (decision 25 in model.h).
//
// As the service does, and the interface shows: a DM message across a block (either side) is
// refused with 403 {"code":"blocked"}, which the sender gets as an "error" event; and read marks
// belong to the account, so after a new login GET /users/@me/read-states still names every
// channel the user has read in, with the channel's newest message id and how many messages of
// others came after the mark.
#include <algorithm>
#include <charconv>
#include <map>

#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

constexpr std::size_t kMaxMessageLength = 4000;

ApiError channel_not_found() {
    return {404, "not_found", "kanal bulunamadi"};
}

std::optional<std::uint64_t> decimal(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ModelResult<std::string> Model::visible_channel_locked(const std::string& caller,
                                                       const std::string& channel_id) const {
    if (const auto channel = channels_.find(channel_id); channel != channels_.end()) {
        const std::string& server_id = channel->second.server_id;
        if (!member_view_locked(caller, server_id)) return base::err(channel_not_found());
        return server_id;
    }
    for (const auto& dm : dms_) {
        if (dm.id != channel_id) continue;
        const auto& users = dm.member_ids;
        if (std::find(users.begin(), users.end(), caller) == users.end()) break;
        return std::string();
    }
    return base::err(channel_not_found());
}

ModelResult<PostedMessage> Model::post_message(const std::string& caller,
                                               const std::string& channel_id,
                                               const std::string& content) {
    std::lock_guard lock(mutex_);
    auto server_id = visible_channel_locked(caller, channel_id);
    if (!server_id) return base::err(server_id.error());
    const std::size_t length = base::scalar_length(content);
    if (length < 1 || length > kMaxMessageLength) {
        return base::err(ApiError{400, "invalid_message", "mesaj 1-4000 karakter olmali"});
    }
    PostedMessage posted;
    posted.message = {next_id_locked(), channel_id, caller, content, now_rfc3339()};
    const auto author = accounts_.find(caller);
    posted.author_username = author != accounts_.end() ? author->second.account.username : "?";
    posted.server_id = *server_id;
    if (server_id->empty()) {
        for (const auto& dm : dms_) {
            if (dm.id == channel_id) posted.dm_users = dm.member_ids;
        }
        for (const auto& user : posted.dm_users) {
            if (user != caller && blocked_between_locked(caller, user)) {
                return base::err(ApiError{403, "blocked", "bu kullaniciyla aranizda engel var"});
            }
        }
    }
    messages_[channel_id].push_back(posted.message);
    return posted;
}

std::vector<MessageInfo> Model::messages_in(const std::string& channel_id) const {
    std::lock_guard lock(mutex_);
    const auto found = messages_.find(channel_id);
    return found == messages_.end() ? std::vector<MessageInfo>{} : found->second;
}

std::vector<ReadStateInfo> Model::read_states_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    // Every channel the user has a mark in, and every channel the user sees that holds messages:
    // a channel never read counts all of its messages from others as unread.
    std::map<std::string, ReadStateInfo> states;
    if (const auto found = read_states_.find(user_id); found != read_states_.end()) {
        states = found->second;
    }
    for (const auto& [channel, held] : messages_) {
        if (held.empty() || states.contains(channel)) continue;
        if (!visible_channel_locked(user_id, channel)) continue;
        states[channel] = ReadStateInfo{.channel_id = channel, .last_read_id = "0"};
    }
    std::vector<ReadStateInfo> list;
    const auto joins = joined_after_.find(user_id);
    for (const auto& [channel, mark] : states) {
        ReadStateInfo state = mark;
        // The channel's messages, when it has any, say what came after the mark since; what
        // came before the user joined the channel's server is read.
        if (const auto held = messages_.find(channel);
            held != messages_.end() && !held->second.empty()) {
            std::uint64_t read = decimal(mark.last_read_id).value_or(0);
            const auto server = visible_channel_locked(user_id, channel);
            if (server && joins != joined_after_.end()) {
                if (const auto joined = joins->second.find(*server); joined != joins->second.end())
                    read = std::max(read, joined->second);
            }
            if (read > decimal(mark.last_read_id).value_or(0))
                state.last_read_id = std::to_string(read);
            state.last_message_id = held->second.back().id;
            state.unread_count = 0;
            for (const auto& message : held->second) {
                if (message.author_id != user_id && decimal(message.id).value_or(0) > read) {
                    ++state.unread_count;
                }
            }
        }
        list.push_back(std::move(state));
    }
    return list;
}

ModelResult<ReadStateInfo> Model::ack_channel(const std::string& caller,
                                              const std::string& channel_id,
                                              const std::string& message_id) {
    std::lock_guard lock(mutex_);
    if (auto visible = visible_channel_locked(caller, channel_id); !visible) {
        return base::err(visible.error());
    }
    const auto acked = decimal(message_id);
    if (!acked) return base::err(ApiError{400, "invalid_request", "gecersiz mesaj kimligi"});
    ReadStateInfo& state = read_states_[caller][channel_id];
    state.channel_id = channel_id;
    const auto current = decimal(state.last_read_id);
    if (!current || *acked > *current) state.last_read_id = message_id;
    const auto newest = decimal(state.last_message_id);
    if (!newest || *newest <= *decimal(state.last_read_id)) state.unread_count = 0;
    return state;
}

ModelResult<void> Model::set_muted(const std::string& caller, const std::string& target_id,
                                   bool muted) {
    std::lock_guard lock(mutex_);
    const bool visible = member_view_locked(caller, target_id).ok() ||
                         visible_channel_locked(caller, target_id).ok();
    if (!visible) return base::err(ApiError{404, "not_found", "hedef bulunamadi"});
    auto& list = mutes_[caller];
    const auto found = std::find(list.begin(), list.end(), target_id);
    if (muted && found == list.end()) list.push_back(target_id);
    if (!muted && found != list.end()) list.erase(found);
    return {};
}

void Model::mark_notices_read(const std::string& caller) {
    std::lock_guard lock(mutex_);
    const std::string now = now_rfc3339();
    for (auto& notice : notices_[caller]) {
        if (notice.read_at.empty()) notice.read_at = now;
    }
}

}  // namespace pelmaris::testserver
