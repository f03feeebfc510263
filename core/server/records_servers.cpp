/*
 * Turns parsed JSON into the role, member, channel and layout records of a server. Each
 * single-record reader first looks for a usable id and gives nothing without one; nearly all other
 * members fall back to a default, so one odd field does not cost the whole record. The list
 * readers run the matching single reader over an array, and roles are also put into display order.
 * The functions share no state and copy what they keep, so a record may outlive the JSON it came
 * from.
 */
#include "core/server/records_servers.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <limits>

#include "core/base/json.h"
#include "core/server/records_detail.h"
#include "core/server/records_rules.h"

namespace pelmaris::server {

namespace json = boost::json;

std::optional<ServerRole> read_role(const json::value& value) {
    const auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    ServerRole role;
    // The id found is only a view into the JSON value, so the record takes its own copy.
    role.id = std::string(*id);
    role.name = read_text_field(value, "name", TextKind::RoleName);
    // Only the low 32 bits of a non-negative integer; anything else is "no colour".
    role.color = static_cast<std::uint32_t>(base::uint_member(value, "color").value_or(0));
    role.position = base::int_member(value, "position").value_or(0);
    return role;
}

bool roles_order(const ServerRole& left, const ServerRole& right) {
    // Positions decide first, so 7 comes before 5. With both at 5, the ids "10" and "9" compare as
    // text and "10" comes first. Both tests are strict, as the sort requires: a role never sorts
    // before itself.
    if (left.position != right.position) return left.position > right.position;
    return left.id < right.id;
}

std::vector<ServerRole> read_roles_sorted(const json::value& value) {
    const auto* elements = value.if_array();
    if (!elements) return {};
    std::vector<ServerRole> roles;
    roles.reserve(elements->size());
    for (const auto& element : *elements) {
        if (auto role = read_role(element)) roles.push_back(std::move(*role));
    }
    // Roles equal in both position and id, such as a role sent twice, keep the order of the array;
    // duplicates are not removed.
    std::stable_sort(roles.begin(), roles.end(), roles_order);
    return roles;
}

std::optional<ServerMember> read_member(const json::value& value) {
    const auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    ServerMember member;
    member.id = std::string(*id);
    // The fallback stands in only for a missing or non-string name; an empty string stays empty.
    member.username = read_text_or(value, "username", "?", TextKind::DisplayName);
    member.role = read_text_or(value, "role", "member", TextKind::Label);
    member.is_guest = read_flag(value, "is_guest");
    member.avatar_hash = read_image_hash_strict(value, "avatar_hash");
    if (const auto until = base::text_member(value, "timeout_until")) {
        // A time that cannot be parsed leaves the field empty, just like a missing one, and the
        // member is still kept.
        member.timeout_until = parse_rfc3339_ms(*until);
    }
    member.role_ids = read_id_list(base::member(value, "role_ids"));
    return member;
}

std::vector<ServerMember> read_member_list(const json::array& elements) {
    return detail::read_each(elements, read_member);
}

std::optional<ServerChannel> read_channel(const json::value& value) {
    const auto id = id_member(value, "id");
    if (!id) return std::nullopt;
    ServerChannel channel;
    channel.id = std::string(*id);
    channel.name = read_text_or(value, "name", "kanal", TextKind::ChannelName);
    channel.type = read_text_or(value, "type", "text", TextKind::Label);
    return channel;
}

std::vector<ServerChannel> read_channel_list(const json::array& elements) {
    return detail::read_each(elements, read_channel);
}

std::optional<NamedEntry> read_named_entry(const json::value& value) {
    const auto id = id_member(value, "id");
    auto name = read_text_member(value, "name", TextKind::ChannelName);
    // Unlike a channel, an entry has no fallback name: either part missing drops it.
    if (!id || !name) return std::nullopt;
    return NamedEntry{std::string(*id), std::move(*name)};
}

std::vector<NamedEntry> read_named_entry_list(const json::array& elements) {
    return detail::read_each(elements, read_named_entry);
}

std::optional<LayoutCategory> read_layout_category(const json::value& value) {
    const auto* id_value = base::member(value, "id");
    if (!id_value) return std::nullopt;
    // An integer id becomes decimal text, so 42 and "42" give the same id and a channel's
    // category_id matches its category whichever form each was sent in.
    auto id = json_id_string(*id_value);
    if (!id) return std::nullopt;
    return LayoutCategory{std::move(*id), read_text_field(value, "name", TextKind::CategoryName)};
}

std::optional<LayoutChannel> read_layout_channel(const json::value& value) {
    const auto* id_value = base::member(value, "id");
    if (!id_value) return std::nullopt;
    auto id = json_id_string(*id_value);
    if (!id) return std::nullopt;
    LayoutChannel channel;
    channel.id = std::move(*id);
    if (const auto* category = base::member(value, "category_id")) {
        // A null or otherwise unreadable category leaves category_id empty, and the channel stays
        // in the layout without one.
        channel.category_id = json_id_string(*category);
    }
    return channel;
}

}  // namespace pelmaris::server
