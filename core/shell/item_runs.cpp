#include "core/shell/item_runs.h"

#include <google/protobuf/arena.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "core/base/tracked.h"
#include "core/server/records_rules.h"
#include "core/shell/appliers.h"
#include "core/shell/view_rows.h"

namespace pelmaris::shell {

namespace {

constexpr std::ptrdiff_t kBuild = -1;

// Whether two items of a list, or an item and another one's kept record, can have equal records
// (Distinct: each record holds its item's key).
enum class Records { MayRepeat, Distinct };

// A buffer to write a run anew into: never the run's own, which the kept items' bytes are copied
// from; the spare when nothing else holds it any longer, else a new one.
host::Bytes& fresh_buffer(std::shared_ptr<host::Bytes>& spare) {
    if (!spare || spare.use_count() > 1) spare = std::make_shared<host::Bytes>();
    // The last holder on another thread let go of it before the count fell to one: what it did
    // with the bytes comes before what is written now.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *spare;
}

// The run of `count` items now, from the items kept with their inputs. For each item, a kept one
// with its key (as far from its index as the item before was found, else at its index, else the
// first with its key) is reused when its inputs are the same as the item's (same_inputs(i, j)):
// equal inputs give equal bytes, whichever it is. The others are made anew (make(i)) and encoded
// (add(i, mirror) adds the item to a mirror that holds it alone, whose encoding is the item's
// record in the whole snapshot). When every item is reused in its place, the run before is the run
// now; when the items are distinct and each has the key the kept one at its index has, the run says
// how it was written from the run before (host::RunOrigin).
//
// `stands`, when given (with as many items as are kept), says which items are known to be the kept
// item at their index with the same inputs: those are reused without a look at them.
template <class Kept, class KeyNow, class KeyKept, class SameInputs, class Make, class Add>
EncodedRun update_run(KeptItems<Kept>& run, Records records, std::size_t count, KeyNow&& key_now,
                      KeyKept&& key_kept, SameInputs&& same_inputs, Make&& make, Add&& add,
                      google::protobuf::Arena* arena, const std::vector<bool>* stands = nullptr) {
    std::vector<Kept>& kept = run.items;
    std::vector<std::ptrdiff_t> from(count, kBuild);
    std::vector<bool> taken(kept.size(), false);
    std::optional<FirstById<std::size_t>> by_key;
    bool in_place = count == kept.size();
    bool unchanged = in_place && run.bytes != nullptr;
    // Whether each item has the key the kept one at its index has: with distinct items, a record
    // can then equal only the record before at its own index.
    bool same_keys = in_place;
    // How far from its index the item before was found: when a window moved on, or an item was
    // added or removed before, the items that follow are found that far away too.
    std::ptrdiff_t shift = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (stands && (*stands)[i]) {
            taken[i] = true;
            from[i] = static_cast<std::ptrdiff_t>(i);
            shift = 0;
            continue;
        }
        const std::string_view key = key_now(i);
        const auto kept_here = [&](std::size_t j) {
            return j < kept.size() && key_kept(kept[j]) == key;
        };
        // A negative index wraps to one past any kept item.
        same_keys = same_keys && kept_here(i);
        std::size_t j = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + shift);
        if (!kept_here(j)) j = i;
        if (!kept_here(j)) {
            if (!by_key) {
                by_key.emplace();
                by_key->reserve(kept.size());
                for (std::size_t k = 0; k < kept.size(); ++k) by_key->insert(key_kept(kept[k]), k);
            }
            const std::size_t* found = by_key->find(key);
            if (!found) {
                unchanged = false;
                continue;
            }
            j = *found;
        }
        shift = static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(i);
        if (taken[j] || !same_inputs(i, kept[j])) {
            unchanged = false;
            continue;
        }
        taken[j] = true;
        from[i] = static_cast<std::ptrdiff_t>(j);
        if (j != i) unchanged = in_place = false;
    }
    if (unchanged) return {run.bytes, run.stamp};

