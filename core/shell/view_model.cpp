#include "core/shell/view_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <limits>
#include <tuple>

#include "core/base/clock.h"
#include "core/base/unicode.h"
#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "core/shell/appliers.h"

namespace pelmaris::shell {

namespace {

// The better of two held roles: higher position, then the smaller id.
bool outranks(const server::ServerRole& left, const server::ServerRole& right) {
    if (left.position != right.position) return left.position > right.position;
    return left.id < right.id;
}

bool holds(const std::vector<std::string>& role_ids, std::string_view id) {
    return std::find(role_ids.begin(), role_ids.end(), id) != role_ids.end();
}

// The best held role, optionally only among roles with a colour.
const server::ServerRole* best_held_role(const std::vector<server::ServerRole>& roles,
                                         const std::vector<std::string>& role_ids,
                                         bool colored_only) {
    const server::ServerRole* best = nullptr;
    for (const auto& role : roles) {
        if (colored_only && role.color == 0) continue;
        if (!holds(role_ids, role.id)) continue;
        if (!best || outranks(role, *best)) best = &role;
    }
    return best;
}

// A user acts on another member only with a strictly lower tier.
bool rank_can_act(std::optional<std::string_view> my_rank,
                  std::optional<std::string_view> their_rank) {
    if (!my_rank || !their_rank) return false;
    return server::role_tier(*my_rank) < server::role_tier(*their_rank);
}

// The end of a member's time-out while it lasts; 0 without one, after it, or on the home view.
std::uint64_t running_timeout(const AppState& state, const server::ServerMember* member,
                              std::int64_t now_ms) {
    if (state.home_active || !member || !member->timeout_until) return 0;
    if (*member->timeout_until <= now_ms) return 0;
    return static_cast<std::uint64_t>(*member->timeout_until);
}

std::optional<std::string_view> rank_of(const server::ServerMember* member) {
    if (!member) return std::nullopt;
    return std::string_view(member->role);
}

}  // namespace

// --- Counts ----------------------------------------------------------------------------------

std::uint32_t count32(std::size_t count) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::size_t cached_count(const AppState& state, std::string_view channel_id) {
    const auto found = state.message_cache.find(channel_id);
    return found == state.message_cache.end() ? 0 : found->second.size();
}

// --- Texts -----------------------------------------------------------------------------------

std::string role_color_hex(std::uint32_t color) {
    if (color == 0) return {};
    return fmt::format("#{:06x}", color & 0xFFFFFFu);
}

std::string_view role_label(std::string_view rank) {
    if (rank == "owner") return "sahip";
    if (rank == "admin") return "yonetici";
    if (rank == "moderator") return "moderator";
    return "uye";
}

std::string avatar_url(const AppState& state, std::string_view user_id) {
    const auto found = state.avatar_hashes.find(user_id);
    if (found == state.avatar_hashes.end()) return {};
    return server::image_url(found->second);
}

// --- Roles -----------------------------------------------------------------------------------

const server::ServerRole* top_role(const std::vector<server::ServerRole>& roles,
                                   const std::vector<std::string>& role_ids) {
    return best_held_role(roles, role_ids, false);
}

std::string member_color(const std::vector<server::ServerRole>& roles,
                         const std::vector<std::string>& role_ids) {
    const auto* role = best_held_role(roles, role_ids, true);
    return role ? role_color_hex(role->color) : std::string();
}

std::size_t category_index(const std::vector<CategoryEntry>& categories,
                           const std::optional<std::string>& category_id) {
    if (!category_id) return 0;
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (categories[i].id == *category_id) return i + 1;
    }
    return 0;
}

// --- Queries on the selected server ----------------------------------------------------------

const server::ServerMember* find_member(const AppState& state, std::string_view user_id) {
    for (const auto& member : state.server_members) {
        if (member.id == user_id) return &member;
    }
    return nullptr;
}

std::optional<std::string_view> my_member_rank(const AppState& state) {
    return rank_of(find_member(state, state.my_user_id));
}

bool can_act_on(const AppState& state, std::string_view user_id) {
    if (user_id == state.my_user_id) return false;
    return rank_can_act(my_member_rank(state), rank_of(find_member(state, user_id)));
}

std::uint64_t member_timeout_until(const AppState& state, std::string_view user_id,
                                   std::int64_t now_ms) {
    if (state.home_active) return 0;
    return running_timeout(state, find_member(state, user_id), now_ms);
}

std::uint64_t member_timeout_until(const AppState& state, std::string_view user_id) {
    return member_timeout_until(state, user_id, base::now_ms());
}

bool position_unread(const ReadPosition& read) {
    return read.last_message_id > read.last_read_id && read.unread_count != 0;
}

namespace {

bool read_position_unread(const AppState& state, std::string_view channel_id) {
    const auto found = state.read_states.find(channel_id);
    return found != state.read_states.end() && position_unread(found->second);
}

}  // namespace

// The read position first: most channels are read, and asking whether one is muted takes two
// lookups.
bool channel_is_unread(const AppState& state, std::string_view channel_id) {
    return read_position_unread(state, channel_id) && !is_muted(state, channel_id);
}

bool channel_is_unread(const AppState& state, std::string_view channel_id,
                       const ChannelRecord& channel) {
    return read_position_unread(state, channel_id) && !is_muted(state, channel_id, &channel);
}

// --- Batch lookups ---------------------------------------------------------------------------

ServerLookups::ServerLookups(const AppState& state)
    : state_(state), own_(std::in_place), tables_(*own_) {
    build();
}

ServerLookups::ServerLookups(const AppState& state, ServerLookupTables& tables)
    : state_(state), tables_(tables) {
    build();
}

