#include "core/shell/channel_layout.h"

#include <algorithm>

#include "core/base/tracked.h"

namespace pelmaris::shell {

namespace {

// A channel of the current view: direct messages on the home view, else the selected server's
// channels.
bool in_view(const AppState& state, const ChannelRecord& channel) {
    return state.home_active ? channel.kind == "dm"
                             : channel.kind != "dm" && channel.server_id &&
                                   *channel.server_id == state.selected_server_id;
}

}  // namespace

bool ChannelLayout::derived_from(const AppState& state) const {
    if (channels_source_ != state.channel_map.stamp() || home_active_ != state.home_active ||
        selected_server_id_ != state.selected_server_id) {
        return false;
    }
    // The categories' order is the channels' first sort key.
    return std::equal(
        category_ids_.begin(), category_ids_.end(), state.server_categories.begin(),
        state.server_categories.end(),
        [](const std::string& kept, const CategoryEntry& category) { return kept == category.id; });
}

void ChannelLayout::update(const AppState& state, const ServerLookups& lookups) {
    if (derived_from(state)) return;
    // Nothing counts as derived until all of it is.
    channels_source_ = 0;
    const auto& channels = state.channel_map.get();
    // Neither table grows: no more servers than channels can be named.
    servers_.reserve(channels.size());
    channels_.reserve(channels.size());
    std::size_t ids_size = 0;
    for (const auto& entry : channels) ids_size += entry.first.size();
    // Reserved whole, so the views into it stay valid while it is filled.
    channel_ids_.clear();
    channel_ids_.reserve(ids_size);
    server_count_ = 0;
    server_ids_.clear();
    server_channels_.clear();
    by_entry_.clear();
    struct Keyed {
        ChannelOrderKey key;
        Shown shown;
    };
    std::vector<Keyed> keyed;
    // A server's channels mostly follow one another in the map: the last one's slot is at hand
    // without a lookup.
    std::string_view last_server;
    ServerSlot* last_slot = nullptr;
    for (const auto& [id, channel] : channels) {
        ChannelSlot slot{&channel, kNoServer, channel.kind == "dm"};
        if (channel.server_id) {
            if (!last_slot || *channel.server_id != last_server) {
                last_server = *channel.server_id;
                if (servers_.insert(last_server, ServerSlot{server_count_})) {
                    ++server_count_;
                    server_ids_.push_back(last_server);
                    server_channels_.push_back(0);
                }
                last_slot = servers_.find(last_server);
            }
            ++server_channels_[last_slot->index];
            slot.server = last_slot->index;
        }
        const std::size_t id_at = channel_ids_.size();
        channel_ids_.append(id);
        channels_.insert(std::string_view(channel_ids_).substr(id_at, id.size()), slot);
        if (in_view(state, channel)) {
            keyed.push_back(
                {{lookups.category_index(channel.category_id), channel.position, channel.name, id},
                 {&id, &channel}});
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& l, const Keyed& r) { return grouped_order(l.key, r.key); });
    shown_.clear();
    shown_.reserve(keyed.size());
    for (const Keyed& entry : keyed) {
        channels_.find(*entry.shown.id)->shown = static_cast<std::uint32_t>(shown_.size());
        shown_.push_back(entry.shown);
    }
    // Counted anew at the next call of unread().
    reads_source_ = mutes_source_ = 0;
    stamp_ = base::next_change_stamp();

    home_active_ = state.home_active;
    selected_server_id_ = state.selected_server_id;
    category_ids_.clear();
    for (const auto& category : state.server_categories) category_ids_.push_back(category.id);
    channels_source_ = state.channel_map.stamp();
}

std::optional<std::size_t> ChannelLayout::shown_index(std::string_view channel_id) const {
    const ChannelSlot* slot = channels_.find(channel_id);
    if (!slot || slot->shown == kNotShown) return std::nullopt;
    return slot->shown;
}

void ChannelLayout::count(const AppState& state, ChannelSlot& slot, std::string_view id,
                          const ReadPosition& read) {
    // is_muted, with the server's id from the slot rather than from the record.
    if (!state.muted_ids.empty() &&
        (state.muted_ids.contains(id) ||
         (slot.server != kNoServer && state.muted_ids.contains(server_ids_[slot.server])))) {
        return;
    }
    slot.counted_in = epoch_;
    slot.counted_dm = 0;
    if (slot.server != kNoServer && unread_.servers[slot.server]++ == 0) {
        unread_.servers_stamp = base::next_change_stamp();
    }
    if (slot.dm) {
        slot.counted_dm = read.unread_count;
        unread_.dm_total += read.unread_count;
    }
}

void ChannelLayout::recount(const AppState& state, ChannelSlot& slot, std::string_view id) {
    if (slot.counted_in == epoch_) {
        if (slot.server != kNoServer && --unread_.servers[slot.server] == 0) {
            unread_.servers_stamp = base::next_change_stamp();
        }
        unread_.dm_total -= slot.counted_dm;
        slot.counted_in = 0;
    }
    const auto read = state.read_states.find(id);
    if (read != state.read_states.end() && position_unread(read->second)) {
        count(state, slot, id, read->second);
    }
}

void ChannelLayout::recount_all(const AppState& state) {
    // A new epoch: what any channel added before counts no longer.
    ++epoch_;
    unread_.servers.assign(server_count_, 0);
    unread_.dm_total = 0;
    unread_.servers_stamp = base::next_change_stamp();
    for (const auto& [id, read] : state.read_states) {
        if (!position_unread(read)) continue;
        // A read position of a channel no longer known counts for nothing.
        ChannelSlot* slot = channels_.find(id);
        if (slot) count(state, *slot, id, read);
    }
}

const ChannelLayout::Unread& ChannelLayout::unread(const AppState& state) {
    // A changed channel is counted anew; a server's mute may change all of its channels, and a
    // change that cannot be told may be any.
    bool server_muted = false;
    const auto recount_id = [&](const std::string& id) {
        if (ChannelSlot* slot = channels_.find(id)) recount(state, *slot, id);
    };
    const bool told = reads_source_ != 0 &&
                      state.muted_ids.each_change_since(mutes_source_,
                                                        [&](const std::string& id) {
                                                            if (servers_.find(id)) {
                                                                server_muted = true;
                                                            } else {
                                                                recount_id(id);
                                                            }
                                                        }) &&
                      !server_muted &&
                      state.read_states.each_change_since(reads_source_, recount_id);
    if (!told) recount_all(state);
    reads_source_ = state.read_states.stamp();
    mutes_source_ = state.muted_ids.stamp();
    return unread_;
}

ChannelLayout::PerServer ChannelLayout::server_at(std::size_t index, std::string_view server_id,
                                                  const Unread& unread) {
    if (index >= by_entry_.size()) by_entry_.resize(index + 1);
    EntrySlot& entry = by_entry_[index];
    if (!entry.known || entry.id != server_id) {
        const ServerSlot* slot = servers_.find(server_id);
        entry = {std::string(server_id), slot ? slot->index : kNoServer, true};
    }
    if (entry.server == kNoServer) return {};
    return {server_channels_[entry.server], unread.servers[entry.server] > 0};
}

}  // namespace pelmaris::shell
