#include "core/shell/view_rows.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/server/message_retention.h"
#include "core/server/records_rules.h"
#include "core/shell/wire_format.h"

namespace pelmaris::shell {

static_assert(server::kKeptMessagesPerChannel >= kMessageWindow,
              "the window shows only messages the core keeps");

namespace {

// The avatar of a user who has no entry in avatar_hashes may still come from a friendship.
std::string avatar_or_friend_avatar(const AppState& state, std::string_view user_id) {
    std::string url = avatar_url(state, user_id);
    if (!url.empty()) return url;
    const auto friend_entry = state.relationships.find(user_id);
    if (friend_entry != state.relationships.end() && friend_entry->second.avatar_hash) {
        return server::image_url(*friend_entry->second.avatar_hash);
    }
    return {};
}

// --- The wire form of member rows ------------------------------------------------------------

// Every field number here is below 16, so each key is one byte.
constexpr std::uint8_t key_of(int field, WireType type) {
    return static_cast<std::uint8_t>(field << 3 | static_cast<int>(type));
}

char* put_varint(std::size_t value, char* out) {
    while (value >= 0x80) {
        *out++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *out++ = static_cast<char>(value);
    return out;
}

std::size_t text_size(std::size_t length) {
    return length == 0 ? 0 : 1 + varint_length(length) + length;
}

std::size_t avatar_length(const MemberRow& row) {
    return row.avatar_hash ? server::kImageUrlBase.size() + row.avatar_hash->size() : 0;
}

// The encoded size of one MemberItem, without its key and length.
std::size_t row_size(const MemberRow& row) {
    return text_size(row.id.size()) + text_size(row.username.size()) +
           text_size(row.role_label.size()) + text_size(row.initial.size()) +
           text_size(avatar_length(row)) + text_size(row.color.size()) +
           text_size(row.group.size()) +
           2 * (std::size_t{row.is_guest} + row.is_me + row.can_kick + row.can_ban + row.blocked);
}

char* put_text(int field, std::string_view text, char* out) {
    if (text.empty()) return out;
    *out++ = static_cast<char>(key_of(field, WireType::LengthDelimited));
    out = put_varint(text.size(), out);
    return std::copy(text.begin(), text.end(), out);
}

char* put_bool(int field, bool value, char* out) {
    if (!value) return out;
    *out++ = static_cast<char>(key_of(field, WireType::Varint));
    *out++ = 1;
    return out;
}

// Fields in number order, defaults left out: what libprotobuf writes.
char* put_row(const MemberRow& row, char* out) {
    using Item = pelmaris::MemberItem;
    out = put_text(Item::kIdFieldNumber, row.id, out);
    out = put_text(Item::kUsernameFieldNumber, row.username, out);
    out = put_text(Item::kRoleLabelFieldNumber, row.role_label, out);
    out = put_bool(Item::kIsGuestFieldNumber, row.is_guest, out);
    out = put_text(Item::kInitialFieldNumber, row.initial, out);
    out = put_bool(Item::kIsMeFieldNumber, row.is_me, out);
    if (const std::size_t length = avatar_length(row); length != 0) {
        *out++ = static_cast<char>(key_of(Item::kAvatarFieldNumber, WireType::LengthDelimited));
        out = put_varint(length, out);
        out = std::copy(server::kImageUrlBase.begin(), server::kImageUrlBase.end(), out);
        out = std::copy(row.avatar_hash->begin(), row.avatar_hash->end(), out);
    }
    out = put_text(Item::kColorFieldNumber, row.color, out);
    out = put_text(Item::kGroupFieldNumber, row.group, out);
    out = put_bool(Item::kCanKickFieldNumber, row.can_kick, out);
    out = put_bool(Item::kCanBanFieldNumber, row.can_ban, out);
    out = put_bool(Item::kBlockedFieldNumber, row.blocked, out);
    return out;
}

static_assert(pelmaris::MemberItem::kBlockedFieldNumber < 16);
static_assert(pelmaris::StateMirror::kMembersFieldNumber < 16);
constexpr std::uint8_t kMembersKey =
    key_of(pelmaris::StateMirror::kMembersFieldNumber, WireType::LengthDelimited);

// --- Member rows ------------------------------------------------------------------------------

const std::string* avatar_hash_of(const AppState& state, std::string_view user_id) {
    const auto found = state.avatar_hashes.find(user_id);
    return found == state.avatar_hashes.end() ? nullptr : &found->second;
}

// Avatar hashes and blocks for a whole member list: the state's node-based tables copied once into
// flat ones, which answer the thousands of lookups of a large server with less memory traffic.
// Avatars known for many more users than there are rows are looked up where they are. The
// tables live in the caller's scratch, so a push does not allocate and fault in fresh pages.
class UserFacts {
  public:
    UserFacts(const AppState& state, std::size_t rows, MemberRowScratch& scratch)
        : state_(state),
          flat_avatars_(state.avatar_hashes.size() <= 2 * rows),
          avatars_(scratch.avatars),
          blocked_(scratch.blocked) {
        if (flat_avatars_) {
            avatars_.reserve(state.avatar_hashes.size());
            for (const auto& [id, hash] : state.avatar_hashes) avatars_.insert(id, &hash);
        }
        blocked_.reserve(state.blocked_ids.size());
        for (const auto& id : state.blocked_ids) blocked_.insert(id, true);
    }
    UserFacts(const UserFacts&) = delete;
    UserFacts& operator=(const UserFacts&) = delete;

    const std::string* avatar_hash(std::string_view id) const {
        if (!flat_avatars_) return avatar_hash_of(state_, id);
        const auto* found = avatars_.find(id);
        return found ? *found : nullptr;
    }
    bool blocked(std::string_view id) const {
        return !state_.blocked_ids.empty() && blocked_.find(id);
    }

  private:
    const AppState& state_;
    bool flat_avatars_;
    FirstById<const std::string*>& avatars_;
    FirstById<bool>& blocked_;
};

// first_entry: the first server_members entry with the member's id, which decides permissions.
void fill_server_member_row(const AppState& state, const ServerLookups& lookups,
                            const UserFacts& users, const server::ServerMember& member,
                            const server::ServerMember& first_entry,
                            const ServerLookups::HeldRoles& held, MemberRow& row) {
    row.id = member.id;
    row.username = member.username;
    row.role_label = role_label(member.role);
    row.is_guest = member.is_guest;
    row.initial = server::initial_of(member.username);
    row.is_me = member.id == state.my_user_id;
    row.avatar_hash = users.avatar_hash(member.id);
    // Every field is written: the row may be a reused one.
    row.color = held.color ? std::string_view(*held.color) : std::string_view();
    row.group = held.top ? std::string_view(held.top->name) : std::string_view();
    const bool can_act = lookups.can_act_on(first_entry);
    row.can_kick = can_act;
    row.can_ban = can_act && lookups.my_tier() < 2;
    row.blocked = users.blocked(member.id);
}

// A member row of a direct message: no rank, colour, group or permissions.
MemberRow dm_member_row(const AppState& state, std::string_view user_id, std::string_view name,
                        bool is_me) {
    MemberRow row;
    row.id = user_id;
    row.username = name;
    row.initial = server::initial_of(name);
    row.avatar_hash = avatar_hash_of(state, user_id);
    row.is_me = is_me;
    row.wire_size = row_size(row);
    return row;
}

void set_text(std::string_view text, std::string* (pelmaris::MemberItem::*field)(),
              pelmaris::MemberItem& item) {
    // Empty texts are left unset: they are not written anyway, and each set text costs an
    // arena string.
    if (!text.empty()) (item.*field)()->assign(text.data(), text.size());
}

void to_member_item(const MemberRow& row, pelmaris::MemberItem& item) {
    set_text(row.id, &pelmaris::MemberItem::mutable_id, item);
    set_text(row.username, &pelmaris::MemberItem::mutable_username, item);
    set_text(row.role_label, &pelmaris::MemberItem::mutable_role_label, item);
    item.set_is_guest(row.is_guest);
    set_text(row.initial, &pelmaris::MemberItem::mutable_initial, item);
    item.set_is_me(row.is_me);
    if (row.avatar_hash) {
        // Built in place: one buffer of the URL's size, no temporary.
        std::string& avatar = *item.mutable_avatar();
        avatar.reserve(server::kImageUrlBase.size() + row.avatar_hash->size());
        avatar.append(server::kImageUrlBase);
        avatar.append(*row.avatar_hash);
    }
    set_text(row.color, &pelmaris::MemberItem::mutable_color, item);
    set_text(row.group, &pelmaris::MemberItem::mutable_group, item);
    item.set_can_kick(row.can_kick);
    item.set_can_ban(row.can_ban);
    item.set_blocked(row.blocked);
}

// The first eight bytes of a text as a big-endian number, zero-padded: when two of these differ
// they order the texts as byte order does; when they are equal the texts must be compared.
std::uint64_t name_prefix(std::string_view text) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    return prefix;
}

void collect_dm_rows(const AppState& state, std::vector<MemberRow>& rows) {
    const auto channel = state.channel_map.find(state.active_channel_id);
    if (channel == state.channel_map.end() || channel->second.kind != "dm") return;
    rows.push_back(dm_member_row(state, state.my_user_id, state.my_username, true));

    const auto& peer_id = channel->second.dm_peer_id;
    if (!peer_id) return;
    const auto friend_entry = state.relationships.find(*peer_id);
    const bool is_friend = friend_entry != state.relationships.end();
    const std::string& name = is_friend ? friend_entry->second.username : channel->second.name;
    MemberRow& peer = rows.emplace_back(dm_member_row(state, *peer_id, name, false));
    if (is_friend && friend_entry->second.avatar_hash) {
        peer.avatar_hash = &*friend_entry->second.avatar_hash;
        peer.wire_size = row_size(peer);
    }
}

}  // namespace

std::string date_part(std::string_view created_at) {
    constexpr std::size_t kDateLength = 10;
    if (created_at.size() < kDateLength) return {};
    if (created_at.size() > kDateLength &&
        (static_cast<unsigned char>(created_at[kDateLength]) & 0xC0) == 0x80) {
        // Byte ten continues a character: cutting there would split it.
        return {};
    }
    return std::string(created_at.substr(0, kDateLength));
}

void build_dm_member_row(const AppState& state, std::string_view user_id, std::string_view name,
                         bool is_me, pelmaris::MemberItem& row) {
    to_member_item(dm_member_row(state, user_id, name, is_me), row);
}

void collect_member_rows(const AppState& state, const ServerLookups& lookups,
                         std::vector<MemberRow>& rows, MemberRowScratch& scratch) {
    if (state.home_active) {
        rows.clear();
        collect_dm_rows(state, rows);
        return;
    }

    using Pending = MemberRowScratch::Pending;
    using Slot = MemberRowScratch::Slot;
    const std::size_t count = state.server_members.size();
    // Members without a top role follow every role's group; the tier (0-3) is the low two bits.
    const std::size_t groups = (state.server_roles.size() + 1) * 4;
    std::vector<Pending>& pending = scratch.pending;
    std::vector<Slot>& order = scratch.order;
    pending.clear();
    pending.reserve(count);
    std::vector<std::uint32_t> group_starts(groups + 1, 0);
    const bool repeated = lookups.has_repeated_members();
    for (const auto& member : state.server_members) {
        const ServerLookups::HeldRoles held = lookups.held_roles(member.role_ids);
        // The order looks the row's id up again: with a repeated id the first entry decides.
        const server::ServerMember* first = repeated ? lookups.member(member.id) : &member;
        const ServerLookups::HeldRoles order_held =
            first == &member ? held : lookups.held_roles(first->role_ids);
        const std::size_t role_index =
            order_held.top ? order_held.top_index : state.server_roles.size();
        const std::size_t group =
            role_index * 4 + static_cast<std::size_t>(server::role_tier(first->role) & 3);
        ++group_starts[group + 1];
        pending.push_back({&member, first, held, group});
    }
    // member_order, with equal keys kept in list order: the rows are dealt into their groups in
    // list order, then each group is sorted by name, equal names by list position.
    for (std::size_t g = 0; g < groups; ++g) group_starts[g + 1] += group_starts[g];
    order.resize(count);
    {
        std::vector<std::uint32_t> next(group_starts.begin(), group_starts.end() - 1);
        for (std::uint32_t i = 0; i < count; ++i) {
            order[next[pending[i].group]++] = {name_prefix(pending[i].member->username), i};
        }
    }
    const auto by_name = [&](const Slot& l, const Slot& r) {
        if (l.name_prefix != r.name_prefix) return l.name_prefix < r.name_prefix;
        const std::string& left = pending[l.index].member->username;
        if (const int names = left.compare(pending[r.index].member->username); names != 0) {
            return names < 0;
        }
        return l.index < r.index;
    };
    for (std::size_t g = 0; g < groups; ++g) {
        if (group_starts[g + 1] - group_starts[g] > 1) {
            std::sort(order.begin() + group_starts[g], order.begin() + group_starts[g + 1],
                      by_name);
        }
    }

    // The rows are filled in list order, each written at its sorted place: the members are read
    // front to back instead of in the scattered sorted order.
    std::vector<std::uint32_t>& place = scratch.place;
    place.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) place[order[i].index] = i;
    const UserFacts users(state, count, scratch);
    // Rows already in the list are overwritten whole rather than built anew.
    rows.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Pending& entry = pending[i];
        MemberRow& row = rows[place[i]];
        fill_server_member_row(state, lookups, users, *entry.member, *entry.first, entry.held, row);
        row.wire_size = row_size(row);
    }
}

