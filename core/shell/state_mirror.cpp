#include "core/shell/state_mirror.h"

#include <google/protobuf/arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/base/clock.h"
#include "core/base/unicode.h"
#include "core/server/records_rules.h"
#include "core/shell/appliers.h"
#include "core/shell/channel_layout.h"
#include "core/shell/item_runs.h"
#include "core/shell/snapshot_buffer.h"
#include "core/shell/view_model.h"
#include "core/shell/view_rows.h"

namespace pelmaris::shell {

namespace {

constexpr std::uint32_t kDmUnreadCap = 100;

std::string_view relation_text(server::RelationshipKind kind) {
    switch (kind) {
        case server::RelationshipKind::Friend:
            return "friend";
        case server::RelationshipKind::Incoming:
            return "incoming";
        case server::RelationshipKind::Outgoing:
            return "outgoing";
    }
    return "friend";
}

std::string optional_image_url(const std::optional<std::string>& hash) {
    return hash ? server::image_url(*hash) : std::string();
}

void build_friends(const AppState& state, pelmaris::StateMirror& mirror) {
    struct Pending {
        UserRowKey key;
        const server::Relationship* relationship;
    };
    std::vector<Pending> pending;
    pending.reserve(state.relationships.size());
    for (const auto& [user_id, relationship] : state.relationships) {
        pending.push_back({user_row_key(user_id, relationship), &relationship});
    }
    // Indices are sorted, not the records with their lowered names. The user ids are the map's
    // distinct keys, so no two rows compare equal and the order is the stable one.
    std::vector<std::uint32_t> order(pending.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t l, std::uint32_t r) {
        return user_row_order(pending[l].key, pending[r].key);
    });
    auto& items = *mirror.mutable_friends();
    items.Reserve(static_cast<int>(pending.size()));
    for (const std::uint32_t index : order) {
        const Pending& entry = pending[index];
        const auto& relationship = *entry.relationship;
        auto& item = *items.Add();
        item.set_user_id(std::string(entry.key.user_id));
        item.set_display_name(relationship.username);
        item.set_handle(relationship.handle);
        if (relationship.avatar_hash) item.set_avatar(server::image_url(*relationship.avatar_hash));
        item.set_initial(server::initial_of(relationship.username));
        item.set_online(relationship.online);
        item.set_relation(std::string(relation_text(relationship.kind)));
    }
}

// Friends in voice rooms of my servers, larger rooms first.
void build_active_now(const AppState& state, pelmaris::StateMirror& mirror) {
    std::unordered_map<std::string_view, const std::string*> server_names;
    for (const auto& entry : state.my_servers) server_names.emplace(entry.id, &entry.name);

    struct Pending {
        std::uint32_t room_size;
        std::string lowered_name;
        std::string_view user_id;
        const server::Relationship* relationship;
        const std::string* channel_id;
        const ChannelRecord* channel;
        const std::string* server_name;
    };
    std::vector<Pending> pending;
    for (const auto& [room_id, room] : state.voice_rooms) {
        if (room.empty()) continue;
        const auto channel = state.channel_map.find(room_id);
        if (channel == state.channel_map.end() || !channel->second.server_id) continue;
        const auto server_name = server_names.find(*channel->second.server_id);
        if (server_name == server_names.end()) continue;
        for (const auto& [user_id, member] : room) {
            const auto friend_entry = state.relationships.find(user_id);
            if (friend_entry == state.relationships.end() ||
                friend_entry->second.kind != server::RelationshipKind::Friend ||
                state.blocked_ids.contains(user_id)) {
                continue;
            }
            pending.push_back(
                {count32(room.size()), base::to_lower_root(friend_entry->second.username), user_id,
                 &friend_entry->second, &room_id, &channel->second, server_name->second});
        }
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& l, const Pending& r) {
        if (l.room_size != r.room_size) return l.room_size > r.room_size;
        return std::tuple(std::string_view(l.lowered_name), l.user_id) <
               std::tuple(std::string_view(r.lowered_name), r.user_id);
    });

    auto& items = *mirror.mutable_active_now();
    items.Reserve(static_cast<int>(pending.size()));
    for (const auto& entry : pending) {
        const auto& name = entry.relationship->username;
        auto& item = *items.Add();
        item.set_user_id(std::string(entry.user_id));
        item.set_display_name(name);
        item.set_avatar(optional_image_url(entry.relationship->avatar_hash));
        // Unlike elsewhere, an empty name has an empty initial here.
        if (!name.empty()) item.set_initial(server::initial_of(name));
        item.set_channel_id(*entry.channel_id);
        item.set_channel_name(entry.channel->name);
        item.set_server_name(*entry.server_name);
        item.set_room_size(entry.room_size);
    }
}