    const std::string_view before = run.bytes ? std::string_view(*run.bytes) : std::string_view();
    host::Bytes& out = fresh_buffer(run.spare);
    out.clear();
    out.reserve(before.size() + before.size() / 8 + 256);
    std::vector<std::pair<std::size_t, std::size_t>> spans(count);
    auto* one = google::protobuf::Arena::CreateMessage<pelmaris::StateMirror>(arena);
    // Reused items that stood one after another stay so: each stretch is copied at once.
    std::size_t copy_from = 0;
    std::size_t copy_length = 0;
    const auto copy_pending = [&] {
        out.append(before.substr(copy_from, copy_length));
        copy_length = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = out.size() + copy_length;
        if (from[i] != kBuild) {
            const auto [reused_at, reused_length] = run.spans[static_cast<std::size_t>(from[i])];
            if (copy_length > 0 && copy_from + copy_length != reused_at) copy_pending();
            if (copy_length == 0) copy_from = reused_at;
            copy_length += reused_length;
            spans[i] = {at, reused_length};
            continue;
        }
        copy_pending();
        one->Clear();
        add(i, *one);
        const std::size_t size = one->ByteSizeLong();
        out.resize(at + size);
        one->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out.data() + at));
        spans[i] = {at, size};
    }
    copy_pending();

    std::shared_ptr<host::RunOrigin> origin;
    if (records == Records::Distinct && in_place && same_keys && count > 0 && run.bytes &&
        run.stamp != 0) {
        origin = std::make_shared<host::RunOrigin>();
        origin->before = run.stamp;
        origin->lengths.reserve(count);
        origin->before_lengths.reserve(count);
        origin->copied.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            origin->lengths.push_back(static_cast<std::uint32_t>(spans[i].second));
            origin->before_lengths.push_back(static_cast<std::uint32_t>(run.spans[i].second));
            origin->copied.push_back(from[i] != kBuild);
        }
    }
    if (in_place) {
        for (std::size_t i = 0; i < count; ++i) {
            if (from[i] == kBuild) kept[i] = make(i);
        }
    } else {
        std::vector<Kept> next;
        next.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (from[i] == kBuild) {
                next.push_back(make(i));
            } else {
                next.push_back(std::move(kept[static_cast<std::size_t>(from[i])]));
            }
        }
        kept = std::move(next);
    }
    run.spans = std::move(spans);
    std::swap(run.bytes, run.spare);
    run.stamp = base::next_change_stamp();
    return {run.bytes, run.stamp, std::move(origin)};
}

bool same_room(const VoiceRoom& kept, const VoiceRoom* now) {
    return now ? kept == *now : kept.empty();
}

}  // namespace

ChannelInputs channel_inputs(const AppState& state, const std::string& id,
                             const ChannelRecord& channel) {
    ChannelInputs inputs;
    inputs.active = id == state.active_channel_id;
    inputs.message_count = count32(cached_count(state, id));
    // channel_is_unread, with one lookup of the read position and of the mutes; with no mutes at
    // all, the record is not read.
    inputs.muted = !state.muted_ids.empty() && is_muted(state, id, &channel);
    const auto read = state.read_states.find(id);
    inputs.unread =
        !inputs.muted && read != state.read_states.end() && position_unread(read->second);
    inputs.unread_count = inputs.unread ? read->second.unread_count : 0;
    return inputs;
}

void build_channel_item(const AppState& state, const std::string& id, const ChannelRecord& channel,
                        const ChannelInputs& inputs, pelmaris::ChannelItem& item) {
    item.set_id(id);
    item.set_name(channel.name);
    item.set_is_active(inputs.active);
    item.set_message_count(inputs.message_count);
    item.set_kind(channel.kind);
    if (channel.kind == "voice") voice_participants(state, id, *item.mutable_voice_members());
    if (channel.dm_peer_id) {
        const auto friend_entry = state.relationships.find(*channel.dm_peer_id);
        if (friend_entry != state.relationships.end()) {
            item.set_online(friend_entry->second.online);
            item.set_avatar(friend_entry->second.avatar_hash
                                ? server::image_url(*friend_entry->second.avatar_hash)
                                : avatar_url(state, *channel.dm_peer_id));
        } else if (std::string avatar = avatar_url(state, *channel.dm_peer_id); !avatar.empty()) {
            item.set_avatar(std::move(avatar));
        }
    }
    if (channel.category_id) item.set_category_id(*channel.category_id);
    item.set_unread(inputs.unread);
    item.set_unread_count(inputs.unread_count);
    item.set_muted(inputs.muted);
}

ServerInputs server_inputs(const AppState& state, const ServerLookups& lookups,
                           ChannelLayout& layout, const ChannelLayout::Unread& unread,
                           std::size_t index) {
    const ServerEntry& entry = state.my_servers[index];
    ServerInputs inputs;
    inputs.active = !state.home_active && entry.id == state.selected_server_id;
    const ChannelLayout::PerServer per_server = layout.server_at(index, entry.id, unread);
    inputs.channel_count = per_server.channels;
    if (inputs.active) {
        inputs.can_manage = lookups.my_tier() < 2;
        inputs.is_owner = lookups.my_rank() == std::string_view("owner");
    }
    inputs.muted = state.muted_ids.contains(entry.id);
    inputs.unread = !inputs.muted && per_server.unread;
    return inputs;
}

