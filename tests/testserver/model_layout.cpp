// The model's categories and channel layout, for owners and admins (the rule is in
// model_roles.cpp):
//  - A category name is trimmed of Unicode white space and must then hold 1-48 characters (400
//    invalid_request "kategori adi 1-48 karakter olmali"). A new category goes last.
//  - A category of another server, or none, is 404 not_found "kategori bulunamadi"; deleting one
//    leaves its channels without a category.
//  - A layout write names categories and channels of the server only (404 "kategori
//    bulunamadi" / "kanal bulunamadi" otherwise, nothing changed). The listed categories and
//    channels come first, in the order given; the ones left out keep their order after them.
//    A listed channel takes the category given ("" for none). A channel order is a layout
//    write of the channels' order alone.
// Every change answers the server's layout afterwards.
#include <algorithm>
#include <set>

#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

constexpr std::size_t kMaxCategoryName = 48;

ModelResult<std::string> category_name(const std::string& name) {
    std::string trimmed = base::trim_white_space(name);
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxCategoryName) {
        return base::err(ApiError{400, "invalid_request", "kategori adi 1-48 karakter olmali"});
    }
    return trimmed;
}

ApiError category_not_found() {
    return {404, "not_found", "kategori bulunamadi"};
}

ApiError channel_not_found() {
    return {404, "not_found", "kanal bulunamadi"};
}

std::vector<CategoryInfo>::iterator find_category(std::vector<CategoryInfo>& categories,
                                                  const std::string& id) {
    return std::find_if(categories.begin(), categories.end(),
                        [&](const CategoryInfo& category) { return category.id == id; });
}

// The listed items first, in the listed order, then the others in their old order.
template <class T, class IdOf>
std::vector<T> listed_first(const std::vector<T>& items, const std::vector<std::string>& order,
                            IdOf id_of) {
    std::vector<T> out;
    for (const auto& id : order) {
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const T& item) { return id_of(item) == id; });
        if (found != items.end() && std::none_of(out.begin(), out.end(), [&](const T& item) {
                return id_of(item) == id;
            })) {
            out.push_back(*found);
        }
    }
    for (const auto& item : items) {
        if (std::find(order.begin(), order.end(), id_of(item)) == order.end()) out.push_back(item);
    }
    return out;
}

}  // namespace

ModelResult<Layout> Model::create_category(const std::string& caller, const std::string& server_id,
                                           const std::string& name) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    auto trimmed = category_name(name);
    if (!trimmed) return base::err(trimmed.error());
    ServerRecord& server = *managed->first;
    server.categories.push_back({next_id_locked(), std::move(*trimmed)});
    return Layout{server_id, server.categories, channels_locked(server)};
}

ModelResult<Layout> Model::rename_category(const std::string& caller, const std::string& server_id,
                                           const std::string& category_id,
                                           const std::string& name) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    const auto category = find_category(server.categories, category_id);
    if (category == server.categories.end()) return base::err(category_not_found());
    auto trimmed = category_name(name);
    if (!trimmed) return base::err(trimmed.error());
    category->name = std::move(*trimmed);
    return Layout{server_id, server.categories, channels_locked(server)};
}

ModelResult<Layout> Model::delete_category(const std::string& caller, const std::string& server_id,
                                           const std::string& category_id) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    const auto category = find_category(server.categories, category_id);
    if (category == server.categories.end()) return base::err(category_not_found());
    server.categories.erase(category);
    for (const auto& id : server.channel_order) {
        if (channels_.at(id).category_id == category_id) channels_.at(id).category_id.clear();
    }
    return Layout{server_id, server.categories, channels_locked(server)};
}

ModelResult<Layout> Model::write_layout(
    const std::string& caller, const std::string& server_id,
    const std::vector<std::string>& category_ids,
    const std::vector<std::pair<std::string, std::string>>& channels) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    std::set<std::string> known_categories;
    for (const auto& category : server.categories) known_categories.insert(category.id);
    const std::set<std::string> known_channels(server.channel_order.begin(),
                                               server.channel_order.end());
    for (const auto& id : category_ids) {
        if (!known_categories.contains(id)) return base::err(category_not_found());
    }
    std::vector<std::string> channel_ids;
    for (const auto& [id, category] : channels) {
        if (!known_channels.contains(id)) return base::err(channel_not_found());
        if (!category.empty() && !known_categories.contains(category)) {
            return base::err(category_not_found());
        }
        channel_ids.push_back(id);
    }
    server.categories = listed_first(server.categories, category_ids,
                                     [](const CategoryInfo& category) { return category.id; });
    server.channel_order =
        listed_first(server.channel_order, channel_ids, [](const std::string& id) { return id; });
    for (const auto& [id, category] : channels) channels_.at(id).category_id = category;
    return Layout{server_id, server.categories, channels_locked(server)};
}

ModelResult<Layout> Model::order_channels(const std::string& caller, const std::string& server_id,
                                          const std::vector<std::string>& channel_ids) {
    std::lock_guard lock(mutex_);
    auto managed = managed_server_locked(caller, server_id);
    if (!managed) return base::err(managed.error());
    ServerRecord& server = *managed->first;
    for (const auto& id : channel_ids) {
        if (std::find(server.channel_order.begin(), server.channel_order.end(), id) ==
            server.channel_order.end()) {
            return base::err(channel_not_found());
        }
    }
    server.channel_order =
        listed_first(server.channel_order, channel_ids, [](const std::string& id) { return id; });
    return Layout{server_id, server.categories, channels_locked(server)};
}

}  // namespace pelmaris::testserver