// What a snapshot build keeps for the next one: the arena's first block, grown to the largest
// snapshot seen, the server's lookup tables and the member rows with their working storage,
// overwritten in place. A push then neither asks the allocator for megabytes nor touches fresh
// pages (each costs a fault, dear on a virtual machine).
struct SnapshotScratch {
    std::unique_ptr<char[]> block;
    std::size_t block_size = 0;
    ServerLookupTables lookups;
    ChannelLayout channels;
    // The channel, message and server lists, kept item by item.
    ChannelRun channel_run;
    MessageRun message_run;
    ServerRun server_run;
    std::vector<MemberRow> rows;
    MemberRowScratch members;
    // The encoded member and friend lists of the build before, with the stamps of what they were
    // derived from (0: none kept). An event that changed none of it (a message, a read mark) then
    // neither sorts nor encodes thousands of rows again.
    struct MemberSources {
        std::uint64_t members = 0;
        std::uint64_t roles = 0;
        std::uint64_t avatars = 0;
        std::uint64_t blocked = 0;
        std::string my_user_id;
        bool operator==(const MemberSources&) const = default;
    };
    MemberSources member_sources;
    std::shared_ptr<Bytes> member_run;
    std::uint64_t friend_source = 0;
    std::shared_ptr<Bytes> friend_run;
    // The buffers of the runs before, still held by a page or a packet when a list changed.
    std::shared_ptr<Bytes> spare_member_run;
    std::shared_ptr<Bytes> spare_friend_run;
    // A new stamp each time a run is encoded anew: two snapshots that carry a run with the same
    // stamp carry the same bytes (see host::KeptRun).
    std::uint64_t member_run_stamp = 0;
    std::uint64_t friend_run_stamp = 0;
};

