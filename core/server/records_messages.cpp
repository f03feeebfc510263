#include "core/server/records_messages.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/base/json.h"
#include "core/server/records_detail.h"
#include "core/server/records_rules.h"

namespace pelmaris::server {

namespace json = boost::json;

namespace {

std::string text_at(const json::value& value, std::string_view pointer) {
    const auto* found = detail::at_pointer(value, pointer);
    if (!found || !found->is_string()) return {};
    return std::string(found->get_string());
}

std::uint64_t message_id_member(const json::value& object, std::string_view key) {
    const auto* found = base::member(object, key);
    if (!found) return 0;
    const auto id = json_unsigned_id_string(*found);
    return id ? message_id_number(*id) : 0;
}

}  // namespace

std::optional<HistoryMessage> read_history_message(const json::value& value) {
    const auto* id = detail::at_pointer(value, "/id");
    if (!id || !id->is_string() || id->get_string().empty()) return std::nullopt;
    HistoryMessage message;
    message.id = std::string(id->get_string());
    message.channel_id = text_at(value, "/channel_id");
    message.author_id = text_at(value, "/author/id");
    message.author_username = text_at(value, "/author/username");
    if (const auto* hash = detail::at_pointer(value, "/author/avatar_hash");
        hash && hash->is_string()) {
        message.author_avatar_hash = std::string(hash->get_string());
    }
    message.content = text_at(value, "/content");
    return message;
}

std::optional<ReadState> read_read_state(const json::value& value) {
    const auto* channel = base::member(value, "channel_id");
    if (!channel) return std::nullopt;
    auto channel_id = json_unsigned_id_string(*channel);
    if (!channel_id) return std::nullopt;
    ReadState state;
    state.channel_id = std::move(*channel_id);
    state.last_read_id = message_id_member(value, "last_read_id");
    state.last_message_id = message_id_member(value, "last_message_id");
    state.unread_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(base::uint_member(value, "unread_count").value_or(0), 100));
    return state;
}

std::vector<ReadState> read_read_state_list(const json::value& value) {
    return detail::read_each_if_array(value, read_read_state);
}

}  // namespace pelmaris::server
