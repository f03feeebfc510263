#include "core/gateway/removal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/shell/server_lists.h"
#include "core/shell/view_model.h"

namespace pelmaris::gateway {

namespace {

using shell::AppState;
using shell::ChannelRecord;

bool is_text_channel_of(const ChannelRecord& channel, std::string_view server_id) {
    return channel.kind == "text" && channel.server_id == server_id;
}

// The text channel a user lands on when the active one disappears: uncategorised first, then by
// category order, position and name.
std::string first_text_channel(const AppState& state, std::string_view server_id) {
    using Key = std::tuple<std::size_t, std::int64_t, std::string_view>;
    std::optional<Key> best;
    std::string_view best_id;
    for (const auto& [id, channel] : state.channel_map) {
        if (!is_text_channel_of(channel, server_id)) continue;
        Key key{shell::category_index(state.server_categories, channel.category_id),
                channel.position, channel.name};
        if (!best || key < *best) {
            best = key;
            best_id = id;
        }
    }
    return std::string(best_id);
}

// The server's text channel with the smallest id in byte order ("10" before "9").
std::string smallest_text_channel_id(const AppState& state, std::string_view server_id) {
    // channel_map is ordered by id, so the first match is the smallest.
    for (const auto& [id, channel] : state.channel_map) {
        if (is_text_channel_of(channel, server_id)) return id;
    }
    return {};
}

// A channel whose messages went is loaded again, as a first visit is, when it is next opened.
void forget_history_loaded(AppState& state, std::string_view channel_id) {
    if (const auto found = state.history_loaded.find(channel_id);
        found != state.history_loaded.end()) {
        state.history_loaded.erase(found);
    }
}

}  // namespace

void remove_channel(AppState& state, std::string_view channel_id) {
    if (!state.channel_map.contains(channel_id)) return;
    auto& channels = state.channel_map.edit();
    const auto found = channels.find(channel_id);
    const ChannelRecord removed = std::move(found->second);
    channels.erase(found);

    state.message_cache.erase(channel_id);
    forget_history_loaded(state, channel_id);
    state.read_states.erase(channel_id);
    if (auto it = state.voice_rooms.find(channel_id); it != state.voice_rooms.end()) {
        state.voice_rooms.erase(it);
    }
    if (state.current_voice_room == channel_id) state.current_voice_room.reset();

    if (state.active_channel_id != channel_id) return;
    state.active_channel_id =
        removed.server_id ? first_text_channel(state, *removed.server_id) : std::string();
}

std::optional<std::string> remove_server(AppState& state, std::string_view server_id) {
    std::vector<std::string> channel_ids;
    for (const auto& [id, channel] : state.channel_map) {
        if (channel.server_id == server_id) channel_ids.push_back(id);
    }
    for (const auto& id : channel_ids) {
        state.message_cache.erase(id);
        forget_history_loaded(state, id);
        state.voice_rooms.erase(id);
        state.read_states.erase(id);
    }
    if (state.current_voice_room && std::find(channel_ids.begin(), channel_ids.end(),
                                              *state.current_voice_room) != channel_ids.end()) {
        state.current_voice_room.reset();
    }
    std::erase_if(state.my_servers.edit(),
                  [&](const shell::ServerEntry& entry) { return entry.id == server_id; });
    if (!channel_ids.empty()) {
        auto& channels = state.channel_map.edit();
        for (const auto& id : channel_ids) channels.erase(id);
    }

    shell::forget_server_lists(state, server_id);

    if (state.selected_server_id != server_id) return std::nullopt;
    if (state.my_servers.empty()) {
        state.active_channel_id.clear();
        state.home_active = true;
        state.selected_server_id.clear();
        return std::nullopt;
    }
    std::string next = state.my_servers.front().id;
    state.active_channel_id = smallest_text_channel_id(state, next);
    // The next server shows what is known of its lists until they load.
    shell::show_server_lists(state, next);
    return next;
}

}  // namespace pelmaris::gateway
