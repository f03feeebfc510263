/*
 * Applies one named gateway event to the app state. apply_event first counts the sequence number,
 * then may drop the event as replayed from before a join, and last looks its name up in kHandlers
 * and runs the handler found there. The handlers change AppState in place and return early on an
 * event they can't use, leaving the state as it was. What can't be done on the state alone, such
 * as loading another server, goes back to the caller in EventEffects. Lists of a server are
 * reached through known_lists_of, so an event about a server without held lists changes none of
 * them.
 */
#include "core/gateway/event_reducer.h"

#include <algorithm>
#include <boost/json/value.hpp>
#include <iterator>
#include <utility>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/gateway/event_handlers.h"
#include "core/gateway/removal.h"
#include "core/gateway/resume_replay.h"
#include "core/server/records_rules.h"
#include "core/server/records_users.h"
#include "core/shell/appliers.h"
#include "core/shell/server_lists.h"
#include "core/shell/view_model.h"

namespace pelmaris::gateway {

namespace json = boost::json;
using server::read_text_field;
using server::TextKind;
using shell::AppState;

namespace events {
namespace {

// A flag that is absent counts as false, so an event has to say true outright to mute, block, mark
// a guest or leave a room.
bool is_true(const json::value& data, std::string_view key) {
    return base::bool_member(data, key).value_or(false);
}

// Adds the id to the set when the flag is true, removes it otherwise.
void set_membership(shell::StringSet& set, std::string_view id, bool member) {
    // Both directions can be repeated without harm: adding an id already in the set and removing
    // one that is not there leave it as it is.
    if (member) {
        set.emplace(id);
    } else if (const auto found = set.find(id); found != set.end()) {
        set.erase(found);
    }
}
// The same rule for a set that sits behind a tracked map; block_update passes what
// blocked_ids.edit() returns.
void set_membership(base::TrackedMap<shell::StringSet>& set, std::string_view id, bool member) {
    if (member) {
        set.insert(id);
    } else {
        set.erase(id);
    }
}

void gateway_error(AppState& state, const json::value& data, EventEffects&) {
    auto code = server::read_text_member(data, "code", TextKind::Label);
    // Only the latest error is held: each one replaces the warning before it, stamped with the
    // local clock and not with a time from the server.
    state.last_warning = shell::GatewayWarning{std::move(code).value_or("error"),
                                               static_cast<std::uint64_t>(base::now_ms())};
}

void layout(AppState& state, const json::value& data, EventEffects&) {
    shell::apply_layout(state, data);
}

void member_add(AppState& state, const json::value& data, EventEffects&) {
    const auto server_id = server::id_member(data, "server_id");
    const auto user_id = server::id_member(data, "id");
    if (!server_id || !user_id) return;
    // The selected server's list, or what is kept of another's so going back shows it right.
    const auto lists = shell::known_lists_of(state, *server_id);
    // No lists are held for this server, so there is no row to add to.
    if (!lists) return;
    auto& members = *lists.members;
    // A repeated join keeps the row already listed, with its role and time-out, and returns before
    // the avatar is touched.
    if (std::any_of(members.begin(), members.end(),
                    [&](const server::ServerMember& listed) { return listed.id == *user_id; })) {
        return;
    }

    server::ServerMember member;
    member.id = std::string(*user_id);
    member.username = server::read_text_or(data, "username", "?", TextKind::DisplayName);
    member.role = server::read_text_or(data, "role", "member", TextKind::Label);
    member.is_guest = is_true(data, "is_guest");
    member.avatar_hash = server::read_image_hash_strict(data, "avatar_hash");
    // The joining member's look as it is now: a hash kept from before may be long out of date.
    shell::set_user_avatar(state, member.id, member.avatar_hash);
    // Moved in last, because set_user_avatar above still reads the id and hash from this member.
    members.push_back(std::move(member));
}

// Whether a voice state event about me is the echo of an announcement I have replaced since
// (camera and screen turned on within one round trip): applying it would turn the newer flags
// off locally until their own echo came, and the interface would stop the camera meanwhile. An
// event that echoes none of my announcements is the server's own word and settles the state.
bool superseded_own_echo(AppState& state, std::string_view channel_id,
                         const shell::VoiceMember& member) {
    // My announcements whose echo has not come yet, oldest first. The echo is matched by value, on
    // the channel and all four flags, so the first equal entry is taken when the same state was
    // announced twice.
    auto& unechoed = state.unechoed_voice_states;
    const shell::AnnouncedVoiceState heard{std::string(channel_id), member.self_mute,
                                           member.self_deaf, member.self_video, member.self_stream};
    const auto echoed = std::find(unechoed.begin(), unechoed.end(), heard);
    // No match means the state was set by something other than my waiting announcements. They are
    // all forgotten, so a later echo of one of them is applied like any other event.
    if (echoed == unechoed.end()) {
        unechoed.clear();
        return false;
    }
    // Read before the erase, which invalidates the iterator. Example: camera on (A), then camera
    // and screen on (B) leaves [A, B]. The echo of A finds B behind it, so it is skipped and [B]
    // remains; the echo of B has nothing behind it, so it is applied and the list is empty.
    const bool newer_sent = std::next(echoed) != unechoed.end();
    // Entries ahead of the match go too: once a later announcement is echoed, the earlier ones are
    // no longer waited for.
    unechoed.erase(unechoed.begin(), std::next(echoed));
    return newer_sent;
}

void voice_state(AppState& state, const json::value& data, EventEffects&) {
    const auto channel_id = server::id_member(data, "channel_id");
    const auto user_id = server::id_member(data, "user_id");
    if (!channel_id || !user_id) return;

    if (is_true(data, "left")) {
        // An emptied room stays as an empty entry.
        if (const auto room = state.voice_rooms.find(*channel_id);
            room != state.voice_rooms.end()) {
            if (const auto entry = room->second.find(*user_id); entry != room->second.end()) {
                room->second.erase(entry);
            }
        }
        if (is_me(state, *user_id) && state.current_voice_room == *channel_id) {
            state.current_voice_room.reset();
        }
        // A leave ends here, before the echo check, so it takes nothing off unechoed_voice_states.
        return;
    }

    // Joining is only shown; current_voice_room follows the voice commands, not the server.
    shell::VoiceMember member{read_text_field(data, "username", TextKind::DisplayName),
                              is_true(data, "self_mute"), is_true(data, "self_deaf"),
                              is_true(data, "self_video"), is_true(data, "self_stream")};
    // is_me comes first because superseded_own_echo changes the waiting list: another member's
    // event must not reach it, or it would match nothing and clear the list.
    if (is_me(state, *user_id) && superseded_own_echo(state, *channel_id, member)) return;
    auto room = state.voice_rooms.find(*channel_id);
    if (room == state.voice_rooms.end()) {
        room = state.voice_rooms.emplace(std::string(*channel_id), shell::VoiceRoom{}).first;
    }
    // Replaces the member's whole entry, so a change of flags and a first join take the same path.
    room->second.insert_or_assign(std::string(*user_id), std::move(member));
}

void user_update(AppState& state, const json::value& data, EventEffects&) {
    const auto user_text = server::id_member(data, "user_id");
    if (!user_text) return;
    const std::string user_id(*user_text);
    const auto avatar = server::read_image_hash_strict(data, "avatar_hash");
    const auto banner = server::read_image_hash_strict(data, "banner_hash");
    const auto username = server::read_text_member(data, "username", TextKind::DisplayName);

    // Gives a pointer into the profile, or null when none is open or it belongs to someone else.
    // My own profile can be both my_profile and open_profile, so the two are checked separately.
    auto matching_profile = [&](std::optional<server::UserProfile>& profile) {
        return profile && profile->id == user_id ? &*profile : nullptr;
    };

    // A missing or empty name leaves the old one everywhere, unlike the hashes below, which are
    // replaced each time.
    if (username && !username->empty()) {
        auto rename = [&](std::vector<server::ServerMember>& members) {
            for (auto& member : members) {
                if (member.id == user_id) member.username = *username;
            }
        };
        // The name is stored as a copy in each of these places, so all are renamed together: the
        // selected server's members, the lists kept of other servers, the voice rooms, the
        // profiles and my own name.
        rename(state.server_members.edit());
        for (auto& kept : state.kept_server_lists) rename(kept.members);
        for (auto& [channel_id, room] : state.voice_rooms) {
            if (const auto entry = room.find(user_id); entry != room.end()) {
                entry->second.username = *username;
            }
        }
        for (auto* profile :
             {matching_profile(state.my_profile), matching_profile(state.open_profile)}) {
            if (profile) profile->username = *username;
        }
        if (is_me(state, user_id)) state.my_username = *username;
    }

    // The update carries the user's whole look: a missing or invalid hash means none.
    shell::set_user_avatar(state, user_id, avatar);
    for (auto* profile :
         {matching_profile(state.my_profile), matching_profile(state.open_profile)}) {
        if (!profile) continue;
        profile->avatar_hash = avatar;
        profile->banner_hash = banner;
    }
}

void mute_update(AppState& state, const json::value& data, EventEffects&) {
    const auto target_id = server::id_member(data, "target_id");
    if (!target_id) return;
    // An event without the muted flag unmutes the target.
    set_membership(state.muted_ids, *target_id, is_true(data, "muted"));
}

void block_update(AppState& state, const json::value& data, EventEffects&) {
    const auto user_id = server::id_member(data, "user_id");
    if (!user_id) return;
    // mark_arrival reads this set for each new message, so a block takes effect from the next
    // message on; unread counts already made stay.
    set_membership(state.blocked_ids.edit(), *user_id, is_true(data, "blocked"));
}

void roles_update(AppState& state, const json::value& data, EventEffects&) {
    const auto server_id = server::id_member(data, "server_id");
    if (!server_id) return;
    const auto lists = shell::known_lists_of(state, *server_id);
    if (!lists) return;
    // The event carries the full list, which replaces the held one; without the roles key the
    // server is left with no roles.
    const json::value* roles = base::member(data, "roles");
    *lists.roles = roles ? shell::read_roles_sorted(*roles) : std::vector<server::ServerRole>{};
}

void friend_update(AppState& state, const json::value& data, EventEffects&) {
    auto relationship = server::read_relationship(data);
    if (!relationship) return;
    shell::set_friend_avatar(state, *relationship);
    // The key is copied out first, since the record it comes from is moved from in the same call
    // below.
    std::string user_id = relationship->user_id;
    state.relationships.edit().insert_or_assign(std::move(user_id), std::move(*relationship));
}

void friend_remove(AppState& state, const json::value& data, EventEffects&) {
    const auto user_id = server::id_member(data, "user_id");
    if (!user_id) return;
    // Looked up before edit(), so removing someone not in the table does not count as a change to
    // it.
    if (const auto found = state.relationships.find(*user_id); found != state.relationships.end()) {
        state.relationships.edit().erase(found);
    }
}

void presence_update(AppState& state, const json::value& data, EventEffects&) {
    const auto user_id = server::id_member(data, "user_id");
    const auto status = base::text_member(data, "status");
    if (!user_id || !status) return;
    auto& relationships = state.relationships.edit();
    if (const auto found = relationships.find(*user_id); found != relationships.end()) {
        // Only the exact text "online" counts as online; another status such as "idle" shows the
        // friend as offline. A user without a relationship is not added.
        found->second.online = *status == "online";
    }
}

void server_update(AppState& state, const json::value& data, EventEffects&) {
    const auto server_id = server::id_member(data, "id");
    if (!server_id) return;
    const auto found =
        std::find_if(state.my_servers.begin(), state.my_servers.end(),
                     [&](const shell::ServerEntry& server) { return server.id == *server_id; });
    if (found == state.my_servers.end()) return;
    // The search ran on the read-only view, so its position is carried over as an index into the
    // list that edit() returns. edit() is reached only once the server is known to be listed.
    shell::ServerEntry& entry =
        state.my_servers
            .edit()[static_cast<std::size_t>(std::distance(state.my_servers.begin(), found))];
    if (auto name = server::read_text_member(data, "name", TextKind::ServerName);
        name && !name->empty()) {
        entry.name = std::move(*name);
    }
    // The icon is always replaced: an update without a valid hash removes it.
    entry.icon_hash = server::read_image_hash_strict(data, "icon_hash");
}

void server_delete(AppState& state, const json::value& data, EventEffects& effects) {
    if (const auto server_id = server::id_member(data, "server_id"))
        effects.server_to_load = remove_server(state, *server_id);
}

void member_update(AppState& state, const json::value& data, EventEffects&) {
    const auto server_id = server::id_member(data, "server_id");
    const auto user_id = server::id_member(data, "user_id");
    if (!server_id || !user_id) return;
    const auto lists = shell::known_lists_of(state, *server_id);
    if (!lists) return;

    // Without a readable end the time-out is lifted.
    std::optional<std::int64_t> timeout_until;
    if (const auto text = base::text_member(data, "timeout_until")) {
        timeout_until = server::parse_rfc3339_ms(*text);
    }
    const auto role = server::read_text_member(data, "role", TextKind::Label);
    const json::value* role_ids = base::member(data, "role_ids");
    for (auto& member : *lists.members) {
        if (member.id != *user_id) continue;
        // The time-out is overwritten by each update, while role and role_ids keep their old
        // values when the event leaves them out.
        member.timeout_until = timeout_until;
        if (role && !role->empty()) member.role = *role;
        if (role_ids) member.role_ids = server::read_id_list(role_ids);
    }
}

void member_remove(AppState& state, const json::value& data, EventEffects& effects) {
    const auto server_id = server::id_member(data, "server_id");
    const auto user_id = server::id_member(data, "user_id");
    if (!server_id || !user_id) return;
    if (is_me(state, *user_id)) {
        // I left, was kicked or banned: the server goes from my list wherever I am.
        effects.server_to_load = remove_server(state, *server_id);
        // Nothing is left to do for the member lists, as the server itself has just been removed.
        return;
    }
    const auto lists = shell::known_lists_of(state, *server_id);
    if (!lists) return;
    std::erase_if(*lists.members,
                  [&](const server::ServerMember& member) { return member.id == *user_id; });
}

void channel_order(AppState& state, const json::value& data, EventEffects&) {
    const auto server_id = server::id_member(data, "server_id").value_or("");
    const auto ids = server::read_id_list(base::member(data, "channel_ids"));
    auto& channels = state.channel_map.edit();
    // The position is the index in the list as sent, also when some ids are skipped. With [a, x,
    // b] and x unknown, a gets 0 and b gets 2: the gap does no harm, since only the order matters.
    // Channels not in the list keep their position.
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const auto found = channels.find(ids[index]);
        if (found == channels.end()) continue;
        auto& channel = found->second;
        // An id belonging to another server is passed over, so one server's event can't reorder
        // another's channels.
        if (channel.server_id && *channel.server_id == server_id) {
            channel.position = static_cast<std::int64_t>(index);
        }
    }
}

void channel_create(AppState& state, const json::value& data, EventEffects&) {
    const auto channel_id = server::id_member(data, "id");
    if (!channel_id) return;
    shell::ChannelRecord channel;
    if (const auto server_id = server::id_member(data, "server_id")) channel.server_id = *server_id;
    // Without a position the new channel goes after the server's last one.
    channel.position =
        base::int_member(data, "position")
            .value_or(
                shell::max_channel_position(state.channel_map, channel.server_id.value_or("")) + 1);
    channel.name = read_text_field(data, "name", TextKind::ChannelName);
    channel.kind = server::read_text_or(data, "type", "text", TextKind::Label);
    if (const auto category = server::id_member(data, "category_id");
        category && !category->empty()) {
        channel.category_id = *category;
    }
    // An event for an id already held replaces the whole record, so a category or position it does
    // not carry is not kept from before.
    state.channel_map.edit().insert_or_assign(std::string(*channel_id), std::move(channel));
}

void channel_update(AppState& state, const json::value& data, EventEffects&) {
    const auto channel_id = server::id_member(data, "id");
    auto name = server::read_text_member(data, "name", TextKind::ChannelName);
    if (!channel_id || !name) return;
    // Checked first so that the find below can be dereferenced, and so that an unknown channel
    // leaves the tracked map unedited. Only the name changes here; position, kind and category
    // stay.
    if (!state.channel_map.contains(*channel_id)) return;
    state.channel_map.edit().find(*channel_id)->second.name = std::move(*name);
}

void channel_delete(AppState& state, const json::value& data, EventEffects&) {
    if (const auto channel_id = server::id_member(data, "id")) remove_channel(state, *channel_id);
}

// Matched by exact name, and each name occurs once, so the order of the rows has no effect. A new
// event needs its handler and a row here; without the row it is counted and otherwise ignored.
constexpr std::pair<std::string_view, Handler> kHandlers[] = {
    {"error", gateway_error},
    {"layout", layout},
    {"dm_create", dm_create},
    {"member_add", member_add},
    {"read_state", read_state},
    {"voice_state", voice_state},
    {"user_update", user_update},
    {"mute_update", mute_update},
    {"roles_update", roles_update},
    {"block_update", block_update},
    {"friend_update", friend_update},
    {"friend_remove", friend_remove},
    {"server_update", server_update},
    {"member_update", member_update},
    {"channel_order", channel_order},
    {"member_remove", member_remove},
    {"server_delete", server_delete},
    {"message_create", message_create},
    {"channel_create", channel_create},
    {"message_delete", message_delete},
    {"channel_update", channel_update},
    {"channel_delete", channel_delete},
    {"presence_update", presence_update},
};

}  // namespace
}  // namespace events

// With last_seq at 40, an event numbered 38 leaves it at 40 and still runs its handler.
EventEffects apply_event(AppState& state, std::string_view name,
                         std::optional<std::uint64_t> sequence, const json::value* data) {
    // Every numbered event counts, known or not; a lower number is applied, never rejected.
    if (sequence) state.last_seq = std::max(state.last_seq, *sequence);
    EventEffects effects;
    // Tested after last_seq has moved, so an event dropped here is still counted. Events without a
    // number skip the test.
    if (sequence && replayed_before_my_join(state, name, data)) return effects;
    if (!data) return effects;
    for (const auto& [event, handler] : events::kHandlers) {
        if (event == name) {
            handler(state, *data, effects);
            break;
        }
    }
    // Still empty when the name is unknown or the handler asked for nothing.
    return effects;
}

// Runs the same handler as the gateway event, inside one write of the shared state. Without a
// sequence number it leaves last_seq alone and skips the replay test. The effects can be dropped
// because server_update sets none.
void apply_server_update(shell::SharedAppState& state, const json::value& data) {
    (void)state.write([&](AppState& s) { apply_event(s, "server_update", std::nullopt, &data); });
}

}  // namespace pelmaris::gateway
