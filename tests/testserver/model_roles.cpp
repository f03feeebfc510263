// The model's roles, ranks and ownership, and who may change them:
//  - Only members of rank "owner" or "admin" manage roles, ranks and channels; anyone else gets
//    403 forbidden "bu islem icin yonetici olmalisin" (a non-member 403 "bu kaynakta yetkin yok",
//    an unknown server 404 "sunucu bulunamadi").
//  - Ranks are tiers: owner > admin > moderator > member. A rank is set only on a member of a
//    strictly lower tier than the caller, and only to a rank strictly below the caller's (403
//    forbidden "bu kaynakta yetkin yok"); "owner" is given only by a transfer (400
//    invalid_request "gecersiz kademe", like any unknown rank text).
//  - Only the owner transfers the server (403 forbidden "bu islem icin sunucu sahibi
//    olmalisin"), to another member; the old owner becomes an admin.
//  - Roles are kept in display order, highest first, and numbered n..1 after every change. A new
//    role goes to the bottom. Moving the top role up or the bottom role down changes nothing.
//  - A deleted role leaves every member's role list. Unknown role: 404 not_found "rol
//    bulunamadi"; unknown member: 404 not_found "uye bulunamadi".
#include <algorithm>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

ApiError forbidden(std::string message) {
    return {403, "forbidden", std::move(message)};
}

ApiError member_not_found() {
    return {404, "not_found", "uye bulunamadi"};
}

ApiError role_not_found() {
    return {404, "not_found", "rol bulunamadi"};
}

// The tier of a rank; -1 for a text that is no rank.
int tier(const std::string& rank) {
    if (rank == "owner") return 3;
    if (rank == "admin") return 2;
    if (rank == "moderator") return 1;
    if (rank == "member") return 0;
    return -1;
}

// Ids grow with creation: shorter decimal texts are older.
bool id_before(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Display order (highest position first, then the older role), renumbered n..1.
void renumber(std::vector<RoleInfo>& roles) {
    std::stable_sort(roles.begin(), roles.end(), [](const RoleInfo& a, const RoleInfo& b) {
        return a.position != b.position ? a.position > b.position : id_before(a.id, b.id);
    });
    auto position = static_cast<std::int64_t>(roles.size());
    for (auto& role : roles) role.position = position--;
}

std::vector<RoleInfo>::iterator find_role(std::vector<RoleInfo>& roles, const std::string& id) {
    return std::find_if(roles.begin(), roles.end(),
                        [&](const RoleInfo& role) { return role.id == id; });
}

}  // namespace

ModelResult<std::pair<Model::ServerRecord*, MemberInfo*>> Model::managed_server_locked(
    const std::string& caller, const std::string& server_id, const std::string& refusal) {
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    ServerRecord& server = servers_.at(server_id);
    MemberInfo* me = find_member_locked(server, caller);
    if (tier(me->rank) < tier("admin")) {
        return base::err(forbidden(refusal));
    }
    return std::pair{&server, me};
}

ModelResult<std::vector<RoleInfo>> Model::create_role(const std::string& caller,
                                                      const std::string& server_id,
                                                      const std::string& name,
                                                      std::uint32_t color) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto& roles = managed->first->roles;
    renumber(roles);
    for (auto& role : roles) ++role.position;
    roles.push_back({next_id_locked(), name, color & 0xFFFFFFu, 1});
    renumber(roles);
    return roles;
}

ModelResult<std::vector<RoleInfo>> Model::edit_role(const std::string& caller,
                                                    const std::string& server_id,
                                                    const std::string& role_id,
                                                    const std::optional<std::string>& name,
                                                    std::optional<std::uint32_t> color) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto& roles = managed->first->roles;
    const auto role = find_role(roles, role_id);
    if (role == roles.end()) return base::err(role_not_found());
    if (name) role->name = *name;
    if (color) role->color = *color & 0xFFFFFFu;
    renumber(roles);
    return roles;
}

ModelResult<std::vector<RoleInfo>> Model::move_role(const std::string& caller,
                                                    const std::string& server_id,
                                                    const std::string& role_id, bool up) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto& roles = managed->first->roles;
    renumber(roles);
    const auto role = find_role(roles, role_id);
    if (role == roles.end()) return base::err(role_not_found());
    if (up && role != roles.begin()) {
        std::swap(role->position, std::prev(role)->position);
    } else if (!up && std::next(role) != roles.end()) {
        std::swap(role->position, std::next(role)->position);
    }
    renumber(roles);
    return roles;
}

ModelResult<std::pair<std::vector<RoleInfo>, std::vector<MemberInfo>>> Model::delete_role(
    const std::string& caller, const std::string& server_id, const std::string& role_id) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    const auto role = find_role(server.roles, role_id);
    if (role == server.roles.end()) return base::err(role_not_found());
    server.roles.erase(role);
    renumber(server.roles);
    std::vector<MemberInfo> changed;
    for (auto& member : server.members) {
        auto& ids = member.role_ids;
        const auto kept = std::remove(ids.begin(), ids.end(), role_id);
        if (kept == ids.end()) continue;
        ids.erase(kept, ids.end());
        changed.push_back(member);
    }
    return std::pair{server.roles, std::move(changed)};
}

ModelResult<MemberInfo> Model::set_member_role(const std::string& caller,
                                               const std::string& server_id,
                                               const std::string& user_id,
                                               const std::string& role_id, bool give) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    MemberInfo* member = find_member_locked(server, user_id);
    if (!member) return base::err(member_not_found());
    if (find_role(server.roles, role_id) == server.roles.end()) return base::err(role_not_found());
    auto& ids = member->role_ids;
    const auto held = std::find(ids.begin(), ids.end(), role_id);
    if (give && held == ids.end()) ids.push_back(role_id);
    if (!give && held != ids.end()) ids.erase(held);
    return *member;
}

ModelResult<MemberInfo> Model::set_rank(const std::string& caller, const std::string& server_id,
                                        const std::string& user_id, const std::string& rank) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto [server, me] = *managed;
    if (tier(rank) < 0 || rank == "owner") {
        return base::err(ApiError{400, "invalid_request", "gecersiz kademe"});
    }
    MemberInfo* member = find_member_locked(*server, user_id);
    if (!member) return base::err(member_not_found());
    const int mine = tier(me->rank);
    if (tier(member->rank) >= mine || tier(rank) >= mine) {
        return base::err(forbidden("bu kaynakta yetkin yok"));
    }
    member->rank = rank;
    return *member;
}

ModelResult<std::vector<MemberInfo>> Model::transfer_ownership(const std::string& caller,
                                                               const std::string& server_id,
                                                               const std::string& user_id) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto [server, me] = *managed;
    if (me->rank != "owner") return base::err(forbidden("bu islem icin sunucu sahibi olmalisin"));
    MemberInfo* member = find_member_locked(*server, user_id);
    if (!member) return base::err(member_not_found());
    if (member == me) return base::err(ApiError{400, "invalid_request", "zaten sunucu sahibisin"});
    member->rank = "owner";
    me->rank = "admin";
    server->info.owner_id = user_id;
    return std::vector<MemberInfo>{*member, *me};
}

}  // namespace pelmaris::testserver
