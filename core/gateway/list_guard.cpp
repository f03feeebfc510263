#include "core/gateway/list_guard.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/json.h"
#include "core/gateway/event_handlers.h"
#include "core/gateway/event_reducer.h"

namespace pelmaris::gateway {

namespace json = boost::json;

namespace {

// Never an event's name: the server sends no op with a space.
constexpr std::string_view kServerAdded = "server added";

bool in_scope(ListScope scope, std::string_view name) {
    auto any_of = [&](std::initializer_list<std::string_view> names) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    switch (scope) {
        case ListScope::session:
            return any_of({"server_update", "server_delete", "member_add", "member_update",
                           "member_remove", "user_update", "roles_update", "layout",
                           "channel_create", "channel_update", "channel_delete", "channel_order",
                           "friend_update", "friend_remove", "presence_update", "dm_create"});
        case ListScope::server_lists:
            return any_of({"server_delete", "member_add", "member_update", "member_remove",
                           "user_update", "roles_update", "layout", "channel_create",
                           "channel_delete", "channel_order"});
        case ListScope::read_states:
            return any_of({"message_create", "read_state"});
        case ListScope::mutes:
            return name == "mute_update";
        case ListScope::blocks:
            return name == "block_update";
        case ListScope::history:
            return any_of({"message_create", "message_delete"});
    }
    return false;
}

// The server an event takes from my list: a server's deletion, or my own removal from it.
std::optional<std::string_view> removed_server(const shell::AppState& state, std::string_view name,
                                               const json::value& data) {
    if (name == "server_delete") return base::text_member(data, "server_id");
    if (name != "member_remove") return std::nullopt;
    const auto user_id = base::text_member(data, "user_id");
    if (!user_id || !events::is_me(state, *user_id)) return std::nullopt;
    return base::text_member(data, "server_id");
}

}  // namespace

ListGuard::Ticket ListGuard::open() {
    open_.insert(next_);
    return next_;
}

void ListGuard::close(Ticket ticket) {
    if (const auto found = open_.find(ticket); found != open_.end()) open_.erase(found);
    drop_unneeded();
}

void ListGuard::record(std::string_view name, const json::value* data) {
    if (!data || name == "error" || name == kServerAdded) return;
    keep(name, *data);
}

void ListGuard::record_server_added(std::string_view server_id) {
    keep(kServerAdded, json::value{{"server_id", server_id}});
}

void ListGuard::keep(std::string_view name, json::value data) {
    if (open_.empty()) return;
    events_.push_back(Event{next_++, std::string(name), std::move(data)});
    if (events_.size() > kHeldEvents) events_.pop_front();
}

void ListGuard::drop_unneeded() {
    const Ticket oldest_needed = open_.empty() ? next_ : *open_.begin();
    while (!events_.empty() && events_.front().number < oldest_needed) events_.pop_front();
}

bool ListGuard::added_after(std::deque<Event>::const_iterator from,
                            std::string_view server_id) const {
    return std::any_of(std::next(from), events_.end(), [&](const Event& event) {
        return event.name == kServerAdded &&
               base::text_member(event.data, "server_id") == server_id;
    });
}

bool ListGuard::replay(shell::AppState& state, Ticket ticket, ListScope scope) const {
    // Their notifications and acknowledgements were queued the first time.
    const std::size_t notifications = state.pending_notifications.size();
    const std::size_t acks = state.pending_acks.size();
    const auto first = std::find_if(events_.begin(), events_.end(),
                                    [&](const Event& event) { return event.number >= ticket; });
    for (auto event = first; event != events_.end(); ++event) {
        if (!in_scope(scope, event->name)) continue;
        // Applied live before the command's write that put the server back.
        if (const auto server_id = removed_server(state, event->name, event->data);
            server_id && added_after(event, *server_id)) {
            continue;
        }
        // A message is one row, counted once: each list gets only its own part of it.
        if (event->name == "message_create" && scope == ListScope::history) {
            events::hold_replayed_message(state, event->data);
        } else if (event->name == "message_create") {
            events::mark_replayed_message(state, event->data);
        } else {
            (void)apply_event(state, event->name, std::nullopt, &event->data);
        }
    }
    auto& queued = state.pending_notifications;
    if (queued.size() > notifications) queued.erase(queued.begin() + notifications, queued.end());
    auto& queued_acks = state.pending_acks;
    if (queued_acks.size() > acks) queued_acks.erase(queued_acks.begin() + acks, queued_acks.end());
    // Every event since the ticket is held unless the bound dropped the oldest of them.
    const std::uint64_t first_held = events_.empty() ? next_ : events_.front().number;
    return first_held <= ticket;
}

std::shared_ptr<ListGuard> make_list_guard() {
    return std::make_shared<ListGuard>();
}

ListLoad::ListLoad(shell::SharedAppState& state, ListGuard& guard) : state_(state), guard_(guard) {
    (void)state_.write([&](shell::AppState&) { ticket_ = guard_.open(); });
}

ListLoad::~ListLoad() {
    (void)state_.write([&](shell::AppState&) { guard_.close(ticket_); });
}

}  // namespace pelmaris::gateway
