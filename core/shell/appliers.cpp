/*
 * Writes server data into AppState (members, avatars, channel order, categories) and answers
 * questions about mutes and positions from it. Nothing here takes a lock, so the caller must
 * already have exclusive access for the writers. Tracked fields are changed through edit() or
 * assignment, which marks them for the snapshot builder.
 */
#include "core/shell/appliers.h"

#include <algorithm>
#include <boost/json/value.hpp>
#include <utility>

#include "core/base/json.h"
#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "core/shell/server_lists.h"

namespace pelmaris::shell {

void set_members(AppState& state, std::vector<server::ServerMember> members) {
    // Must come first, as the next step moves the list away.
    apply_member_avatars(state, members);
    state.server_members = std::move(members);
}

// A member without a hash loses the stored one, while users not in the list keep theirs. edit() is
// called once up front, even if no hash turns out to differ.
void apply_member_avatars(AppState& state, const std::vector<server::ServerMember>& members) {
    auto& avatars = state.avatar_hashes.edit();
    for (const auto& member : members) {
        if (member.avatar_hash) {
            avatars.insert_or_assign(member.id, *member.avatar_hash);
        } else {
            const auto found = avatars.find(member.id);
            if (found != avatars.end()) avatars.erase(found);
        }
    }
}

void set_user_avatar(AppState& state, std::string_view user_id,
                     const std::optional<std::string>& hash) {
    const auto found = state.avatar_hashes.find(user_id);
    if (hash) {
        // An equal hash returns before edit(), so the map is not marked as changed for nothing.
        if (found != state.avatar_hashes.end() && found->second == *hash) return;
        state.avatar_hashes.edit().insert_or_assign(std::string(user_id), *hash);
    } else if (found != state.avatar_hashes.end()) {
        state.avatar_hashes.edit().erase(found);
    }
}

void set_friend_avatar(AppState& state, const server::Relationship& relationship) {
    const auto& hash = relationship.avatar_hash;
    // A malformed hash counts as none, so it removes the stored avatar.
    set_user_avatar(state, relationship.user_id,
                    hash && server::is_image_hash(*hash) ? hash : std::nullopt);
}

bool is_muted(const AppState& state, std::string_view id) {
    const auto channel = state.channel_map.find(id);
    // An id that is not a known channel, such as a server's, passes null and is muted only by its
    // own entry.
    return is_muted(state, id, channel == state.channel_map.end() ? nullptr : &channel->second);
}

// A muted server mutes its channels too. A direct message has no server_id, so only its own id
// counts.
bool is_muted(const AppState& state, std::string_view id, const ChannelRecord* channel) {
    if (state.muted_ids.contains(id)) return true;
    return channel && channel->server_id && state.muted_ids.contains(*channel->server_id);
}

void apply_layout(AppState& state, const boost::json::value& layout) {
    const auto* server_value = base::member(layout, "server_id");
    if (!server_value) return;
    const auto server_id = server::json_id_string(*server_value);
    if (!server_id) return;

    // Stays empty when the layout has no categories array, and the assignment at the end then
    // clears the list.
    std::vector<CategoryEntry> categories;
    if (const auto* listed = base::member(layout, "categories"); listed && listed->is_array()) {
        for (const auto& element : listed->get_array()) {
            if (auto category = server::read_layout_category(element)) {
                categories.push_back(std::move(*category));
            }
        }
    }

    if (const auto* listed = base::member(layout, "channels"); listed && listed->is_array()) {
        // Only readable placements take a position.
        std::int64_t position = 0;
        auto& channels = state.channel_map.edit();
        for (const auto& element : listed->get_array()) {
            auto placement = server::read_layout_channel(element);
            if (!placement) continue;
            // The slot is used up before the channel is looked up, so an unknown channel leaves a
            // gap: for a, x, b with x unknown, a gets 0 and b gets 2.
            const std::int64_t slot = position++;
            const auto channel = channels.find(placement->id);
            if (channel == channels.end()) continue;
            ChannelRecord& record = channel->second;
            // An absent server_id also compares unequal, so direct messages are left alone.
            if (record.server_id != *server_id) continue;
            record.position = slot;
            record.category_id = std::move(placement->category_id);
        }
    }

    // The selected server's categories, or what is kept of another's.
    if (const auto lists = known_lists_of(state, *server_id)) {
        *lists.categories = std::move(categories);
    }
}

// Gives -1 for a server without channels, so one past the result is 0 there.
std::int64_t max_channel_position(const OrderedStringMap<ChannelRecord>& channel_map,
                                  std::string_view server_id) {
    std::int64_t highest = -1;
    bool any = false;
    for (const auto& [id, channel] : channel_map) {
        if (channel.server_id != server_id) continue;
        // The first match replaces the -1 outright, so a lone channel at -5 gives -5.
        highest = any ? std::max(highest, channel.position) : channel.position;
        any = true;
    }
    return highest;
}

}  // namespace pelmaris::shell
