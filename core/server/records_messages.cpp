/*
 * Turns JSON objects into history messages and read positions. The small helpers at the top fetch
 * one value each and answer a missing or unusable one with nothing, an empty text or 0. The
 * readers then decide which of those costs the whole record: only the message's own id, or the
 * channel id of a read position.
 */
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

// The string a pointer names, else nothing.
std::optional<std::string_view> string_at(const json::value& value, std::string_view pointer) {
    const auto* found = detail::at_pointer(value, pointer);
    if (!found || !found->is_string()) return std::nullopt;
    // The view points into the JSON value, so it must be copied before that value goes away.
    const auto& text = found->get_string();
    return std::string_view(text.data(), text.size());
}

// An id the pointer names; the empty text when it is missing, not a string or over its bound.
std::string id_at(const json::value& value, std::string_view pointer) {
    const auto id = string_at(value, pointer);
    if (!id || !within_identifier_bound(*id)) return {};
    return std::string(*id);
}

// Text "42" and the number 42 both give 42; a negative number gives 0, the same as a missing key.
std::uint64_t message_id_member(const json::value& object, std::string_view key) {
    const auto* found = base::member(object, key);
    if (!found) return 0;
    const auto id = json_unsigned_id_string(*found);
    return id ? message_id_number(*id) : 0;
}

}  // namespace

std::optional<HistoryMessage> read_history_message(const json::value& value) {
    HistoryMessage message;
    message.id = id_at(value, "/id");
    // An id over its bound also arrives here as empty, so it refuses the message too.
    if (message.id.empty()) return std::nullopt;
    message.channel_id = id_at(value, "/channel_id");
    message.author_id = id_at(value, "/author/id");
    message.author_username =
        bounded_text(string_at(value, "/author/username").value_or(""), TextKind::DisplayName);
    if (const auto hash = string_at(value, "/author/avatar_hash");
        hash && within_identifier_bound(*hash)) {
        // Any string within the bound is kept, without a check that it is an image hash.
        message.author_avatar_hash = std::string(*hash);
    }
    // The content is kept whole here; the history loader refuses one over the server's limit.
    message.content = std::string(string_at(value, "/content").value_or(""));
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
    // The cap comes before the narrowing: 4294967297 becomes 100, where a bare cast would give 1.
    state.unread_count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(base::uint_member(value, "unread_count").value_or(0), 100));
    return state;
}

// A channel that appears twice in the array stays twice in the list.
std::vector<ReadState> read_read_state_list(const json::value& value) {
    return detail::read_each_if_array(value, read_read_state);
}

}  // namespace pelmaris::server
