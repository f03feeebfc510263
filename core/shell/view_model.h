#pragma once
// Small pure functions shared by the snapshot builder and some commands: texts derived from
// ranks and colours, permission queries on the selected server's member list, the unread test
// and the sort orders of the view model. They read AppState under a lock their caller holds.
//
// "Byte order" below compares texts byte by byte as unsigned values, a prefix first; that is
// what std::string_view's operator< does.

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/server/records_servers.h"
#include "core/shell/app_state.h"

namespace pelmaris::shell {

// --- Counts ----------------------------------------------------------------------------------

// The count, capped at the largest 32-bit value the view model carries.
std::uint32_t count32(std::size_t count);

// How many messages the cache holds for the channel; 0 when none.
std::size_t cached_count(const AppState& state, std::string_view channel_id);

// --- Texts -----------------------------------------------------------------------------------

// "" for 0, else "#rrggbb" from the low 24 bits (the top byte is ignored).
std::string role_color_hex(std::uint32_t color);

// "owner" -> "sahip", "admin" -> "yonetici", "moderator" -> "moderator", anything else -> "uye".
std::string_view role_label(std::string_view rank);

// The image URL of the user's avatar hash, or "" when the user has none.
std::string avatar_url(const AppState& state, std::string_view user_id);

// --- Roles -----------------------------------------------------------------------------------

// Roles order and the sorted role list live with the record readers, where the role fetch
// uses them too.
using server::read_roles_sorted;
using server::roles_order;

// Among the roles whose id the member holds: the highest position, on a tie the smaller id.
const server::ServerRole* top_role(const std::vector<server::ServerRole>& roles,
                                   const std::vector<std::string>& role_ids);

// role_color_hex of the top role that has a colour, or "" when the member holds none.
std::string member_color(const std::vector<server::ServerRole>& roles,
                         const std::vector<std::string>& role_ids);

// 1-based position of the category in the list; 0 when the id is absent or not listed.
std::size_t category_index(const std::vector<CategoryEntry>& categories,
                           const std::optional<std::string>& category_id);

// --- Queries on the selected server ----------------------------------------------------------

// The first entry of server_members with this id.
const server::ServerMember* find_member(const AppState& state, std::string_view user_id);

// My rank in the selected server; none when I am not listed.
std::optional<std::string_view> my_member_rank(const AppState& state);

// True when both of us are listed, the user is not me, and my tier is strictly below theirs.
bool can_act_on(const AppState& state, std::string_view user_id);

// The end of the member's time-out when it lies after now; 0 when none, ended, or on the home
// view.
std::uint64_t member_timeout_until(const AppState& state, std::string_view user_id,
                                   std::int64_t now_ms);
std::uint64_t member_timeout_until(const AppState& state, std::string_view user_id);

// A newer message than the last read one and a non-zero count; mutes aside.
bool position_unread(const ReadPosition& read);

// Not muted, has a read state, a newer message than the last read one and a non-zero count.
bool channel_is_unread(const AppState& state, std::string_view channel_id);
// The same, with the channel's record already at hand.
bool channel_is_unread(const AppState& state, std::string_view channel_id,
                       const ChannelRecord& channel);

// --- Batch lookups ---------------------------------------------------------------------------

// An open-addressing table from an id to the first value stored under it: one allocation for
// the whole table instead of one per entry. Keys are borrowed views.
template <class T>
class FirstById {
  public:
    void reserve(std::size_t count) {
        std::size_t capacity = 8;
        while (capacity < count + count / 3 + 1) capacity *= 2;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }
    // False when the id is already present; the first value stays.
    bool insert(std::string_view id, T value) {
        const std::uint64_t hash = id_hash(id);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.used) {
                slot = Slot{hash, id, std::move(value), true};
                return true;
            }
            if (slot.hash == hash && slot.id == id) return false;
        }
    }
    T* find(std::string_view id) { return const_cast<T*>(std::as_const(*this).find(id)); }
    const T* find(std::string_view id) const {
        if (slots_.empty()) return nullptr;
        const std::uint64_t hash = id_hash(id);
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.hash == hash && slot.id == id) return &slot.value;
        }
    }

  private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string_view id;
        T value{};
        bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// The tables behind ServerLookups, kept from one build to the next: that spares the allocator
