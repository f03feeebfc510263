#include "core/gateway/list_guard.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/json.h"
#include "core/gateway/event_handlers.h"
#include "core/gateway/event_reducer.h"
#include "core/gateway/resume_replay.h"
#include "core/server/records_rules.h"
#include "core/shell/server_lists.h"

namespace pelmaris::gateway {

namespace json = boost::json;

namespace {

// Never an event's name: the server sends no op with a space.
constexpr std::string_view kServerAdded = "server added";

// About what a value holds in memory: its strings and a fixed cost per element.
std::size_t footprint(const json::value& value) {
    constexpr std::size_t kPerElement = sizeof(json::value);
    std::size_t bytes = kPerElement;
    if (const auto* text = value.if_string()) {
        bytes += text->size();
    } else if (const auto* array = value.if_array()) {
        for (const auto& element : *array) bytes += footprint(element);
    } else if (const auto* object = value.if_object()) {
        for (const auto& member : *object) bytes += member.key().size() + footprint(member.value());
    }
    return bytes;
}

// Whether the message the event carries counts as read in its channel now.
bool read_now(const shell::AppState& state, const json::value& data) {
    const auto channel_id = base::text_member(data, "channel_id");
    const auto id = base::text_member(data, "id");
    if (!channel_id || !id) return false;
    const std::uint64_t number = server::message_id_number(*id);
    const auto read = state.read_states.find(*channel_id);
    return number != 0 && read != state.read_states.end() && read->second.last_read_id >= number;
}

// My own voice state: applied again it would turn off what I announced since (an echo is
// matched against my announcements once).
bool my_voice_echo(const shell::AppState& state, std::string_view name, const json::value& data) {
    if (name != "voice_state") return false;
    const auto user_id = base::text_member(data, "user_id");
    return user_id && events::is_me(state, *user_id);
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

void ListGuard::record(const shell::AppState& state, std::string_view name,
                       const json::value* data) {
    if (!data || name == "error" || name == kServerAdded || open_.empty()) return;
    // Applied live, it left the server in my list: a join of mine is newer than it.
    if (const auto server_id = removed_server(state, name, *data);
        server_id && shell::is_my_server(state, *server_id)) {
        return;
    }
    Event event{.name = std::string(name), .data = *data};
    if (name == "message_create") event.read_on_arrival = read_now(state, *data);
    keep(std::move(event));
}

void ListGuard::record_server_added(std::string_view server_id) {
    keep(Event{.name = std::string(kServerAdded), .data = json::value{{"server_id", server_id}}});
}

void ListGuard::supersede_before(Ticket ticket) {
    while (!events_.empty() && events_.front().number < ticket) {
        bytes_ -= events_.front().bytes;
        events_.pop_front();
    }
    // What the bound dropped before the new lists is in them too.
    if (dropped_below_ <= ticket) dropped_below_ = 0;
}

void ListGuard::limit(std::size_t events, std::size_t bytes) {
    max_events_ = events;
    max_bytes_ = bytes;
}

void ListGuard::keep(Event event) {
    if (open_.empty()) return;
    event.number = next_++;
    event.bytes = event.name.size() + footprint(event.data);
    bytes_ += event.bytes;
    events_.push_back(std::move(event));
    while (!events_.empty() && (events_.size() > max_events_ || bytes_ > max_bytes_)) {
        dropped_below_ = events_.front().number + 1;
        bytes_ -= events_.front().bytes;
        events_.pop_front();
    }
}

void ListGuard::drop_unneeded() {
    const Ticket oldest_needed = open_.empty() ? next_ : *open_.begin();
    while (!events_.empty() && events_.front().number < oldest_needed) {
        bytes_ -= events_.front().bytes;
        events_.pop_front();
    }
}

bool ListGuard::added_after(std::deque<Event>::const_iterator from,
                            std::string_view server_id) const {
    return std::any_of(std::next(from), events_.end(), [&](const Event& event) {
        return event.name == kServerAdded &&
               base::text_member(event.data, "server_id") == server_id;
    });
}

bool ListGuard::replay(shell::AppState& state, Ticket ticket) const {
    // Their notifications and acknowledgements were queued the first time.
    const std::size_t notifications = state.pending_notifications.size();
    const std::size_t acks = state.pending_acks.size();
    const auto first = std::find_if(events_.begin(), events_.end(),
                                    [&](const Event& event) { return event.number >= ticket; });
    for (auto event = first; event != events_.end(); ++event) {
        if (event->name == kServerAdded || my_voice_echo(state, event->name, event->data)) continue;
        // Applied live before the command's write that put the server back.
        if (const auto server_id = removed_server(state, event->name, event->data);
            server_id && added_after(event, *server_id)) {
            continue;
        }
        if (event->name == "message_create") {
            // One row, counted once, and read if it was read as it came.
            events::hold_replayed_message(state, event->data);
            events::mark_replayed_message(state, event->data, event->read_on_arrival);
        } else {
            (void)apply_event(state, event->name, std::nullopt, &event->data);
        }
    }
    auto& queued = state.pending_notifications;
    if (queued.size() > notifications) queued.erase(queued.begin() + notifications, queued.end());
    auto& queued_acks = state.pending_acks;
    if (queued_acks.size() > acks) queued_acks.erase(queued_acks.begin() + acks, queued_acks.end());
    return dropped_below_ <= ticket;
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
