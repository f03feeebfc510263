#pragma once
// The bound on a channel's list in AppState's message cache.

#include <cstddef>
#include <vector>

#include "core/server/message_retention.h"
#include "core/shell/message.h"

namespace pelmaris::shell {

// Drops the oldest messages (the front) of a channel's list, oldest first, beyond the number
// kept per channel.
inline void drop_beyond_kept(std::vector<Message>& messages) {
    if (messages.size() <= server::kKeptMessagesPerChannel) return;
    const auto excess =
        static_cast<std::ptrdiff_t>(messages.size() - server::kKeptMessagesPerChannel);
    messages.erase(messages.begin(), messages.begin() + excess);
}

}  // namespace pelmaris::shell
