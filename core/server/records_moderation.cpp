#include "core/server/records_moderation.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/base/json.h"
#include "core/server/records_detail.h"
#include "core/server/records_rules.h"

namespace pelmaris::server {

namespace json = boost::json;

std::optional<BanEntry> read_ban_entry(const json::value& value) {
    const auto user_id = base::text_member(value, "user_id");
    if (!user_id) return std::nullopt;
    BanEntry ban;
    ban.user_id = std::string(*user_id);
    ban.username = read_text_field(value, "username");
    ban.avatar = read_image_url_strict(value, "avatar_hash");
    ban.initial = initial_of(ban.username);
    ban.reason = read_text_field(value, "reason");
    ban.created_at = read_text_field(value, "created_at");
    return ban;
}

std::optional<AuditEntry> read_audit_entry(const json::value& value) {
    const auto id = base::text_member(value, "id");
    if (!id) return std::nullopt;
    AuditEntry entry;
    entry.id = std::string(*id);
    entry.actor_username = read_text_field(value, "actor_username");
    entry.action = read_text_field(value, "action");
    entry.target_label = read_text_field(value, "target_label");
    entry.reason = read_text_field(value, "reason");
    entry.created_at = read_text_field(value, "created_at");
    return entry;
}

std::optional<ServerNotice> read_notification(const json::value& value) {
    const auto id = base::text_member(value, "id");
    if (!id) return std::nullopt;
    ServerNotice notice;
    notice.id = std::string(*id);
    notice.kind = read_text_field(value, "kind");
    notice.body = read_text_field(value, "body");
    notice.created_at = read_text_field(value, "created_at");
    return notice;
}

std::vector<ServerNotice> read_unread_notices(const json::array& elements) {
    return detail::read_each(elements, [](const json::value& element) {
        const auto* read_at = base::member(element, "read_at");
        if (read_at && !read_at->is_null()) return std::optional<ServerNotice>();
        return read_notification(element);
    });
}

}  // namespace pelmaris::server