// The process keeps one scratch, not one per thread: snapshots are built on whichever thread
// hands the page its packet, and a scratch per thread left a few megabytes on every thread that
// ever built one. A build that finds it taken gets a fresh one, freed when the build ends.
class ScratchLease {
  public:
    ScratchLease() : held_(mutex(), std::try_to_lock) {
        if (!held_.owns_lock()) own_.emplace();
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    SnapshotScratch& scratch() { return own_ ? *own_ : kept(); }

  private:
    static std::mutex& mutex() {
        static std::mutex kept_mutex;
        return kept_mutex;
    }
    static SnapshotScratch& kept() {
        static SnapshotScratch kept_scratch;
        return kept_scratch;
    }

    std::unique_lock<std::mutex> held_;
    std::optional<SnapshotScratch> own_;
};

// Where the channel, message, server, member and friend lists go: into the mirror, or apart
// (encoded on their own and spliced into the snapshot's bytes).
enum class Lists { InMirror, Apart };

// Fills the whole snapshot, except the channel, message, server, member and friend lists when they
// go apart. Returns the unread channels, which the server list shows (the layout's, valid while
// it is).
const ChannelLayout::Unread& fill_fields(const AppState& state, const ServerLookups& lookups,
                                         ChannelLayout& layout, std::int64_t now_ms,
                                         pelmaris::StateMirror& mirror, Lists lists) {
    mirror.set_active_channel_id(state.active_channel_id);
    mirror.set_is_connected(state.gateway_connected);
    mirror.set_user_count(state.gateway_connected ? 1 : 0);
    if (state.current_voice_room) mirror.set_active_voice_room_id(*state.current_voice_room);
    mirror.set_username(state.my_username);
    mirror.set_server_count(count32(state.my_servers.size()));
    mirror.set_channel_count(count32(state.channel_map.size()));
    std::size_t held = 0;
    for (const auto& [id, messages] : state.message_cache) held += messages.size();
    mirror.set_message_count(count32(held));
    mirror.set_last_seq(state.last_seq);
    mirror.set_persisted_messages(state.persisted_messages);

    layout.update(state, lookups);
    const ChannelLayout::Unread& unread = layout.unread(state);
    if (lists == Lists::InMirror) {
        auto& channels = *mirror.mutable_channels();
        channels.Reserve(static_cast<int>(layout.shown().size()));
        for (const auto& entry : layout.shown()) {
            build_channel_item(state, *entry.id, *entry.channel,
                               channel_inputs(state, *entry.id, *entry.channel), *channels.Add());
        }
    }
    if (lists == Lists::InMirror) build_message_items(state, lookups, *mirror.mutable_messages());
    mirror.set_active_channel_total(count32(cached_count(state, state.active_channel_id)));

    if (lists == Lists::InMirror) {
        auto& servers = *mirror.mutable_servers();
        servers.Reserve(static_cast<int>(state.my_servers.size()));
        for (std::size_t i = 0; i < state.my_servers.size(); ++i) {
            build_server_item(state.my_servers[i], server_inputs(state, lookups, layout, unread, i),
                              *servers.Add());
        }
        build_member_rows(state, lookups, *mirror.mutable_members());
    }

    mirror.set_is_authenticated(state.authenticated);
    mirror.set_has_saved_session(state.has_saved_session);
    if (state.current_voice_room) {
        voice_participants(state, *state.current_voice_room, *mirror.mutable_voice_participants());
    }
    if (state.open_profile) {
        build_profile_card(state, lookups, *state.open_profile, now_ms,
                           *mirror.mutable_profile_card());
    }
    if (state.my_profile) {
        build_profile_card(state, lookups, *state.my_profile, now_ms, *mirror.mutable_my_profile());
    }

    auto& notices = *mirror.mutable_notices();
    notices.Reserve(static_cast<int>(state.unread_notices.size()));
    for (const auto& notice : state.unread_notices) {
        auto& item = *notices.Add();
        item.set_id(notice.id);
        item.set_kind(notice.kind);
        item.set_body(notice.body);
        item.set_created(date_part(notice.created_at));
    }

    mirror.set_auto_login(state.auto_login.empty() && state.store_set_aside ? "set_aside"
                                                                            : state.auto_login);
    mirror.set_token_keys_problem(state.token_keys_problem);
    mirror.set_home_active(state.home_active);
    if (lists == Lists::InMirror) build_friends(state, mirror);
    mirror.set_friends_open(state.friends_open);
    mirror.set_my_timeout_until_ms(lookups.member_timeout_until(state.my_user_id, now_ms));

    if (!state.home_active) {
        auto& roles = *mirror.mutable_roles();
        roles.Reserve(static_cast<int>(state.server_roles.size()));
        for (const auto& role : state.server_roles) {
            auto& item = *roles.Add();
            item.set_id(role.id);
            item.set_name(role.name);
            item.set_color(role_color_hex(role.color));
        }
        auto& categories = *mirror.mutable_categories();
        categories.Reserve(static_cast<int>(state.server_categories.size()));
        for (const auto& category : state.server_categories) {
            auto& item = *categories.Add();
            item.set_id(category.id);
            item.set_name(category.name);
        }
    }

    mirror.set_dm_unread(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(unread.dm_total, kDmUnreadCap)));
    if (state.last_warning) {
        mirror.set_warning(state.last_warning->code);
        mirror.set_warning_at_ms(state.last_warning->received_at_ms);
    }
    mirror.set_login_unsaved(state.login_unsaved);
    if (state.home_active) build_active_now(state, mirror);
    return unread;
}

