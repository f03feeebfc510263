#pragma once
// Readers of moderation records: bans, audit entries and notices. Each gives the record or
// nothing; list readers skip unreadable elements.

#include <boost/json/fwd.hpp>
#include <optional>
#include <vector>

#include "core/server/records.h"

namespace pelmaris::server {

std::optional<BanEntry> read_ban_entry(const boost::json::value& value);
std::optional<AuditEntry> read_audit_entry(const boost::json::value& value);
std::optional<ServerNotice> read_notification(const boost::json::value& value);

// The notices not yet read: an element whose "read_at" is present and anything but null (even
// false) is passed over unread.
std::vector<ServerNotice> read_unread_notices(const boost::json::array& elements);

}  // namespace pelmaris::server
