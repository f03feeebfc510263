#pragma once
// What the client takes in of received messages and how many it keeps per channel, in memory
// and in the local store. A busy community, or a hostile server, would otherwise grow both for as
// long as the session runs.

#include <cstddef>
#include <string_view>

namespace pelmaris::server {

// The chat server refuses a message of more characters (Unicode scalar values) than this, so a
// longer one did not come from it and is not taken in.
inline constexpr std::size_t kServerMessageLengthLimit = 4000;

// True when the content is within the server's own limit.
bool within_server_message_limit(std::string_view content);

// The newest this many messages of each channel are kept; each one beyond drops the oldest.
// It covers what the interface shows of a channel (its newest 200) and what the history loader
// reads back from the store (the newest 200 rows).
inline constexpr std::size_t kKeptMessagesPerChannel = 200;

}  // namespace pelmaris::server
