// The model's friend requests, direct-message channels and blocks (decision 26 in model.h).
#include <algorithm>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

ApiError user_not_found() {
    return {404, "not_found", "kullanici bulunamadi"};
}

// Removes the first match only, which is enough for block lists because set_blocked never adds the
// same id twice.
bool erase_value(std::vector<std::string>& list, const std::string& value) {
    const auto found = std::find(list.begin(), list.end(), value);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// The caller holds mutex_. All handles are tried before any display name: if one user has the
// handle "ada" and another the display name "ada", the handle's owner is returned.
std::optional<std::string> Model::user_by_name_locked(const std::string& name) const {
    for (const auto& [id, record] : accounts_) {
        if (record.account.handle == name) return id;
    }
    std::optional<std::string> found;
    for (const auto& [id, record] : accounts_) {
        if (record.account.username != name) continue;
        if (found) return std::nullopt;  // a display name two users share names no one
        found = id;
    }
    return found;
}

// Builds both users' views of one relationship. Both entries must already be stored, since at()
// throws on a missing one, so callers write the two sides first. The online flag is filled in on a
// copy, from online_, and a user without an entry there counts as offline.
FriendChange Model::friend_change_locked(const std::string& a, const std::string& b) const {
    const auto view = [&](const std::string& of, const std::string& other) {
        RelationshipInfo relationship = relationships_.at(of).at(other);
        const auto online = online_.find(other);
        relationship.online = online != online_.end() && online->second;
        return relationship;
    };
    return FriendChange{a, b, view(a, b), view(b, a)};
}

// A block is stored only under the user who made it, so both directions are looked up.
bool Model::blocked_between_locked(const std::string& a, const std::string& b) const {
    const auto blocked = [&](const std::string& by, const std::string& whom) {
        const auto list = blocks_.find(by);
        return list != blocks_.end() && contains(list->second, whom);
    };
    return blocked(a, b) || blocked(b, a);
}

// A relationship is kept twice, once under each user, and both halves change together. When A asks
// B, A's entry is neither accepted nor incoming and B's is incoming. If B then asks A, B's
// incoming entry is found and both halves become accepted.
ModelResult<FriendChange> Model::send_friend_request(const std::string& caller,
                                                     const std::string& username) {
    std::lock_guard lock(mutex_);
    const auto target = user_by_name_locked(username);
    if (!target) return base::err(user_not_found());
    if (*target == caller) {
        return base::err(
            ApiError{400, "invalid_request", "kendine arkadaslik istegi gonderemezsin"});
    }
    if (blocked_between_locked(caller, *target)) {
        return base::err(ApiError{403, "forbidden", "bu kullaniciya istek gonderilemez"});
    }
    auto& mine = relationships_[caller];
    if (const auto found = mine.find(*target); found != mine.end()) {
        const RelationshipInfo& existing = found->second;
        if (existing.accepted) return base::err(ApiError{409, "conflict", "zaten arkadassiniz"});
        if (!existing.incoming) {
            return base::err(ApiError{409, "conflict", "arkadaslik istegi zaten gonderildi"});
        }
        // They asked first: asking back accepts.
        mine[*target] = RelationshipInfo{*target, true, false, false};
        relationships_[*target][caller] = RelationshipInfo{caller, true, false, false};
    } else {
        mine[*target] = RelationshipInfo{*target, false, false, false};
        relationships_[*target][caller] = RelationshipInfo{caller, false, true, false};
    }
    return friend_change_locked(caller, *target);
}

ModelResult<FriendChange> Model::accept_friend(const std::string& caller,
                                               const std::string& other) {
    std::lock_guard lock(mutex_);
    auto& mine = relationships_[caller];
    const auto found = mine.find(other);
    // Only the user who received the request can accept it. The sender's own entry is not
    // incoming, so the sender gets the same 404 as for a missing or already accepted request.
    if (found == mine.end() || found->second.accepted || !found->second.incoming) {
        return base::err(ApiError{404, "not_found", "bekleyen istek bulunamadi"});
    }
    found->second = RelationshipInfo{other, true, false, false};
    relationships_[other][caller] = RelationshipInfo{caller, true, false, false};
    return friend_change_locked(caller, other);
}

// The state of the entry is not looked at, so this ends a friendship, withdraws a sent request or
// declines a received one.
ModelResult<void> Model::remove_friend(const std::string& caller, const std::string& other) {
    std::lock_guard lock(mutex_);
    auto& mine = relationships_[caller];
    if (mine.erase(other) == 0) {
        return base::err(ApiError{404, "not_found", "arkadaslik bulunamadi"});
    }
    relationships_[other].erase(caller);
    return {};
}

// The bool is true when the channel was created by this call and false when the pair already had
// one, whichever of the two opened it.
ModelResult<std::pair<DmInfo, bool>> Model::open_dm_with(const std::string& caller,
                                                         const std::string& other) {
    std::lock_guard lock(mutex_);
    if (!accounts_.contains(other)) return base::err(user_not_found());
    if (other == caller) {
        return base::err(ApiError{400, "invalid_request", "kendinle sohbet acamazsin"});
    }
    // The check above must come first: with other equal to caller, both tests here would match any
    // channel the caller is in.
    for (const auto& dm : dms_) {
        if (contains(dm.member_ids, caller) && contains(dm.member_ids, other)) {
            return std::pair{dm, false};
        }
    }
    dms_.push_back(DmInfo{next_id_locked(), {caller, other}});
    return std::pair{dms_.back(), true};
}

// The result tells whether blocking ended a friendship or a pending request. Unblocking returns
// false and does not bring the old relationship back.
ModelResult<bool> Model::set_blocked(const std::string& caller, const std::string& target,
                                     bool blocked) {
    std::lock_guard lock(mutex_);
    if (!accounts_.contains(target)) return base::err(user_not_found());
    if (target == caller) {
        return base::err(ApiError{400, "invalid_request", "kendini engelleyemezsin"});
    }
    auto& list = blocks_[caller];
    if (!blocked) {
        // Unblocking someone who was not blocked changes nothing and still succeeds.
        erase_value(list, target);
        return false;
    }
    if (!contains(list, target)) list.push_back(target);
    // Both halves exist together, so erasing the caller's half is enough to tell whether there was
    // a relationship.
    const bool ended = relationships_[caller].erase(target) > 0;
    relationships_[target].erase(caller);
    return ended;
}

}  // namespace pelmaris::testserver
