#pragma once
// The parts of the view model that carry per-item permission flags (member rows, the active
// channel's message items, profile cards) and the people of a voice room. Built by the
// snapshot builder under the AppState read lock; each function appends to or fills a record of
// the StateMirror.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/shell/app_state.h"
#include "core/shell/view_model.h"
#include "proto/state_mirror.pb.h"

namespace pelmaris::shell {

// At most this many message items per snapshot, however long the cached history is.
inline constexpr std::size_t kMessageWindow = 200;

template <class T>
using RepeatedItems = google::protobuf::RepeatedPtrField<T>;

// The first ten bytes of a creation time (its date part) when the text is exactly ten bytes
// or longer with a character starting at byte ten; "" otherwise.
std::string date_part(std::string_view created_at);

// One member row as plain values borrowed from the state and the lookups, which must outlive it.
// The same row becomes a MemberItem or goes straight onto the wire; both give the same bytes.
struct MemberRow {
    std::string_view id;
    std::string_view username;
    std::string_view role_label;
    std::string initial;
    const std::string* avatar_hash = nullptr;  // the avatar is this hash's image URL; none if null
    std::string_view color;
    std::string_view group;
    bool is_guest = false;
    bool is_me = false;
    bool can_kick = false;
    bool can_ban = false;
    bool blocked = false;
    std::uint32_t wire_size = 0;  // the encoded size of the row's MemberItem
};

// The working storage of collect_member_rows. A large server's list is rebuilt on every push:
// storage kept from one build to the next spares the allocator and fresh pages. Nothing in it
// is read before a build writes it.
struct MemberRowScratch {
    struct Pending {
        const server::ServerMember* member;
        const server::ServerMember* first;
        ServerLookups::HeldRoles held;
        std::size_t group;  // member_order's role index and tier as one small number
    };
    struct Slot {
        std::uint64_t name_prefix;  // the name's first eight bytes, for a quick first comparison
        std::uint32_t index;        // into pending
    };
    std::vector<Pending> pending;
    std::vector<Slot> order;
    std::vector<std::uint32_t> place;
    FirstById<const std::string*> avatars;
    FirstById<bool> blocked;
};

// The member list of the current view: on the home view me and the peer of the active direct
// message; on a server every member, sorted by member_order. Replaces the list's content.
void collect_member_rows(const AppState& state, const ServerLookups& lookups,
                         std::vector<MemberRow>& rows, MemberRowScratch& scratch);

// The same list as MemberItems.
void build_member_rows(const AppState& state, const ServerLookups& lookups,
                       RepeatedItems<pelmaris::MemberItem>& rows);

// The rows as the snapshot's repeated members field: the encoded size, and the encoding written
// at out (exactly that many bytes; returns the end). The bytes are those libprotobuf writes for
// the same MemberItems.
std::size_t member_rows_wire_size(const std::vector<MemberRow>& rows);
char* write_member_rows(const std::vector<MemberRow>& rows, char* out);

// A member row of a direct message: no rank, colour, group or permissions.
void build_dm_member_row(const AppState& state, std::string_view user_id, std::string_view name,
                         bool is_me, pelmaris::MemberItem& row);

// The messages of the active channel the snapshot shows: the last kMessageWindow of its cache,
// [first, size()), oldest first. None when the channel has no cached messages.
struct MessageWindow {
    const std::vector<Message>* messages = nullptr;
    std::size_t first = 0;
    // Whether the item of message i continues the group of the one before it.
    bool grouped(std::size_t i) const;
};
MessageWindow message_window(const AppState& state);

// Builds the active channel's message items one by one. Borrows the state and the lookups, which
// must outlive it and stay unchanged.
class MessageItemBuilder {
  public:
    MessageItemBuilder(const AppState& state, const ServerLookups& lookups);
    MessageItemBuilder(const MessageItemBuilder&) = delete;
    MessageItemBuilder& operator=(const MessageItemBuilder&) = delete;

    void build(const Message& message, bool grouped, pelmaris::MessageItem& item);

  private:
    // Who wrote a message, for someone else's message: the member name, a name learned from
    // messages, the friend's name, the title of a direct message with them, else the bare id.
    std::string_view label(std::string_view user_id);
    // Built on first need: most labels are found before this step.
    const std::string* dm_title(std::string_view user_id);

    const AppState& state_;
    const ServerLookups& lookups_;
    bool server_channel_ = false;
    bool moderator_here_ = false;
    bool may_ban_ = false;
    std::optional<std::unordered_map<std::string_view, const std::string*>> dm_titles_;
};

// The window's message items, oldest first.
void build_message_items(const AppState& state, const ServerLookups& lookups,
                         RepeatedItems<pelmaris::MessageItem>& items);

// A profile card of a stored profile as seen by me in the selected server.
void build_profile_card(const AppState& state, const ServerLookups& lookups,
                        const server::UserProfile& profile, std::int64_t now_ms,
                        pelmaris::ProfileCard& card);

// The people of one voice room sorted by user name (byte order, stable); nothing for an
// unknown room.
void voice_participants(const AppState& state, std::string_view room_id,
                        RepeatedItems<pelmaris::VoiceParticipant>& participants);

}  // namespace pelmaris::shell