void build_member_rows(const AppState& state, const ServerLookups& lookups,
                       RepeatedItems<pelmaris::MemberItem>& rows) {
    std::vector<MemberRow> collected;
    MemberRowScratch scratch;
    collect_member_rows(state, lookups, collected, scratch);
    rows.Reserve(rows.size() + static_cast<int>(collected.size()));
    for (const auto& row : collected) to_member_item(row, *rows.Add());
}

std::size_t member_rows_wire_size(const std::vector<MemberRow>& rows) {
    std::size_t total = 0;
    for (const auto& row : rows) total += 1 + varint_length(row.wire_size) + row.wire_size;
    return total;
}

char* write_member_rows(const std::vector<MemberRow>& rows, char* out) {
    for (const auto& row : rows) {
        *out++ = static_cast<char>(kMembersKey);
        out = put_varint(row.wire_size, out);
        out = put_row(row, out);
    }
    return out;
}

MessageWindow message_window(const AppState& state) {
    const auto cached = state.message_cache.find(state.active_channel_id);
    if (cached == state.message_cache.end()) return {};
    const auto& messages = cached->second;
    return {&messages, messages.size() > kMessageWindow ? messages.size() - kMessageWindow : 0};
}

MessageItemBuilder::MessageItemBuilder(const AppState& state, const ServerLookups& lookups)
    : state_(state), lookups_(lookups) {
    const auto channel = state.channel_map.find(state.active_channel_id);
    server_channel_ = channel != state.channel_map.end() && channel->second.server_id.has_value();
    moderator_here_ = server_channel_ && lookups.my_tier() <= 2;
    may_ban_ = lookups.my_tier() < 2;
}

