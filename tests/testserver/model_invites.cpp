// The model's invites: codes made by members, and joining a server with one (decision 24).
#include <stdexcept>

#include "tests/testserver/crypto.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

// Makes and expires the codes that let a user into a server, and joins users with them. Codes are
// the keys of invites_, each holding a server id and an expired flag. Joining reads the record but
// does not use it up, so one code admits many users.
ModelResult<std::string> Model::create_invite(const std::string& caller,
                                              const std::string& server_id) {
    std::lock_guard lock(mutex_);
    auto server = member_view_locked(caller, server_id);
    if (!server) return base::err(server.error());
    std::string code;
    // Drawn again while taken, because the assignment below would overwrite the invite already
    // held under that code.
    do {
        code = random_hex(4);
    } while (invites_.contains(code));
    invites_[code] = InviteRecord{server_id, false};
    return code;
}

ModelResult<std::pair<ServerInfo, bool>> Model::join_invite(const std::string& caller,
                                                            const std::string& code) {
    std::lock_guard lock(mutex_);
    const auto found = invites_.find(code);
    if (found == invites_.end()) {
        return base::err(ApiError{404, "not_found", "davet bulunamadi"});
    }
    if (found->second.expired) {
        return base::err(ApiError{410, "invite_expired", "davetin suresi dolmus"});
    }
    const auto server = servers_.find(found->second.server_id);
    if (server == servers_.end()) {
        return base::err(ApiError{404, "not_found", "sunucu bulunamadi"});
    }
    require_user_locked(caller);
    // A ban keeps the user out until it is lifted; a kick does not.
    if (const auto bans = bans_.find(server->first); bans != bans_.end()) {
        for (const auto& ban : bans->second) {
            if (ban.user_id == caller) {
                return base::err(ApiError{403, "forbidden", "bu sunucudan yasaklandin"});
            }
        }
    }
    // False for a user who is already in: the call still succeeds, but adds no second entry and
    // keeps the old join mark.
    const bool added = find_member_locked(server->second, caller) == nullptr;
    if (added) {
        server->second.members.push_back(MemberInfo{.user_id = caller});
        // read_states_of treats ids up to this mark as read. With next_id_ at 42 the mark is 41,
        // so message 42 is the first that can count as unread.
        joined_after_[caller][server->first] = next_id_ - 1;
    }
    return std::pair{server->second.info, added};
}

void Model::add_invite(const std::string& server_id, const std::string& code) {
    std::lock_guard lock(mutex_);
    require_server_locked(server_id);
    invites_[code] = InviteRecord{server_id, false};
}

// Throws for an unknown code instead of answering an ApiError.
void Model::expire_invite(const std::string& code) {
    std::lock_guard lock(mutex_);
    const auto found = invites_.find(code);
    if (found == invites_.end()) throw std::invalid_argument("no such invite: " + code);
    found->second.expired = true;
}

}  // namespace pelmaris::testserver