void ServerLookups::build() {
    const AppState& state = state_;
    auto& member_table = tables_.members;
    auto& role_table = tables_.roles;
    auto& role_colors = tables_.role_colors;
    auto& category_table = tables_.categories;
    // An unchanged stamp means the very same list, unchanged: the entries and ids the table
    // points to are still where they were.
    if (tables_.members_source != state.server_members.stamp()) {
        tables_.members_source = 0;
        tables_.repeated_members = false;
        member_table.reserve(state.server_members.size());
        for (const auto& member : state.server_members) {
            if (!member_table.insert(member.id, &member)) tables_.repeated_members = true;
        }
        tables_.members_source = state.server_members.stamp();
    }
    has_repeated_members_ = tables_.repeated_members;

    const auto& roles = state.server_roles;
    role_table.reserve(roles.size());
    role_colors.clear();
    role_colors.reserve(roles.size());
    for (std::size_t i = 0; i < roles.size(); ++i) {
        const auto& role = roles[i];
        role_colors.push_back(role_color_hex(role.color));
        if (role_table.insert(role.id, RoleSlot{i, i, i, role.color != 0})) continue;
        // A repeated role id: remember its best entry, and its best coloured one.
        RoleSlot& entry = *role_table.find(role.id);
        if (outranks(role, roles[entry.best])) entry.best = i;
        if (role.color != 0 && (!entry.has_colored || outranks(role, roles[entry.best_colored]))) {
            entry.best_colored = i;
            entry.has_colored = true;
        }
    }

    category_table.reserve(state.server_categories.size());
    for (std::size_t i = 0; i < state.server_categories.size(); ++i) {
        category_table.insert(state.server_categories[i].id, i + 1);
    }

    my_rank_ = rank_of(member(state.my_user_id));
    if (my_rank_) my_tier_ = server::role_tier(*my_rank_);
}

const server::ServerMember* ServerLookups::member(std::string_view user_id) const {
    const auto* found = tables_.members.find(user_id);
    return found ? *found : nullptr;
}

bool ServerLookups::can_act_on(std::string_view user_id) const {
    if (user_id == state_.my_user_id) return false;
    return rank_can_act(my_rank_, rank_of(member(user_id)));
}

bool ServerLookups::can_act_on(const server::ServerMember& first_entry) const {
    if (first_entry.id == state_.my_user_id) return false;
    return rank_can_act(my_rank_, std::string_view(first_entry.role));
}

std::uint64_t ServerLookups::member_timeout_until(std::string_view user_id,
                                                  std::int64_t now_ms) const {
    if (state_.home_active) return 0;
    return running_timeout(state_, member(user_id), now_ms);
}

ServerLookups::HeldRoles ServerLookups::held_roles(const std::vector<std::string>& role_ids) const {
    const auto& roles = state_.server_roles;
    HeldRoles held;
    const server::ServerRole* colored = nullptr;
    std::size_t colored_index = 0;
    for (const auto& id : role_ids) {
        const RoleSlot* slot = tables_.roles.find(id);
        if (!slot) continue;
        const auto& candidate = roles[slot->best];
        if (!held.top || outranks(candidate, *held.top)) {
            held.top = &candidate;
            held.top_index = slot->first;
        }
        if (slot->has_colored) {
            const auto& colored_candidate = roles[slot->best_colored];
            if (!colored || outranks(colored_candidate, *colored)) {
                colored = &colored_candidate;
                colored_index = slot->best_colored;
            }
        }
    }
    if (colored) held.color = &tables_.role_colors[colored_index];
    return held;
}

const server::ServerRole* ServerLookups::top_role(const std::vector<std::string>& role_ids) const {
    return held_roles(role_ids).top;
}

std::optional<std::size_t> ServerLookups::top_role_index(
    const std::vector<std::string>& role_ids) const {
    const HeldRoles held = held_roles(role_ids);
    if (!held.top) return std::nullopt;
    return held.top_index;
}

std::string ServerLookups::member_color(const std::vector<std::string>& role_ids) const {
    const HeldRoles held = held_roles(role_ids);
    return held.color ? *held.color : std::string();
}

std::size_t ServerLookups::category_index(const std::optional<std::string>& category_id) const {
    if (!category_id) return 0;
    const auto* found = tables_.categories.find(*category_id);
    return found ? *found : 0;
}

// --- Sort orders -----------------------------------------------------------------------------

PackedMemberOrderKey pack(const MemberOrderKey& key) {
    // Members without a role take the largest index; the tier (0-3) fills the two low bits.
    const std::uint64_t index =
        key.role_index ? *key.role_index : std::numeric_limits<std::uint32_t>::max();
    return {index << 2 | static_cast<std::uint64_t>(key.tier & 3), key.username};
}

bool member_order(const PackedMemberOrderKey& left, const PackedMemberOrderKey& right) {
    if (left.rank != right.rank) return left.rank < right.rank;
    return left.username < right.username;
}

bool member_order(const MemberOrderKey& left, const MemberOrderKey& right) {
    return member_order(pack(left), pack(right));
}

bool grouped_order(const ChannelOrderKey& left, const ChannelOrderKey& right) {
    return std::tie(left.category_index, left.position, left.name, left.id) <
           std::tie(right.category_index, right.position, right.name, right.id);
}

UserRowKey user_row_key(std::string_view user_id, const server::Relationship& relationship) {
    return UserRowKey{relationship.online, base::to_lower_root(relationship.username), user_id};
}

bool user_row_order(const UserRowKey& left, const UserRowKey& right) {
    // Online rows first: true must sort before false.
    return std::tuple(!left.online, std::string_view(left.lowered_name), left.user_id) <
           std::tuple(!right.online, std::string_view(right.lowered_name), right.user_id);
}

}  // namespace pelmaris::shell
