// Events that carry messages and unread marks: new and deleted messages, read positions from
// another device, and new direct-message channels.

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>

#include "core/base/isolate.h"
#include "core/base/json.h"
#include "core/gateway/event_handlers.h"
#include "core/server/message_retention.h"
#include "core/server/records_rules.h"
#include "core/shell/appliers.h"
#include "core/shell/message_retention.h"
#include "core/shell/notifications.h"

namespace pelmaris::gateway::events {

namespace json = boost::json;
using server::TextKind;
using shell::AppState;

namespace {

constexpr std::uint32_t kMaxUnreadCount = 100;

// "#channel (server)" for a server channel; none for a direct message.
std::optional<std::string> notification_location(const AppState& state,
                                                 const shell::ChannelRecord& channel) {
    if (channel.kind == "dm") return std::nullopt;
    std::string_view server_name;
    if (channel.server_id) {
        const auto& servers = state.my_servers;
        const auto server = std::find_if(servers.begin(), servers.end(), [&](const auto& entry) {
            return entry.id == *channel.server_id;
        });
        if (server != servers.end()) server_name = server->name;
    }
    // Each name in its own isolate, so direction controls in one reorder nothing around it.
    return fmt::format("#{} ({})", base::isolated(channel.name), base::isolated(server_name));
}

// The channel the user looks at; none while the friends page covers it.
std::string_view viewed_channel(const AppState& state) {
    if (state.home_active && state.friends_open) return {};
    return state.active_channel_id;
}

}  // namespace

namespace {

// A message event as the reducer takes it in: with its id, for a channel I have, within the
// server's limit.
struct IncomingMessage {
    std::string id;
    std::string channel_id;
    std::string author_id;
    std::string author_name;
    std::string content;
    const shell::ChannelRecord* channel = nullptr;
};

std::optional<IncomingMessage> read_incoming(const AppState& state, const json::value& data) {
    // A message without its id (none, empty or over the bound) is no message: held with an
    // empty id it would stand for every other one without an id.
    const auto id = server::id_member(data, "id");
    if (!id || id->empty()) return std::nullopt;
    const auto channel_text = server::id_member(data, "channel_id");
    if (!channel_text || channel_text->empty()) return std::nullopt;
    // A message for a channel the user does not have, or longer than the server itself allows,
    // did not come from the server as it works: nothing of it is taken in, kept or shown.
    const auto record = state.channel_map.find(std::string(*channel_text));
    if (record == state.channel_map.end()) return std::nullopt;
    IncomingMessage message;
    const std::string_view sent = base::text_member(data, "content").value_or("");
    if (!server::within_server_message_limit(sent)) return std::nullopt;
    message.content = std::string(sent);
    message.channel_id = std::string(*channel_text);
    message.id = std::string(*id);
    message.channel = &record->second;
    if (const json::value* author = base::member(data, "author")) {
        message.author_id = std::string(server::id_member(*author, "id").value_or(""));
        if (auto name = server::read_text_member(*author, "username", TextKind::DisplayName);
            name && !name->empty())
            message.author_name = std::move(*name);
    }
    return message;
}

// The author's name and avatar, then the message among the channel's held ones. False when it
// was held already.
bool hold_message(AppState& state, const IncomingMessage& message, const json::value& data,
                  EventEffects& effects) {
    const auto& author_id = message.author_id;
    if (const json::value* author = base::member(data, "author")) {
        // Most messages repeat a name already learned: only a new one changes the table (and
        // what the snapshot derives from it).
        if (const auto known = state.author_names.find(author_id);
            !message.author_name.empty() && !author_id.empty() &&
            (known == state.author_names.end() || known->second != message.author_name)) {
            state.author_names.edit().insert_or_assign(author_id, message.author_name);
        }
        // An avatar learned from a message never overrides one a member list or profile gave;
        // only a user not known yet changes the table (and what the snapshot derives from it).
        if (const auto hash = server::id_member(*author, "avatar_hash");
            hash && !state.avatar_hashes.contains(author_id)) {
            state.avatar_hashes.edit().try_emplace(author_id, *hash);
        }
    }

    auto& messages = state.message_cache.edit(message.channel_id);
    const bool repeated =
        std::any_of(messages.begin(), messages.end(),
                    [&](const shell::Message& cached) { return cached.id == message.id; });
    if (repeated) return false;
    const std::size_t held_before = messages.size();
    messages.push_back(
        shell::Message{message.id, message.channel_id, author_id, message.content, 0, 0});
    shell::drop_beyond_kept(messages);
    // A channel already at its bound drops its oldest message for this one.
    effects.kept_change =
        static_cast<std::int64_t>(messages.size()) - static_cast<std::int64_t>(held_before);
    return true;
}

// The message in its channel's read position: counted as the newest, unread unless mine or
// viewed (then acknowledged), and a notification queued when I should hear of it. A replayed
// message says whether it was viewed when it came: the view may have moved since.
void mark_arrival(AppState& state, const IncomingMessage& message,
                  std::optional<bool> viewed_on_arrival = std::nullopt) {
    const std::string& channel_id = message.channel_id;
    const std::uint64_t number = server::message_id_number(message.id);
    const bool own = is_me(state, message.author_id);
    auto& read = state.read_states.edit(channel_id);
    if (state.blocked_ids.contains(message.author_id)) {
        // A blocked author's message is only counted as the newest one: no unread mark, no
        // acknowledgement, no notification.
        read.last_message_id = std::max(read.last_message_id, number);
        return;
    }

    const bool viewing =
        viewed_on_arrival.value_or(channel_id == viewed_channel(state) && !state.window_unfocused);
    if (number > read.last_message_id) {
        read.last_message_id = number;
        if (own) {
            // What I wrote myself I have read; the server knows that without an acknowledgement.
            read.last_read_id = std::max(read.last_read_id, number);
            read.unread_count = 0;
            return;
        }
        if (number > read.last_read_id) {
            read.unread_count = std::min(read.unread_count + 1, kMaxUnreadCount);
        }
    }

    // A message with an unreadable id (number 0) has nothing to acknowledge.
    if (viewing && !own && number != 0) {
        read.last_read_id = std::max(read.last_read_id, number);
        if (read.last_read_id >= read.last_message_id) read.unread_count = 0;
        state.pending_acks.push_back(shell::PendingAck{channel_id, std::to_string(number)});
    }

    if (own || viewing || state.notifications_off) return;
    const shell::ChannelRecord& channel = *message.channel;
    if (shell::is_muted(state, channel_id, &channel)) return;

    const auto location = notification_location(state, channel);
    auto preview = shell::notification_preview(
        message.author_name, location ? std::optional<std::string_view>(*location) : std::nullopt,
        message.content,
        state.content_hidden ? shell::PreviewText::Hide : shell::PreviewText::Include);
    state.pending_notifications.push_back(
        shell::PendingNotification{std::move(preview.title), std::move(preview.body), channel_id});
}

}  // namespace

namespace {

// A deleted message that counted as unread counts no more, as a fresh read of my read states
// would show: two unread messages both deleted leave the channel read.
void forget_unread(AppState& state, std::string_view channel_id, std::uint64_t number,
                   const std::vector<shell::Message>& held) {
    const auto found = state.read_states.find(channel_id);
    if (found == state.read_states.end() || number == 0) return;
    const shell::ReadPosition& now = found->second;
    if (number <= now.last_read_id || now.unread_count == 0) return;
    auto& read = state.read_states.edit(channel_id);
    --read.unread_count;
    if (number != read.last_message_id) return;
    std::uint64_t newest = read.last_read_id;
    for (const auto& message : held)
        newest = std::max(newest, server::message_id_number(message.id));
    read.last_message_id = newest;
}

}  // namespace

void message_create(AppState& state, const json::value& data, EventEffects& effects) {
    const auto message = read_incoming(state, data);
    if (!message) return;
    // The cache write happens for a repeat too: it is keyed by id, so the row stays one.
    effects.message_to_store = server::store::StoredMessage{message->id, message->channel_id,
                                                            message->author_id, message->content};
    if (hold_message(state, *message, data, effects)) mark_arrival(state, *message);
}

void hold_replayed_message(AppState& state, const json::value& data) {
    EventEffects ignored;
    if (const auto message = read_incoming(state, data))
        (void)hold_message(state, *message, data, ignored);
}

void mark_replayed_message(AppState& state, const json::value& data, bool read_on_arrival) {
    if (const auto message = read_incoming(state, data))
        mark_arrival(state, *message, read_on_arrival);
}

void message_delete(AppState& state, const json::value& data, EventEffects& effects) {
    const auto id = server::id_member(data, "id");
    if (!id) return;
    // The cache row goes whatever the channel says: the id alone names it.
    effects.message_to_delete = std::string(*id);

    const auto channel_id = server::id_member(data, "channel_id");
    if (!channel_id) return;
    auto* list = state.message_cache.edit_if_present(*channel_id);
    if (!list) return;
    const auto erased =
        std::erase_if(*list, [&](const shell::Message& cached) { return cached.id == *id; });
    if (erased == 0) return;
    // The cache keeps one row per id, however many copies were held.
    effects.kept_change = -1;
    forget_unread(state, *channel_id, server::message_id_number(*id), *list);
}

void read_state(AppState& state, const json::value& data, EventEffects&) {
    const auto channel_id = server::id_member(data, "channel_id");
    const auto last_read_id = server::id_member(data, "last_read_id");
    if (!channel_id || !last_read_id) return;
    auto& read = state.read_states.edit(*channel_id);
    read.last_read_id = std::max(read.last_read_id, server::message_id_number(*last_read_id));
    if (read.last_read_id >= read.last_message_id) read.unread_count = 0;
}

void dm_create(AppState& state, const json::value& data, EventEffects&) {
    const json::value* channel = base::member(data, "channel");
    const auto channel_id = channel ? server::id_member(*channel, "id") : std::nullopt;
    if (!channel_id) return;

    // The peer is the first member that is not me; a member without a text id counts as not me.
    const json::value* peer = nullptr;
    if (const auto* members = base::member(data, "members"); members && members->is_array()) {
        for (const auto& element : members->get_array()) {
            const auto element_id = server::id_member(element, "id");
            if (element_id && *element_id == state.my_user_id) continue;
            peer = &element;
            break;
        }
    }

    shell::ChannelRecord record;
    record.kind = "dm";
    record.name = "DM";
    if (peer) {
        if (auto title = server::read_text_member(*peer, "username", TextKind::DisplayName)) {
            record.name = std::move(*title);
        }
        if (const auto peer_id = server::id_member(*peer, "id")) record.dm_peer_id = *peer_id;
    }
    state.channel_map.edit().insert_or_assign(std::string(*channel_id), std::move(record));
}

}  // namespace pelmaris::gateway::events
