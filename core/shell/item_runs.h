#pragma once
// The channel, message and server lists of a snapshot, encoded item by item and kept from one
// build to the next with what each item was built from. An item whose inputs are the same keeps
// its bytes; a list whose items and order are all the same keeps its buffer and stamp, so a page
// that holds it is handed only its marker. A message event then encodes the channel and the
// message it changed, not the hundreds of channels, messages and servers it left alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/host/state_packet.h"
#include "core/shell/app_state.h"
#include "core/shell/channel_layout.h"
#include "core/shell/view_model.h"
#include "proto/state_mirror.pb.h"

namespace pelmaris::shell {

// What a channel item shows beside its record, the DM peer and the voice room's people.
struct ChannelInputs {
    bool active = false;
    std::uint32_t message_count = 0;
    bool muted = false;
    bool unread = false;
    std::uint32_t unread_count = 0;
    bool operator==(const ChannelInputs&) const = default;
};
ChannelInputs channel_inputs(const AppState& state, const std::string& id,
                             const ChannelRecord& channel);
void build_channel_item(const AppState& state, const std::string& id, const ChannelRecord& channel,
                        const ChannelInputs& inputs, pelmaris::ChannelItem& item);

// What a server item shows beside the server's entry.
struct ServerInputs {
    bool active = false;
    std::uint32_t channel_count = 0;
    bool can_manage = false;  // only the active server says
    bool is_owner = false;    // only the active server says
    bool muted = false;
    bool unread = false;
    bool operator==(const ServerInputs&) const = default;
};
// For the entry at this index of my_servers.
ServerInputs server_inputs(const AppState& state, const ServerLookups& lookups,
                           ChannelLayout& layout, const ChannelLayout::Unread& unread,
                           std::size_t index);
void build_server_item(const ServerEntry& entry, const ServerInputs& inputs,
                       pelmaris::ServerItem& item);

// A list's encoded run as the last build left it: its records with their keys, the way they stand
// in the whole snapshot, and a stamp that changes whenever they do (see host::KeptRun).
struct EncodedRun {
    std::shared_ptr<const host::Bytes> bytes;  // never null
    std::uint64_t stamp = 0;
    std::shared_ptr<const host::RunOrigin> origin;  // when known
};

// The items of a list as the last build left them, with their run and the run's stamp; the spare
// is the buffer of the run before, written again once nothing else holds it.
template <class Kept>
struct KeptItems {
    std::vector<Kept> items;
    // Where each item's record stands in the run: offset and length.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::shared_ptr<host::Bytes> bytes;
    std::shared_ptr<host::Bytes> spare;
    std::uint64_t stamp = 0;
};

// The current view's channels, in the layout's order.
class ChannelRun {
  public:
    // The layout must be updated for this state, which must stay unchanged while it is read.
    EncodedRun update(const AppState& state, const ChannelLayout& layout,
                      google::protobuf::Arena* arena);

  private:
    // What an item was built from but is read only when its record may have changed.
    struct Record {
        ChannelRecord record;
        VoiceRoom room;  // a voice channel's people; empty otherwise
    };
    // What every build reads of an item, packed together: the hundreds of channels an event left
    // alone cost a walk over these and the lookups of their inputs.
    struct Kept {
        const ChannelRecord* source = nullptr;  // the map's record it was read from
        ChannelInputs inputs;
        bool voice = false;
        bool peer = false;  // a direct message with a peer
        std::string id;
        std::unique_ptr<const Record> read;
    };
    // What every item's peer and voice people were read from, and the tables and the active
    // channel the items' inputs were read from.
    struct Shared {
        std::uint64_t channel_map = 0;
        std::uint64_t relationships = 0;
        std::uint64_t avatars = 0;
        std::string my_user_id;
        std::uint64_t messages = 0;
        std::uint64_t reads = 0;
        std::uint64_t mutes = 0;
        std::string active_channel_id;
        std::uint64_t layout = 0;
    };

    // Marks in changed_ the shown channels whose inputs may have changed since the last build;
    // false when that cannot be told.
    bool mark_changed(const AppState& state, const ChannelLayout& layout);

    KeptItems<Kept> run_;
    Shared shared_;
    // By index in the layout's shown channels: whether the inputs changed since the last build,
    // and whether the item is known to stand as it was.
    std::vector<bool> changed_;
    std::vector<bool> stands_;
    // The indices of the items whose voice room has people, as the last build left them.
    std::vector<std::size_t> with_room_;
    // Working storage of a build, by index in the shown channels: the items' inputs and voice
    // rooms, filled for the items looked at.
    std::vector<ChannelInputs> inputs_;
    std::vector<const VoiceRoom*> rooms_;
};

// The active channel's message window, oldest first (see message_window).
class MessageRun {
  public:
    // The lookups must be built for this state, which must stay unchanged while it is read.
    EncodedRun update(const AppState& state, const ServerLookups& lookups,
                      google::protobuf::Arena* arena);

  private:
    // What an item shows of its message and of the one before it; the id is its key.
    struct Kept {
        std::string id;
        std::string content;
        std::string sender_id;
        bool grouped = false;
    };
    // What every item's author label, avatar, colour, block and permissions were read from.
    struct Shared {
        std::uint64_t members = 0;
        std::uint64_t roles = 0;
        std::uint64_t avatars = 0;
        std::uint64_t relationships = 0;
        std::uint64_t blocked = 0;
        std::uint64_t channel_map = 0;
        std::uint64_t author_names = 0;
        std::string my_user_id;
        std::string my_username;
        std::string active_channel_id;
        bool operator==(const Shared&) const = default;
    };

    KeptItems<Kept> run_;
    Shared shared_;
};

// My servers, in their order.
class ServerRun {
  public:
    EncodedRun update(const AppState& state, const ServerLookups& lookups, ChannelLayout& layout,
                      const ChannelLayout::Unread& unread, google::protobuf::Arena* arena);

  private:
    struct Kept {
        ServerEntry entry;
        ServerInputs inputs;
    };

    // Everything the items' inputs were read from, beside the lookups.
    struct Sources {
        std::uint64_t entries = 0;
        std::uint64_t layout = 0;
        std::uint64_t unread_servers = 0;
        std::uint64_t mutes = 0;
        bool home_active = false;
        std::string selected_server_id;
        bool can_manage = false;
        bool is_owner = false;
        bool operator==(const Sources&) const = default;
    };

    KeptItems<Kept> run_;
    Sources sources_;
};

}  // namespace pelmaris::shell
