#include "core/server/records_users.h"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/base/json.h"
#include "core/server/records_detail.h"
#include "core/server/records_rules.h"

namespace pelmaris::server {

namespace json = boost::json;

std::optional<UserSummary> read_user(const json::value& value) {
    const auto* id_value = base::member(value, "id");
    if (!id_value) return std::nullopt;
    auto id = json_unsigned_id_string(*id_value);
    if (!id) return std::nullopt;
    UserSummary user;
    user.id = std::move(*id);
    user.username = read_text_field(value, "username");
    user.avatar = read_image_url_lenient(value, "avatar_hash");
    user.initial = initial_of(user.username);
    return user;
}

std::vector<UserSummary> read_user_list(const json::value& value) {
    return detail::read_each_if_array(value, read_user);
}

std::optional<UserProfile> read_profile(const json::value& value) {
    auto id = base::text_member(value, "id");
    if (!id) return std::nullopt;
    UserProfile profile;
    profile.id = std::string(*id);
    profile.username = read_text_or(value, "username", "?");
    profile.handle = read_text_field(value, "handle");
    profile.avatar_hash = read_image_hash_strict(value, "avatar_hash");
    profile.banner_hash = read_image_hash_strict(value, "banner_hash");
    profile.bio = read_text_field(value, "bio");
    profile.created_at = read_text_field(value, "created_at");
    return profile;
}

std::optional<Relationship> read_relationship(const json::value& value) {
    const auto* user = base::member(value, "user");
    if (!user) return std::nullopt;
    const auto user_id = base::text_member(*user, "id");
    if (!user_id) return std::nullopt;

    const auto status = base::text_member(value, "status");
    if (!status) return std::nullopt;
    RelationshipKind kind;
    if (*status == "accepted") {
        kind = RelationshipKind::Friend;
    } else if (*status == "pending") {
        kind = base::bool_member(value, "incoming").value_or(false) ? RelationshipKind::Incoming
                                                                    : RelationshipKind::Outgoing;
    } else {
        return std::nullopt;
    }

    Relationship relationship;
    relationship.user_id = std::string(*user_id);
    relationship.kind = kind;
    relationship.username = read_text_field(*user, "username");
    relationship.handle = read_text_field(value, "handle");
    relationship.avatar_hash = read_image_hash_lenient(*user, "avatar_hash");
    relationship.online = read_flag(value, "online");
    return relationship;
}

std::vector<Relationship> read_relationship_list(const json::array& elements) {
    return detail::read_each(elements, read_relationship);
}

std::optional<DmChannel> read_dm_channel(const json::value& value) {
    auto id = base::text_member(value, "id");
    if (!id) return std::nullopt;
    DmChannel channel;
    channel.id = std::string(*id);

    std::string title;
    if (const auto* recipients = base::member(value, "recipients");
        recipients && recipients->is_array()) {
        bool first = true;
        for (const auto& recipient : recipients->get_array()) {
            const auto name = base::text_member(recipient, "username");
            if (!name) continue;
            if (!first) title += ", ";
            title += *name;
            first = false;
        }
    }
    channel.title = title.empty() ? "Ozel sohbet" : std::move(title);

    // The peer is always the first recipient, whether or not it gave a name.
    if (const auto* peer = detail::at_pointer(value, "/recipients/0/id");
        peer && peer->is_string()) {
        channel.peer_id = std::string(peer->get_string());
    }
    return channel;
}

std::vector<DmChannel> read_dm_channel_list(const json::array& elements) {
    return detail::read_each(elements, read_dm_channel);
}

}  // namespace pelmaris::server