// Where a field goes in an encoded snapshot that lacks it: the offset of the first field numbered
// above it, or the end. The bytes are libprotobuf's own, which writes fields in number order and
// only varint and length-delimited ones here.
std::size_t field_offset(std::string_view wire, std::uint64_t field) {
    std::size_t pos = 0;
    const auto varint = [&]() {
        std::uint64_t value = 0;
        for (int shift = 0; pos < wire.size() && shift < 64; shift += 7) {
            const auto byte = static_cast<unsigned char>(wire[pos++]);
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        return value;
    };
    while (pos < wire.size()) {
        const std::size_t start = pos;
        const std::uint64_t key = varint();
        if ((key >> 3) > field) return start;
        switch (key & 7) {
            case 0:
                varint();
                break;
            case 2:
                pos = std::min(wire.size(), pos + static_cast<std::size_t>(varint()));
                break;
            default:
                throw std::logic_error("snapshot field of an unexpected wire type");
        }
    }
    return wire.size();
}

// The buffer a kept list is encoded anew into. Packets and page states share a run's buffer, so
// one that anything else still holds is never written again: the run's own buffer when nothing
// holds it any longer, else the spare when nothing does (the two alternate while a page holds
// the run before), else a new one.
Bytes& buffer_to_rewrite(std::shared_ptr<Bytes>& run, std::shared_ptr<Bytes>& spare) {
    if (!run || run.use_count() > 1) {
        if (spare && spare.use_count() == 1) {
            std::swap(run, spare);
        } else {
            spare = std::move(run);
            run = std::make_shared<Bytes>();
        }
    }
    // The last holder on another thread let go of it before the count fell to one: what it did
    // with the bytes comes before what is written now.
    std::atomic_thread_fence(std::memory_order_acquire);
    return *run;
}

// The member list's encoded run: the one kept when nothing it derives from changed, else built
// anew and kept. The home view's two rows depend on more (the active direct message, friends,
// my name) and are built every time.
std::shared_ptr<const Bytes> member_run(const AppState& state, const ServerLookups& lookups,
                                        SnapshotScratch& scratch) {
    using Sources = SnapshotScratch::MemberSources;
    Sources sources;
    if (!state.home_active) {
        sources = Sources{state.server_members.stamp(), state.server_roles.stamp(),
                          state.avatar_hashes.stamp(), state.blocked_ids.stamp(), state.my_user_id};
        if (scratch.member_run && sources == scratch.member_sources) return scratch.member_run;
    }
    collect_member_rows(state, lookups, scratch.rows, scratch.members);
    Bytes& run = buffer_to_rewrite(scratch.member_run, scratch.spare_member_run);
    run.resize(member_rows_wire_size(scratch.rows));
    write_member_rows(scratch.rows, run.data());
    // The rows borrow from the state; they stay, unread, until the next build overwrites them.
    scratch.member_sources = std::move(sources);
    scratch.member_run_stamp = base::next_change_stamp();
    return scratch.member_run;
}

// The friend list's encoded run, kept while the friends do not change.
std::shared_ptr<const Bytes> friend_run(const AppState& state, SnapshotScratch& scratch) {
    if (scratch.friend_run && state.relationships.stamp() == scratch.friend_source) {
        return scratch.friend_run;
    }
    pelmaris::StateMirror friends_only;
    build_friends(state, friends_only);
    // A mirror holding only the friends encodes as exactly their run in the whole snapshot.
    Bytes& run = buffer_to_rewrite(scratch.friend_run, scratch.spare_friend_run);
    run.resize(friends_only.ByteSizeLong());
    friends_only.SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(run.data()));
    scratch.friend_source = state.relationships.stamp();
    scratch.friend_run_stamp = base::next_change_stamp();
    return scratch.friend_run;
}

// Whether a build writes the kept lists into its buffer or leaves them out, for whoever needs the
// bytes whole to put back (host::whole_packet).
enum class KeptLists { Spliced, LeftOut };

