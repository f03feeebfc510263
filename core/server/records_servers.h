#pragma once
// Readers of a server's records: roles, members, channels, the channels of a new server and
// the layout. Each gives the record or nothing; list readers skip unreadable elements.

#include <boost/json/fwd.hpp>
#include <optional>
#include <vector>

#include "core/server/records.h"

namespace pelmaris::server {

std::optional<ServerRole> read_role(const boost::json::value& value);
// Roles order: higher position first; equal positions by id in byte order.
bool roles_order(const ServerRole& left, const ServerRole& right);
// The roles of a JSON array (unreadable elements skipped), stably sorted by roles_order;
// empty for any other value.
std::vector<ServerRole> read_roles_sorted(const boost::json::value& value);

std::optional<ServerMember> read_member(const boost::json::value& value);
std::vector<ServerMember> read_member_list(const boost::json::array& elements);

std::optional<ServerChannel> read_channel(const boost::json::value& value);
std::vector<ServerChannel> read_channel_list(const boost::json::array& elements);

std::optional<NamedEntry> read_named_entry(const boost::json::value& value);
std::vector<NamedEntry> read_named_entry_list(const boost::json::array& elements);

// Layout ids may be strings or signed integers.
std::optional<LayoutCategory> read_layout_category(const boost::json::value& value);
std::optional<LayoutChannel> read_layout_channel(const boost::json::value& value);

}  // namespace pelmaris::server
