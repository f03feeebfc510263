// A channel's message history as its members read it.
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

// Copies out a channel's latest messages, newest first, for a caller who may see it. New messages
// are appended at the end, so the walk runs backwards: ids 5, 6, 7 with limit 2 give 7, then 6. A
// channel without messages gives an empty list, not an error.
ModelResult<std::vector<PostedMessage>> Model::channel_history(const std::string& caller,
                                                               const std::string& channel_id,
                                                               std::size_t limit) const {
    std::lock_guard lock(mutex_);
    auto server_id = visible_channel_locked(caller, channel_id);
    if (!server_id) return base::err(server_id.error());
    std::vector<PostedMessage> history;
    const auto found = messages_.find(channel_id);
    if (found == messages_.end()) return history;
    const auto& list = found->second;
    for (auto it = list.rbegin(); it != list.rend() && history.size() < limit; ++it) {
        PostedMessage entry;
        entry.message = *it;
        const auto author = accounts_.find(it->author_id);
        entry.author_username = author != accounts_.end() ? author->second.account.username : "";
        // Empty for a DM channel.
        entry.server_id = *server_id;
        history.push_back(std::move(entry));
    }
    return history;
}

}  // namespace pelmaris::testserver