// Builds the snapshot and writes its encoding into the buffer that reserve(size, left_out)
// returns, which must hold exactly size - left_out bytes. The channel, message, server, member and
// friend lists, the bulk of a large account, skip the message objects: they are encoded on their
// own (or kept from the build before) and go at their places in field order, so the whole bytes are
// those of the whole mirror serialised by libprotobuf. Spliced, they are copied in (left_out 0) and
// none is returned; left out, the buffer holds the rest and the lists are returned, with offsets
// into it.
template <class Reserve>
std::vector<host::KeptRun> write_snapshot(const AppState& state, std::int64_t now_ms,
                                          KeptLists placement, Reserve&& reserve) {
    // A build that finds the kept storage in use (two builds at once, which the channels' order
    // makes rare) works with storage of its own.
    ScratchLease lease;
    SnapshotScratch& scratch = lease.scratch();

    // One arena holds the whole build, so thousands of small records are freed at once.
    google::protobuf::ArenaOptions options;
    options.initial_block = scratch.block.get();
    options.initial_block_size = scratch.block_size;
    options.start_block_size = 64 * 1024;
    options.max_block_size = 1024 * 1024;
    std::size_t used = 0;
    std::vector<host::KeptRun> lists;
    {
        google::protobuf::Arena arena(options);
        auto* mirror = google::protobuf::Arena::CreateMessage<pelmaris::StateMirror>(&arena);
        const ServerLookups lookups(state, scratch.lookups);
        const ChannelLayout::Unread& unread =
            fill_fields(state, lookups, scratch.channels, now_ms, *mirror, Lists::Apart);
        const EncodedRun channels = scratch.channel_run.update(state, scratch.channels, &arena);
        const EncodedRun messages = scratch.message_run.update(state, lookups, &arena);
        const EncodedRun servers =
            scratch.server_run.update(state, lookups, scratch.channels, unread, &arena);
        std::shared_ptr<const Bytes> members = member_run(state, lookups, scratch);
        std::shared_ptr<const Bytes> friends = friend_run(state, scratch);
        // In field order, each with its offset in the rest once known.
        host::KeptRun runs[] = {
            {pelmaris::StateMirror::kChannelsFieldNumber, 0, channels.stamp, channels.bytes,
             channels.origin},
            {pelmaris::StateMirror::kMessagesFieldNumber, 0, messages.stamp, messages.bytes},
            {pelmaris::StateMirror::kServersFieldNumber, 0, servers.stamp, servers.bytes},
            {pelmaris::StateMirror::kMembersFieldNumber, 0, scratch.member_run_stamp,
             std::move(members)},
            {pelmaris::StateMirror::kFriendsFieldNumber, 0, scratch.friend_run_stamp,
             std::move(friends)},
        };
        const std::size_t rest = mirror->ByteSizeLong();
        std::size_t apart = 0;
        for (const host::KeptRun& run : runs) apart += run.bytes->size();
        char* out = reserve(rest + apart, placement == KeptLists::LeftOut ? apart : 0);
        mirror->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(out));
        const std::string_view wire(out, rest);
        for (host::KeptRun& run : runs) run.at = field_offset(wire, run.field);
        if (placement == KeptLists::Spliced) {
            // Open the gaps at the lists' places, the last one first, and copy the lists in: the
            // rest after a list moves up by that list and every one before it.
            std::size_t end = rest;
            std::size_t shift = apart;
            for (std::size_t k = std::size(runs); k-- > 0;) {
                const host::KeptRun& run = runs[k];
                std::memmove(out + run.at + shift, out + run.at, end - run.at);
                shift -= run.bytes->size();
                std::memcpy(out + run.at + shift, run.bytes->data(), run.bytes->size());
                end = run.at;
            }
        } else {
            // An empty list is no field at all: nothing to put back.
            for (host::KeptRun& run : runs) {
                if (!run.bytes->empty()) lists.push_back(std::move(run));
            }
        }
        used = arena.SpaceAllocated();
    }
    if (used > scratch.block_size) {
        scratch.block_size = used + used / 4;
        scratch.block = std::make_unique<char[]>(scratch.block_size);
    }
    return lists;
}

}  // namespace

void fill_state_mirror(const AppState& state, std::int64_t now_ms, pelmaris::StateMirror& mirror) {
    const ServerLookups lookups(state);
    ChannelLayout layout;
    fill_fields(state, lookups, layout, now_ms, mirror, Lists::InMirror);
}

pelmaris::StateMirror build_state_mirror(const AppState& state) {
    pelmaris::StateMirror mirror;
    fill_state_mirror(state, base::now_ms(), mirror);
    return mirror;
}

std::string encode_state_mirror(const AppState& state, std::int64_t now_ms) {
    std::string bytes;
    write_snapshot(state, now_ms, KeptLists::Spliced, [&](std::size_t size, std::size_t) {
        bytes.resize(size);
        return bytes.data();
    });
    return bytes;
}

std::string encode_state_mirror(const AppState& state) {
    return encode_state_mirror(state, base::now_ms());
}

base::Result<std::string, base::LockPoisoned> encode_state_snapshot(const SharedAppState& state) {
    const std::int64_t now = base::now_ms();
    return state.read([&](const AppState& s) { return encode_state_mirror(s, now); });
}

namespace {

base::Result<host::StatePacket, base::LockPoisoned> encode_packet(const SharedAppState& state,
                                                                  KeptLists placement) {
    const std::int64_t now = base::now_ms();
    return state.read([&](const AppState& s) {
        PacketFrame frame;
        auto lists = write_snapshot(s, now, placement, [&](std::size_t size, std::size_t left_out) {
            frame =
                frame_core_packet(PacketType::STATE_MIRROR, size, take_snapshot_buffer(), left_out);
            return frame.bytes.data() + frame.payload_offset;
        });
        for (host::KeptRun& run : lists) run.at += frame.payload_offset;
        return host::StatePacket(std::move(frame.bytes), std::move(lists));
    });
}

}  // namespace

base::Result<host::StatePacket, base::LockPoisoned> encode_state_packet(
    const SharedAppState& state) {
    return encode_packet(state, KeptLists::LeftOut);
}

base::Result<Bytes, base::LockPoisoned> encode_state_snapshot_packet(const SharedAppState& state) {
    auto packet = encode_packet(state, KeptLists::Spliced);
    if (!packet) return base::err(packet.error());
    return std::move(packet).value().bytes;
}

}  // namespace pelmaris::shell
