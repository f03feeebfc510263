// The model's server settings:
//  - Renaming and the icon are for owners and admins (the rule is in model_roles.cpp). A name
//    is trimmed of Unicode white space and must then hold 1-64 characters (400 invalid_request
//    "sunucu adi 1-64 karakter olmali").
//  - Only the owner deletes a server (403 forbidden "sunucuyu yalnizca sahibi silebilir"), and
//    only with its exact name as the confirmation (400 invalid_request "onay adi sunucu adiyla
//    eslesmiyor"). Its channels and invites go with it.
#include <algorithm>

#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

constexpr std::size_t kMaxServerName = 64;

}  // namespace

ModelResult<ServerInfo> Model::rename_server(const std::string& caller,
                                             const std::string& server_id,
                                             const std::string& name) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    std::string trimmed = base::trim_white_space(name);
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxServerName) {
        return base::err(ApiError{400, "invalid_request", "sunucu adi 1-64 karakter olmali"});
    }
    managed->first->info.name = std::move(trimmed);
    return managed->first->info;
}

ModelResult<ServerInfo> Model::change_server_icon(const std::string& caller,
                                                  const std::string& server_id,
                                                  const std::string& icon_hash) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    managed->first->info.icon_hash = icon_hash;
    return managed->first->info;
}

ModelResult<void> Model::delete_server(const std::string& caller, const std::string& server_id,
                                       const std::string& confirm_name) {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    const ServerRecord& server = **view;
    if (server.info.owner_id != caller) {
        return base::err(ApiError{403, "forbidden", "sunucuyu yalnizca sahibi silebilir"});
    }
    if (confirm_name != server.info.name) {
        return base::err(ApiError{400, "invalid_request", "onay adi sunucu adiyla eslesmiyor"});
    }
    for (const auto& id : server.channel_order) channels_.erase(id);
    std::erase_if(invites_,
                  [&](const auto& invite) { return invite.second.server_id == server_id; });
    servers_.erase(server_id);
    return {};
}

}  // namespace pelmaris::testserver
