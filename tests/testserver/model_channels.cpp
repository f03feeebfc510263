// The model's channel changes, for owners and admins (the rule is in model_roles.cpp):
//  - A name is trimmed of Unicode white space and must then hold 1-48 characters (400
//    invalid_request "kanal adi 1-48 karakter olmali"); the type is "text" or "voice" (400
//    invalid_request "kanal turu 'text' veya 'voice' olmali"); the category, when given, is one
//    of the server's (404 not_found "kategori bulunamadi").
//  - Creating needs the rank too, with its own text (403 forbidden "kanal acmak icin yonetici
//    olmalisin"). A new channel goes to the end of the server's order.
//  - A channel of another server, or none, is 404 not_found "kanal bulunamadi".
#include <algorithm>

#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

constexpr std::size_t kMaxChannelName = 48;

ModelResult<std::string> channel_name(const std::string& name) {
    std::string trimmed = base::trim_white_space(name);
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxChannelName) {
        return base::err(ApiError{400, "invalid_request", "kanal adi 1-48 karakter olmali"});
    }
    return trimmed;
}

// The server's channel with this id; none for a channel of another server.
ChannelInfo* server_channel(std::map<std::string, ChannelInfo>& channels,
                            const std::string& server_id, const std::string& channel_id) {
    const auto found = channels.find(channel_id);
    if (found == channels.end() || found->second.server_id != server_id) return nullptr;
    return &found->second;
}

ApiError channel_not_found() {
    return {404, "not_found", "kanal bulunamadi"};
}

}  // namespace

ModelResult<std::pair<ChannelInfo, std::int64_t>> Model::create_channel(
    const std::string& caller, const std::string& server_id, const std::string& name,
    const std::string& type, const std::string& category_id) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id, "kanal acmak icin yonetici olmalisin");
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    auto trimmed = channel_name(name);
    if (!trimmed) return base::err(trimmed.error());
    if (type != "text" && type != "voice") {
        return base::err(ApiError{400, "invalid_request", "kanal turu 'text' veya 'voice' olmali"});
    }
    if (!category_id.empty() &&
        std::none_of(server.categories.begin(), server.categories.end(),
                     [&](const CategoryInfo& category) { return category.id == category_id; })) {
        return base::err(ApiError{404, "not_found", "kategori bulunamadi"});
    }
    const std::string id = next_id_locked();
    ChannelInfo channel{id, server_id, std::move(*trimmed), type, category_id};
    channels_[id] = channel;
    server.channel_order.push_back(id);
    return std::pair{channel, static_cast<std::int64_t>(server.channel_order.size() - 1)};
}

ModelResult<ChannelInfo> Model::rename_channel(const std::string& caller,
                                               const std::string& server_id,
                                               const std::string& channel_id,
                                               const std::string& name) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ChannelInfo* channel = server_channel(channels_, server_id, channel_id);
    if (!channel) return base::err(channel_not_found());
    auto trimmed = channel_name(name);
    if (!trimmed) return base::err(trimmed.error());
    channel->name = std::move(*trimmed);
    return *channel;
}

ModelResult<void> Model::delete_channel(const std::string& caller, const std::string& server_id,
                                        const std::string& channel_id) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    if (!server_channel(channels_, server_id, channel_id)) return base::err(channel_not_found());
    channels_.erase(channel_id);
    auto& order = managed->first->channel_order;
    order.erase(std::remove(order.begin(), order.end(), channel_id), order.end());
    return {};
}

}  // namespace pelmaris::testserver