// and fresh pages, and the member table (thousands of entries in a large server) is built again
// only when the member list changed since (its stamp, see base::Tracked). Nothing else in them is
// read before a build writes it.
struct ServerLookupTables {
    struct RoleSlot {
        std::size_t first = 0;  // first entry with this id
        std::size_t best = 0;   // the best entry with this id
        std::size_t best_colored = 0;
        bool has_colored = false;
    };
    // Points into the member list whose stamp is members_source (0: none built yet).
    FirstById<const server::ServerMember*> members;
    std::uint64_t members_source = 0;
    bool repeated_members = false;
    FirstById<RoleSlot> roles;
    std::vector<std::string> role_colors;  // role_color_hex of each server_roles entry
    FirstById<std::size_t> categories;
};

// The same questions as above, answered with hash lookups instead of scans; built once per
// snapshot, where they are asked for thousands of rows. Borrows the state: it must outlive
// this object and stay unchanged (the caller holds the lock).
class ServerLookups {
  public:
    // With tables of its own.
    explicit ServerLookups(const AppState& state);
    // Rebuilds the given tables and answers from them; they must outlive this object.
    ServerLookups(const AppState& state, ServerLookupTables& tables);
    ServerLookups(const ServerLookups&) = delete;
    ServerLookups& operator=(const ServerLookups&) = delete;

    // The first server_members entry with this id.
    const server::ServerMember* member(std::string_view user_id) const;
    // Whether some id occurs twice in server_members (only then may a row's first entry be
    // another row).
    bool has_repeated_members() const { return has_repeated_members_; }
    std::optional<std::string_view> my_rank() const { return my_rank_; }
    // role_tier of my rank; 3 when I am not listed.
    int my_tier() const { return my_tier_; }
    bool can_act_on(std::string_view user_id) const;
    // can_act_on for a user whose first server_members entry is already at hand.
    bool can_act_on(const server::ServerMember& first_entry) const;
    std::uint64_t member_timeout_until(std::string_view user_id, std::int64_t now_ms) const;

    // What a member's role ids come to, from one pass over them.
    struct HeldRoles {
        const server::ServerRole* top = nullptr;  // top_role
        std::size_t top_index = 0;           // first index of the top role's id in server_roles
        const std::string* color = nullptr;  // member_color; nullptr when it is ""
    };
    HeldRoles held_roles(const std::vector<std::string>& role_ids) const;

    const server::ServerRole* top_role(const std::vector<std::string>& role_ids) const;
    // Index in server_roles of the first entry with the top role's id; none without one.
    std::optional<std::size_t> top_role_index(const std::vector<std::string>& role_ids) const;
    std::string member_color(const std::vector<std::string>& role_ids) const;

    // 1-based index in server_categories, 0 when absent or unknown.
    std::size_t category_index(const std::optional<std::string>& category_id) const;

  private:
    using RoleSlot = ServerLookupTables::RoleSlot;

    void build();

    const AppState& state_;
    std::optional<ServerLookupTables> own_;
    ServerLookupTables& tables_;
    bool has_repeated_members_ = false;
    std::optional<std::string_view> my_rank_;
    int my_tier_ = 3;
};

// --- Sort orders (stable sorts; all texts in byte order) --------------------------------------

// member_order: top role's index in server_roles (members without one last), then role_tier
// of the rank, then user name.
struct MemberOrderKey {
    std::optional<std::size_t> role_index;
    int tier = 3;
    std::string_view username;
};
// The same order with the role index and the tier folded into one number: cheaper to compare
// when thousands of rows are sorted.
struct PackedMemberOrderKey {
    std::uint64_t rank = 0;
    std::string_view username;
};
PackedMemberOrderKey pack(const MemberOrderKey& key);
bool member_order(const PackedMemberOrderKey& left, const PackedMemberOrderKey& right);
bool member_order(const MemberOrderKey& left, const MemberOrderKey& right);

// grouped_order: category index (uncategorised first), position (signed), name, id.
struct ChannelOrderKey {
    std::size_t category_index = 0;
    std::int64_t position = 0;
    std::string_view name;
    std::string_view id;
};
bool grouped_order(const ChannelOrderKey& left, const ChannelOrderKey& right);

// user_row_order: online first, then the user name lower-cased by the full Unicode rules, then
// the user id.
struct UserRowKey {
    bool online = false;
    std::string lowered_name;
    std::string_view user_id;
};
UserRowKey user_row_key(std::string_view user_id, const server::Relationship& relationship);
bool user_row_order(const UserRowKey& left, const UserRowKey& right);

}  // namespace pelmaris::shell
