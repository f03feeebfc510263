#pragma once
// Readers of message records: a channel's history and read positions. Each gives the record
// or nothing; list readers skip unreadable elements.

#include <boost/json/fwd.hpp>
#include <optional>
#include <vector>

#include "core/server/records.h"

namespace pelmaris::server {

// "id" must be a non-empty JSON string.
std::optional<HistoryMessage> read_history_message(const boost::json::value& value);

// Ids may be strings or non-negative integers; message ids read as numbers (0 when unreadable).
std::optional<ReadState> read_read_state(const boost::json::value& value);
// Empty when the value is not an array.
std::vector<ReadState> read_read_state_list(const boost::json::value& value);

}  // namespace pelmaris::server