std::string_view MessageItemBuilder::label(std::string_view user_id) {
    if (const auto* member = lookups_.member(user_id)) return member->username;
    if (const auto found = state_.author_names.find(user_id);
        found != state_.author_names.end() && !found->second.empty()) {
        return found->second;
    }
    if (const auto found = state_.relationships.find(user_id);
        found != state_.relationships.end()) {
        return found->second.username;
    }
    if (const auto* title = dm_title(user_id)) return *title;
    return user_id;
}

const std::string* MessageItemBuilder::dm_title(std::string_view user_id) {
    if (!dm_titles_) {
        dm_titles_.emplace();
        for (const auto& [id, channel] : state_.channel_map) {
            if (channel.dm_peer_id) dm_titles_->emplace(*channel.dm_peer_id, &channel.name);
        }
    }
    const auto found = dm_titles_->find(user_id);
    return found == dm_titles_->end() ? nullptr : found->second;
}

void MessageItemBuilder::build(const Message& message, bool grouped, pelmaris::MessageItem& item) {
    const std::string& sender = message.sender_id;
    const bool mine = sender == state_.my_user_id;

    item.set_id(message.id);
    item.set_content(message.content);
    item.set_author_id(sender);
    item.set_is_mine(mine);
    const std::string_view label =
        mine ? std::string_view(state_.my_username) : this->label(sender);
    item.set_author_label(std::string(label));
    item.set_initial(server::initial_of(label));
    item.set_grouped(grouped);
    if (std::string avatar = avatar_or_friend_avatar(state_, sender); !avatar.empty()) {
        item.set_avatar(std::move(avatar));
    }

    if (mine) {
        item.set_can_delete(true);
    } else {
        item.set_can_delete(moderator_here_);
        item.set_delete_needs_reason(moderator_here_);
        item.set_can_report(server_channel_ && !sender.empty());
        item.set_author_blocked(state_.blocked_ids.contains(sender));
    }

    if (server_channel_) {
        const bool can_act = lookups_.can_act_on(sender);
        item.set_can_kick_author(can_act);
        item.set_can_ban_author(can_act && may_ban_);
        if (const auto* member = lookups_.member(sender)) {
            const auto held = lookups_.held_roles(member->role_ids);
            if (held.color) item.set_author_color(*held.color);
        }
    }
}

