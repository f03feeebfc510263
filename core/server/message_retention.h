#pragma once
// How many received messages the client keeps per channel, in memory and in the local store
// (which it takes in at all: text_bounds.h). A busy community, or a hostile server, would
// otherwise grow both for as long as the session runs.

#include <cstddef>

#include "core/server/text_bounds.h"

namespace pelmaris::server {

// The newest this many messages of each channel are kept; each one beyond drops the oldest.
// It covers what the interface shows of a channel (its newest 200) and what the history loader
// reads back from the store (the newest 200 rows).
inline constexpr std::size_t kKeptMessagesPerChannel = 200;

}  // namespace pelmaris::server