void build_server_item(const ServerEntry& entry, const ServerInputs& inputs,
                       pelmaris::ServerItem& item) {
    item.set_id(entry.id);
    item.set_name(entry.name);
    item.set_initial(server::initial_of(entry.name));
    item.set_is_active(inputs.active);
    item.set_channel_count(inputs.channel_count);
    if (entry.icon_hash) item.set_icon(server::image_url(*entry.icon_hash));
    item.set_can_manage(inputs.can_manage);
    item.set_is_owner(inputs.is_owner);
    item.set_muted(inputs.muted);
    item.set_unread(inputs.unread);
}

EncodedRun ChannelRun::update(const AppState& state, const ChannelLayout& layout,
                              google::protobuf::Arena* arena) {
    const auto& shown = layout.shown();
    const auto& kept = run_.items;
    Shared now{state.channel_map.stamp(), state.relationships.stamp(), state.avatar_hashes.stamp(),
               state.my_user_id,          state.message_cache.stamp(), state.read_states.stamp(),
               state.muted_ids.stamp(),   state.active_channel_id,     layout.stamp()};
    // An unchanged map holds the very records it held: an item read from the record the kept one
    // at its index was read from has its id and record, and neither is read again.
    const bool same_map = now.channel_map == shared_.channel_map;
    const auto known = [&](std::size_t i) {
        return same_map && i < kept.size() && kept[i].source == shown[i].channel;
    };
    // A peer's online flag and avatar come from the friends and the avatars; a voice room's
    // people show their avatars and which of them is me.
    const bool same_peers =
        now.relationships == shared_.relationships && now.avatars == shared_.avatars;
    const bool same_people = now.avatars == shared_.avatars && now.my_user_id == shared_.my_user_id;

    // A kept item's inputs stand unless its channel's entries changed.
    const bool told = mark_changed(state, layout);
    // While the layout stands as the last build left it, from the same map, each shown channel is
    // the kept item at its index. With the peers and the people the same too, the items to look at
    // are those whose entries changed and those with people in their voice room, now or before:
    // the others stand, unread.
    const bool standing = told && same_map && same_peers && same_people &&
                          now.layout == shared_.layout && run_.bytes && kept.size() == shown.size();
    if (standing) {
        stands_ = changed_;
        stands_.flip();
        for (const std::size_t i : with_room_) stands_[i] = false;
        for (const auto& [id, room] : state.voice_rooms) {
            if (const auto i = layout.shown_index(id)) stands_[*i] = false;
        }
    }
    std::vector<ChannelInputs>& inputs = inputs_;
    std::vector<const VoiceRoom*>& rooms = rooms_;
    inputs.resize(shown.size());
    rooms.assign(shown.size(), nullptr);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (standing && stands_[i]) continue;
        const bool same = known(i);
        const std::string& id = same ? kept[i].id : *shown[i].id;
        inputs[i] = same && told && !changed_[i] ? kept[i].inputs
                                                 : channel_inputs(state, id, *shown[i].channel);
        if (same ? kept[i].voice : shown[i].channel->kind == "voice") {
            const auto found = state.voice_rooms.find(id);
            if (found != state.voice_rooms.end()) rooms[i] = &found->second;
        }
    }

    EncodedRun encoded = update_run(
        run_, Records::Distinct, shown.size(),
        [&](std::size_t i) { return std::string_view(known(i) ? kept[i].id : *shown[i].id); },
        [](const Kept& item) { return std::string_view(item.id); },
        // The ids are the same.
        [&](std::size_t i, const Kept& item) {
            const ChannelRecord& channel = *shown[i].channel;
            if (!(same_map && item.source == &channel) && item.read->record != channel) {
                return false;
            }
            if (item.inputs != inputs[i]) return false;
            if (item.peer && !same_peers) return false;
            if (item.voice && (!same_people || !same_room(item.read->room, rooms[i]))) {
                return false;
            }
            return true;
        },
        [&](std::size_t i) {
            const ChannelRecord& channel = *shown[i].channel;
            return Kept{&channel,
                        inputs[i],
                        channel.kind == "voice",
                        channel.dm_peer_id.has_value(),
                        *shown[i].id,
                        std::make_unique<const Record>(
                            Record{channel, rooms[i] ? *rooms[i] : VoiceRoom{}})};
        },
        [&](std::size_t i, pelmaris::StateMirror& one) {
            build_channel_item(state, *shown[i].id, *shown[i].channel, inputs[i],
                               *one.add_channels());
        },
        arena, standing ? &stands_ : nullptr);
    // A reused item may have been matched by value to a record of another map: it now names the
    // record it stands for in this one, or a later build could take a stale address, reused by a
    // new record, for that record. (A standing item was read from its record.)
    if (!standing) {
        for (std::size_t i = 0; i < shown.size(); ++i) run_.items[i].source = shown[i].channel;
    }
    // Each item's kept room is the room now.
    with_room_.clear();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (rooms[i] && !rooms[i]->empty()) with_room_.push_back(i);
    }
    shared_ = std::move(now);
    return encoded;
}

