// Account deletion in the test chat server's model.
#include <algorithm>
#include <cctype>

#include "tests/testserver/crypto.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

namespace {

// Deletes an account under one hold of mutex_. The account, its password and its owned servers are
// checked first, and each refusal returns before anything is changed, so a refused deletion leaves
// the model as it was. Only then are sessions, tokens, memberships and the per-user entries
// removed, with the account record last.
std::string lower_case_ascii(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

ModelResult<void> Model::delete_account(const std::string& user_id, const std::string& password) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(user_id);
    if (found == accounts_.end()) {
        return base::err(ApiError{404, "not_found", "kullanici bulunamadi"});
    }
    const AccountRecord& record = found->second;
    if (sha256_hex(record.password_salt + password) != record.password_digest) {
        return base::err(ApiError{403, "wrong_password", "parola yanlis"});
    }
    // Owned names are gathered for the error text: two servers Oyun and Okul can give "Oyun,
    // Okul".
    std::string owned;
    for (const auto& [id, server] : servers_) {
        if (server.info.owner_id != user_id) continue;
        if (!owned.empty()) owned += ", ";
        owned += server.info.name;
    }
    if (!owned.empty()) {
        return base::err(ApiError{409, "owns_servers",
                                  "once sahibi oldugun sunuculari devret ya da sil: " + owned});
    }

    // Every login of the account ends: its access and refresh tokens stop working at once.
    for (auto session = sessions_.begin(); session != sessions_.end();) {
        if (session->second.user_id != user_id) {
            ++session;
            continue;
        }
        if (!session->second.access_token.empty()) {
            access_tokens_.erase(session->second.access_token);
        }
        for (const auto& refresh : session->second.refresh_tokens) refresh_tokens_.erase(refresh);
        // The token keys are read from the session, so it goes after them; erase returns the next
        // session, so nothing is skipped.
        session = sessions_.erase(session);
    }
    codes_.erase(lower_case_ascii(record.account.email));
    for (auto& [id, server] : servers_) {
        std::erase_if(server.members,
                      [&](const MemberInfo& member) { return member.user_id == user_id; });
    }
    relationships_.erase(user_id);
    for (auto& [other, relations] : relationships_) relations.erase(user_id);
    notices_.erase(user_id);
    read_states_.erase(user_id);
    joined_after_.erase(user_id);
    mutes_.erase(user_id);
    blocks_.erase(user_id);
    // Must stay last: record refers into this entry and its email is read above.
    accounts_.erase(found);
    return {};
}

}  // namespace pelmaris::testserver