bool MessageWindow::grouped(std::size_t i) const {
    // The window's first item starts a group even when the message before it shares its author.
    return i > first && (*messages)[i - 1].sender_id == (*messages)[i].sender_id;
}

void build_message_items(const AppState& state, const ServerLookups& lookups,
                         RepeatedItems<pelmaris::MessageItem>& items) {
    const MessageWindow window = message_window(state);
    if (!window.messages) return;
    const auto& messages = *window.messages;
    MessageItemBuilder builder(state, lookups);
    items.Reserve(static_cast<int>(messages.size() - window.first));
    for (std::size_t i = window.first; i < messages.size(); ++i) {
        builder.build(messages[i], window.grouped(i), *items.Add());
    }
}

void build_profile_card(const AppState& state, const ServerLookups& lookups,
                        const server::UserProfile& profile, std::int64_t now_ms,
                        pelmaris::ProfileCard& card) {
    const server::ServerMember* member = state.home_active ? nullptr : lookups.member(profile.id);
    const bool is_me = profile.id == state.my_user_id;
    const bool can_act = lookups.can_act_on(profile.id);
    const int my_tier = lookups.my_tier();

    card.set_user_id(profile.id);
    card.set_username(profile.username);
    card.set_handle(profile.handle);
    card.set_bio(profile.bio);
    if (profile.avatar_hash) card.set_avatar(server::image_url(*profile.avatar_hash));
    if (profile.banner_hash) card.set_banner(server::image_url(*profile.banner_hash));
    card.set_joined(date_part(profile.created_at));
    card.set_initial(server::initial_of(profile.username));
    card.set_is_me(is_me);
    card.set_can_report(!is_me);
    card.set_can_kick(can_act);
    card.set_can_timeout(can_act);
    card.set_can_ban(can_act && my_tier < 2);
    card.set_timeout_until_ms(lookups.member_timeout_until(profile.id, now_ms));
    card.set_blocked(state.blocked_ids.contains(profile.id));

    if (!member) return;
    card.set_role_label(std::string(role_label(member->role)));
    card.set_rank(member->role);
    for (const auto& role : state.server_roles) {
        if (std::find(member->role_ids.begin(), member->role_ids.end(), role.id) ==
            member->role_ids.end()) {
            continue;
        }
        auto& item = *card.add_roles();
        item.set_id(role.id);
        item.set_name(role.name);
        item.set_color(role_color_hex(role.color));
    }
    if (my_tier < 2 && my_tier < server::role_tier(member->role)) {
        constexpr std::array<std::string_view, 3> kOfferable = {"admin", "moderator", "member"};
        for (const auto rank : kOfferable) {
            if (server::can_offer_rank(my_tier, member->role, rank)) {
                card.add_rank_options(std::string(rank));
            }
        }
    }
    card.set_can_transfer(lookups.my_rank() == std::string_view("owner") && !is_me);
    card.set_can_assign_roles(my_tier < 2 && !state.server_roles.empty());
}

void voice_participants(const AppState& state, std::string_view room_id,
                        RepeatedItems<pelmaris::VoiceParticipant>& participants) {
    const auto room = state.voice_rooms.find(room_id);
    if (room == state.voice_rooms.end()) return;

    std::vector<const VoiceRoom::value_type*> people;
    people.reserve(room->second.size());
    for (const auto& entry : room->second) people.push_back(&entry);
    std::stable_sort(people.begin(), people.end(), [](const auto* left, const auto* right) {
        return left->second.username < right->second.username;
    });

    participants.Reserve(participants.size() + static_cast<int>(people.size()));
    for (const auto* entry : people) {
        const auto& [user_id, member] = *entry;
        auto& item = *participants.Add();
        item.set_user_id(user_id);
        item.set_username(member.username);
        item.set_self_mute(member.self_mute);
        item.set_self_deaf(member.self_deaf);
        item.set_is_me(user_id == state.my_user_id);
        item.set_avatar(avatar_url(state, user_id));
        item.set_self_video(member.self_video);
        item.set_self_stream(member.self_stream);
    }
}

}  // namespace pelmaris::shell
