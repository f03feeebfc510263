/*
 * Turns parsed JSON into user summaries, profiles, relationships and direct-message channels. Each
 * reader gives up when the id it needs is unreadable, and a relationship also when its status is
 * unknown; other members get defaults or stay empty. Texts are cut to the bound of their kind as
 * they are read, and the records own their copies. The list readers apply the single readers
 * element by element.
 */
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
    // Negative integers are refused here, while 42 and "42" both give "42".
    auto id = json_unsigned_id_string(*id_value);
    if (!id) return std::nullopt;
    UserSummary user;
    user.id = std::move(*id);
    user.username = read_text_field(value, "username", TextKind::DisplayName);
    user.avatar = read_image_url_lenient(value, "avatar_hash");
    // Must follow the username, from which it is derived: a missing name is read as empty text and
    // so gives "?".
    user.initial = initial_of(user.username);
    return user;
}

std::vector<UserSummary> read_user_list(const json::value& value) {
    return detail::read_each_if_array(value, read_user);
}

std::optional<UserProfile> read_profile(const json::value& value) {
    auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    UserProfile profile;
    profile.id = std::string(*id);
    profile.username = read_text_or(value, "username", "?", TextKind::DisplayName);
    profile.handle = read_text_field(value, "handle", TextKind::UserHandle);
    profile.avatar_hash = read_image_hash_strict(value, "avatar_hash");
    profile.banner_hash = read_image_hash_strict(value, "banner_hash");
    profile.bio = read_text_field(value, "bio", TextKind::Bio);
    profile.created_at = read_text_field(value, "created_at", TextKind::Label);
    return profile;
}

std::optional<Relationship> read_relationship(const json::value& value) {
    const auto* user = base::member(value, "user");
    if (!user) return std::nullopt;
    // The record is identified by the nested user's id; an id on the relationship itself is not
    // looked at.
    const auto user_id = id_member(*user, "id");
    if (!user_id) return std::nullopt;

    const auto status = base::text_member(value, "status");
    if (!status) return std::nullopt;
    RelationshipKind kind;
    if (*status == "accepted") {
        kind = RelationshipKind::Friend;
    } else if (*status == "pending") {
        // The direction matters only while pending: incoming true means the other user asked, and
        // a missing or non-boolean flag counts as outgoing. An accepted relationship is a friend
        // whatever the flag says.
        kind = base::bool_member(value, "incoming").value_or(false) ? RelationshipKind::Incoming
                                                                    : RelationshipKind::Outgoing;
    } else {
        // Any other status drops the record before anything is built, so kind is set on each path
        // that goes on.
        return std::nullopt;
    }

    Relationship relationship;
    relationship.user_id = std::string(*user_id);
    relationship.kind = kind;
    relationship.username = read_text_field(*user, "username", TextKind::DisplayName);
    relationship.handle = read_text_field(value, "handle", TextKind::UserHandle);
    relationship.avatar_hash = read_image_hash_lenient(*user, "avatar_hash");
    relationship.online = read_flag(value, "online");
    return relationship;
}

std::vector<Relationship> read_relationship_list(const json::array& elements) {
    return detail::read_each(elements, read_relationship);
}

std::optional<DmChannel> read_dm_channel(const json::value& value) {
    auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    DmChannel channel;
    channel.id = std::string(*id);

    std::string title;
    // The title joins the recipients' names: "Ana", a recipient without a name and "Bo" give "Ana,
    // Bo". A missing or non-array list leaves it empty and the fixed title is used.
    if (const auto* recipients = base::member(value, "recipients");
        recipients && recipients->is_array()) {
        bool first = true;
        for (const auto& recipient : recipients->get_array()) {
            const auto name = read_text_member(recipient, "username", TextKind::DisplayName);
            if (!name) continue;
            if (!first) title += ", ";
            title += *name;
            first = false;
            // However many recipients the list holds, the title stops past its bound (a
            // character takes at most four bytes).
            if (title.size() > 4 * text_bound(TextKind::ConversationTitle)) break;
        }
    }
    channel.title =
        title.empty() ? "Ozel sohbet" : bounded_text(title, TextKind::ConversationTitle);

    // The peer is always the first recipient, whether or not it gave a name.
    if (const auto* peer = detail::at_pointer(value, "/recipients/0/id");
        peer && peer->is_string()) {
        // Only a string id is taken, and one over the identifier bound still leaves peer_id empty.
        channel.peer_id = json_id_string(*peer);
    }
    return channel;
}

std::vector<DmChannel> read_dm_channel_list(const json::array& elements) {
    return detail::read_each(elements, read_dm_channel);
}

}  // namespace pelmaris::server
