#pragma once
// Readers of user records: user summaries, profiles, friends and requests, direct-message
// channels. Each gives the record or nothing; list readers skip unreadable elements.

#include <boost/json/fwd.hpp>
#include <optional>
#include <vector>

#include "core/server/records.h"

namespace pelmaris::server {

// "id" may be a string or a non-negative integer.
std::optional<UserSummary> read_user(const boost::json::value& value);
// Empty when the value is not an array.
std::vector<UserSummary> read_user_list(const boost::json::value& value);

std::optional<UserProfile> read_profile(const boost::json::value& value);

// Only "accepted" and "pending" relationships are readable; blocks and the like are not.
std::optional<Relationship> read_relationship(const boost::json::value& value);
std::vector<Relationship> read_relationship_list(const boost::json::array& elements);

std::optional<DmChannel> read_dm_channel(const boost::json::value& value);
std::vector<DmChannel> read_dm_channel_list(const boost::json::array& elements);

}  // namespace pelmaris::server