bool ChannelRun::mark_changed(const AppState& state, const ChannelLayout& layout) {
    changed_.assign(layout.shown().size(), false);
    const auto mark = [&](std::string_view id) {
        if (const auto i = layout.shown_index(id)) changed_[*i] = true;
    };
    // A server's mute may change each of its channels.
    bool server_muted = false;
    const bool told = state.muted_ids.each_change_since(shared_.mutes,
                                                        [&](const std::string& id) {
                                                            if (layout.names_server(id))
                                                                server_muted = true;
                                                            mark(id);
                                                        }) &&
                      !server_muted && state.read_states.each_change_since(shared_.reads, mark) &&
                      state.message_cache.each_change_since(shared_.messages, mark);
    if (!told) return false;
    if (state.active_channel_id != shared_.active_channel_id) {
        mark(shared_.active_channel_id);
        mark(state.active_channel_id);
    }
    return true;
}

EncodedRun MessageRun::update(const AppState& state, const ServerLookups& lookups,
                              google::protobuf::Arena* arena) {
    const MessageWindow window = message_window(state);
    const std::size_t count = window.messages ? window.messages->size() - window.first : 0;
    const auto message = [&](std::size_t i) -> const Message& {
        return (*window.messages)[window.first + i];
    };
    Shared now{
        state.server_members.stamp(), state.server_roles.stamp(), state.avatar_hashes.stamp(),
        state.relationships.stamp(),  state.blocked_ids.stamp(),  state.channel_map.stamp(),
        state.author_names.stamp(),   state.my_user_id,           state.my_username,
        state.active_channel_id};
    // Any of these changed may change every item: none is kept, nor the run they were in.
    if (now != shared_) {
        run_.items.clear();
        run_.bytes.reset();
    }
    std::optional<MessageItemBuilder> builder;
    EncodedRun encoded = update_run(
        run_, Records::MayRepeat, count,
        [&](std::size_t i) { return std::string_view(message(i).id); },
        [](const Kept& item) { return std::string_view(item.id); },
        // The ids are the same.
        [&](std::size_t i, const Kept& item) {
            const Message& now_message = message(i);
            return item.grouped == window.grouped(window.first + i) &&
                   item.sender_id == now_message.sender_id && item.content == now_message.content;
        },
        [&](std::size_t i) {
            const Message& now_message = message(i);
            return Kept{now_message.id, now_message.content, now_message.sender_id,
                        window.grouped(window.first + i)};
        },
        [&](std::size_t i, pelmaris::StateMirror& one) {
            if (!builder) builder.emplace(state, lookups);
            builder->build(message(i), window.grouped(window.first + i), *one.add_messages());
        },
        arena);
    shared_ = std::move(now);
    return encoded;
}

EncodedRun ServerRun::update(const AppState& state, const ServerLookups& lookups,
                             ChannelLayout& layout, const ChannelLayout::Unread& unread,
                             google::protobuf::Arena* arena) {
    const auto& entries = state.my_servers;
    // Every item stands while the list and all its inputs are read from what they were read from
    // last time (a mute may be a server's: any mute counts).
    Sources now{entries.stamp(),       layout.stamp(),
                unread.servers_stamp,  state.muted_ids.stamp(),
                state.home_active,     state.selected_server_id,
                lookups.my_tier() < 2, lookups.my_rank() == std::string_view("owner")};
    if (run_.bytes && now == sources_) return {run_.bytes, run_.stamp};
    std::vector<ServerInputs> inputs;
    inputs.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        inputs.push_back(server_inputs(state, lookups, layout, unread, i));
    }
    // An unchanged list holds the very entries the items were built from, each at its index.
    const bool same_list = entries.stamp() == sources_.entries;
    EncodedRun encoded = update_run(
        run_, Records::MayRepeat, entries.size(),
        [&](std::size_t i) { return std::string_view(entries[i].id); },
        [](const Kept& kept) { return std::string_view(kept.entry.id); },
        [&](std::size_t i, const Kept& kept) {
            if (kept.inputs != inputs[i]) return false;
            return (same_list && &kept == &run_.items[i]) || kept.entry == entries[i];
        },
        [&](std::size_t i) {
            return Kept{entries[i], inputs[i]};
        },
        [&](std::size_t i, pelmaris::StateMirror& one) {
            build_server_item(entries[i], inputs[i], *one.add_servers());
        },
        arena);
    sources_ = std::move(now);
    return encoded;
}

}  // namespace pelmaris::shell
