/*
 * Reads ban entries, audit entries and notices out of JSON. Each reader first demands a usable id
 * and gives nothing without one; every later field falls back to an empty text, so a damaged
 * detail does not lose the record. The length of each text is governed by the TextKind passed with
 * it.
 */
#include "core/server/records_moderation.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/base/json.h"
#include "core/server/records_detail.h"
#include "core/server/records_rules.h"

namespace pelmaris::server {

namespace json = boost::json;

std::optional<BanEntry> read_ban_entry(const json::value& value) {
    const auto user_id = id_member(value, "user_id");
    if (!user_id) return std::nullopt;
    BanEntry ban;
    ban.user_id = std::string(*user_id);
    ban.username = read_text_field(value, "username", TextKind::DisplayName);
    // A hash that is not 64 lowercase hex digits leaves the avatar empty and keeps the ban.
    ban.avatar = read_image_url_strict(value, "avatar_hash");
    // Derived from the username, so it must follow that assignment; an empty name gives "?".
    ban.initial = initial_of(ban.username);
    ban.reason = read_text_field(value, "reason", TextKind::Reason);
    ban.created_at = read_text_field(value, "created_at", TextKind::Label);
    return ban;
}

std::optional<AuditEntry> read_audit_entry(const json::value& value) {
    const auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    AuditEntry entry;
    entry.id = std::string(*id);
    entry.actor_username = read_text_field(value, "actor_username", TextKind::DisplayName);
    entry.action = read_text_field(value, "action", TextKind::Label);
    entry.target_label = read_text_field(value, "target_label", TextKind::AuditTarget);
    entry.reason = read_text_field(value, "reason", TextKind::Reason);
    entry.created_at = read_text_field(value, "created_at", TextKind::Label);
    return entry;
}

// Does not look at "read_at"; leaving out notices already read is up to read_unread_notices.
std::optional<ServerNotice> read_notification(const json::value& value) {
    const auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    ServerNotice notice;
    notice.id = std::string(*id);
    notice.kind = read_text_field(value, "kind", TextKind::Label);
    notice.body = read_text_field(value, "body", TextKind::NoticeText);
    notice.created_at = read_text_field(value, "created_at", TextKind::Label);
    return notice;
}

std::vector<ServerNotice> read_unread_notices(const json::array& elements) {
    return detail::read_each(elements, [](const json::value& element) {
        const auto* read_at = base::member(element, "read_at");
        // Spelled as a typed empty optional because the lambda's return type is deduced and both
        // returns must agree; a plain std::nullopt would not compile.
        if (read_at && !read_at->is_null()) return std::optional<ServerNotice>();
        return read_notification(element);
    });
}

}  // namespace pelmaris::server
