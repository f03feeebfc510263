// The gateway's state: streams, numbering, replay, subscriptions and the client frame log. The
// sockets are in gateway_socket.cpp; this file never blocks.
#include "tests/testserver/gateway.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <charconv>

#include "tests/testserver/crypto.h"
#include "tests/testserver/gateway_messages.h"
#include "tests/testserver/gateway_voice.h"
#include "tests/testserver/router.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// "s" appears only on events counted by a stream, and "d" only when a value is passed, so a pong
// is just {"op":"pong"} while hello and ready carry "d" without "s".
std::string frame_text(std::string_view op, std::optional<std::uint64_t> seq,
                       const json::value* d) {
    json::object frame{{"op", op}};
    if (seq) frame["s"] = *seq;
    if (d) frame["d"] = *d;
    return json::serialize(frame);
}

// The whole text must be a decimal number that fits 64 bits. "42" gives 42, while "", "42x", "-1"
// or an overflowing value gives nullopt, which try_resume_locked refuses just as it refuses a
// missing seq.
std::optional<std::uint64_t> parse_seq(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

Gateway::Gateway(Model& model) : model_(model) {}
Gateway::~Gateway() = default;

// Only attach reads the interval, so connections that already had their hello keep the value they
// were told.
void Gateway::set_heartbeat_interval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    heartbeat_ = interval;
}

void Gateway::set_write_observer(std::function<void(std::string_view frame)> observer) {
    std::lock_guard lock(mutex_);
    write_observer_ = std::move(observer);
}

// The event is numbered and buffered before the connection is looked at, so a stream nobody is
// connected to still advances and can replay it later. The result only says whether a live
// connection had it queued.
bool Gateway::deliver_locked(Stream& stream, const std::string& op, const json::value& d) {
    const std::uint64_t seq = ++stream.counter;
    std::string text = frame_text(op, seq, &d);
    stream.buffer.emplace_back(seq, text);
    // Sequence numbers in the buffer are consecutive and end at counter. After event 1001 the
    // oldest entry, 1, is gone and 2 to 1001 remain; try_resume_locked relies on this to judge by
    // size alone.
    if (stream.buffer.size() > replay_capacity) stream.buffer.pop_front();
    const auto link = stream.link.lock();
    // A link marked for dropping takes no further events, so its writer can finish; the client
    // finds them in the buffer when it resumes.
    if (!link || link->drop) return false;
    link->outbox.push_back(std::move(text));
    link->wake();
    return true;
}

// Called from attach and detach with mutex_ already held. It has to use the _locked emitter,
// because std::mutex is not recursive and emit_to_user would lock it again.
void Gateway::announce_presence_locked(const std::string& user_id, bool online) {
    const json::value d{{"user_id", user_id}, {"status", online ? "online" : "offline"}};
    for (const auto& relationship : model_.relationships_of(user_id)) {
        emit_to_user_locked(relationship.user_id, "presence_update", d);
    }
}

std::size_t Gateway::emit_to_user(const std::string& user_id, const std::string& op,
                                  json::value d) {
    std::lock_guard lock(mutex_);
    return emit_to_user_locked(user_id, op, d);
}

std::size_t Gateway::emit_to_user_locked(const std::string& user_id, const std::string& op,
                                         const json::value& d) {
    std::size_t reached = 0;
    // stream_order_ gives creation order, which the map cannot, since its keys are random ids.
    // Both containers must hold the same ids, or at() throws.
    for (const auto& id : stream_order_) {
        Stream& stream = streams_.at(id);
        if (stream.user_id == user_id && deliver_locked(stream, op, d)) ++reached;
    }
    return reached;
}

std::size_t Gateway::emit_to_server(const std::string& server_id, const std::string& op,
                                    json::value d) {
    std::lock_guard lock(mutex_);
    std::size_t reached = 0;
    for (const auto& id : stream_order_) {
        Stream& stream = streams_.at(id);
        // The subscription test comes first, so a stream outside the server uses up no sequence
        // number. A subscribed stream without a connection keeps the event but is not counted.
        if (stream.subscriptions.contains(server_id) && deliver_locked(stream, op, d)) ++reached;
    }
    return reached;
}

// Dropping only marks the link and wakes its writer; the link stays in links_ until detach. One
// already marked keeps its first style and is not counted again.
std::size_t Gateway::drop_locked(const std::function<bool(const GatewayLink&)>& which,
                                 DropStyle style) {
    std::size_t dropped = 0;
    for (auto& [id, link] : links_) {
        if (link->drop || !which(*link)) continue;
        link->drop = style;
        link->wake();
        ++dropped;
    }
    return dropped;
}

std::size_t Gateway::drop_user(const std::string& user_id, DropStyle style) {
    std::lock_guard lock(mutex_);
    return drop_locked([&](const GatewayLink& link) { return link.user_id == user_id; }, style);
}

std::size_t Gateway::silence_user(const std::string& user_id, Silence how) {
    std::lock_guard lock(mutex_);
    std::size_t silenced = 0;
    for (auto& [id, link] : links_) {
        // A link already being dropped is left alone, so its queued frames still go out. Passing
        // Silence::none makes a silent link carry frames again, but those that take discarded
        // meanwhile are not sent on it.
        if (link->drop || link->user_id != user_id) continue;
        link->silence = how;
        ++silenced;
    }
    return silenced;
}

std::size_t Gateway::drop_all(DropStyle style) {
    std::lock_guard lock(mutex_);
    return drop_locked([](const GatewayLink&) { return true; }, style);
}

// A connection counts until detach removes it, so one that was just dropped is still included.
// Wait for the new count after a drop instead of reading it at once.
std::size_t Gateway::live_connections() const {
    std::lock_guard lock(mutex_);
    return links_.size();
}

std::size_t Gateway::live_connections(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [id, link] : links_) count += link->user_id == user_id ? 1 : 0;
    return count;
}

bool Gateway::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The wait releases mutex_, and attach and detach wake it. The match is exact: if the count
    // passes through the wanted value and moves on before this thread runs, the wait goes on.
    return changed_.wait_for(lock, limit, [&] { return links_.size() == count; });
}

std::vector<std::string> Gateway::streams_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& id : stream_order_) {
        if (streams_.at(id).user_id == user_id) ids.push_back(id);
    }
    return ids;
}

std::set<std::string> Gateway::subscriptions(const std::string& stream_id) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? std::set<std::string>{} : found->second.subscriptions;
}

std::uint64_t Gateway::last_seq(const std::string& stream_id) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(stream_id);
    return found == streams_.end() ? 0 : found->second.counter;
}

// The id must leave both containers together, because the emitters look up every id of
// stream_order_ with at(). A connection on the stream stays open and still gets pongs, but no more
// events, and its subscribe frames find no stream.
void Gateway::forget_stream(const std::string& stream_id) {
    std::lock_guard lock(mutex_);
    streams_.erase(stream_id);
    std::erase(stream_order_, stream_id);
}

void Gateway::forget_streams() {
    std::lock_guard lock(mutex_);
    streams_.clear();
    stream_order_.clear();
}

std::vector<ClientFrame> Gateway::frames(std::string_view op) const {
    std::lock_guard lock(mutex_);
    std::vector<ClientFrame> list;
    for (const auto& frame : frames_) {
        if (op.empty() || frame.op == op) list.push_back(frame);
    }
    return list;
}

bool Gateway::wait_for_frames(std::string_view op, std::size_t count,
                              std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts what is in the log now, not what arrived since the call, so frames from earlier steps
    // satisfy the wait unless clear_frames ran first. With a count of 0 it returns true at once.
    return changed_.wait_for(lock, limit, [&] {
        std::size_t seen = 0;
        for (const auto& frame : frames_) seen += op.empty() || frame.op == op ? 1 : 0;
        return seen >= count;
    });
}

void Gateway::clear_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
}

std::variant<std::string, HttpResponse> Gateway::admit(const HttpRequest& request,
                                                       bool is_upgrade) const {
    const auto token = request.query_param("token");
    // The token is judged before the method and the upgrade, so a plain GET gets 401 without a
    // valid token and 400 with one.
    const auto user = token ? model_.user_for_access_token(*token) : std::nullopt;
    if (!user) return unauthorized_response();
    if (request.method != "GET" || !is_upgrade) {
        return error_response(400, "invalid_request", "websocket yukseltmesi bekleniyor");
    }
    return *user;
}

// The new stream has no subscriptions and its counter is 0, so its first event gets seq 1. Its
// link is left unset: attach fills it in, as it holds the shared_ptr that the weak_ptr needs.
std::string Gateway::open_stream_locked(GatewayLink& link) {
    std::string id = "st_" + random_hex(12);
    Stream stream;
    stream.user_id = link.user_id;
    streams_[id] = std::move(stream);
    stream_order_.push_back(id);
    return id;
}

// Every check comes before the first change, so after false both the link and the stream are as
// they were and attach can open a new stream on the same link.
bool Gateway::try_resume_locked(GatewayLink& link, const std::string& stream_id,
                                std::optional<std::uint64_t> seq) {
    const auto found = streams_.find(stream_id);
    if (found == streams_.end() || !seq) return false;
    Stream& stream = found->second;
    // Every event after seq must still be in the buffer.
    if (stream.user_id != link.user_id || *seq > stream.counter ||
        stream.counter - *seq > stream.buffer.size()) {
        return false;
    }
    // The old connection may still look alive when its client has already reconnected. It is told
    // to close, since a stream delivers to one link and that link is replaced below.
    if (const auto previous = stream.link.lock(); previous && !previous->drop) {
        previous->drop = DropStyle::close;
        previous->wake();
    }
    std::vector<std::string> replay;
    // The stored text already holds its original "s", so it is sent again unchanged. A seq equal
    // to counter replays nothing, and the buffer is not trimmed, so a later resume may start from
    // the same seq again.
    for (const auto& [event_seq, text] : stream.buffer) {
        if (event_seq > *seq) replay.push_back(text);
    }
    const json::value resumed{{"replayed", replay.size()}};
    link.outbox.push_back(frame_text("resumed", std::nullopt, &resumed));
    for (auto& text : replay) link.outbox.push_back(std::move(text));
    link.stream_id = stream_id;
    stream.link = links_.at(link.id);
    return true;
}

std::shared_ptr<GatewayLink> Gateway::attach(const std::string& user_id, const HttpRequest& request,
                                             std::function<void()> wake) {
    auto link = std::make_shared<GatewayLink>();
    link->user_id = user_id;
    link->wake = std::move(wake);
    const auto account = model_.account(user_id);
    const auto servers = model_.servers_of(user_id);

    std::lock_guard lock(mutex_);
    link->id = next_link_++;
    link->written = write_observer_;
    // The link must be registered before the resume is tried, because try_resume_locked fetches
    // its shared_ptr from links_ by id.
    links_[link->id] = link;
    const json::value hello{{"heartbeat_interval_ms", heartbeat_.count()}};
    // No wake is needed for the frames queued here: the writer starts after attach returns and
    // calls take before it first waits.
    link->outbox.push_back(frame_text("hello", std::nullopt, &hello));

    const auto resume = request.query_param("stream");
    if (resume && try_resume_locked(*link, *resume, parse_seq(request.query_param("seq")))) {
        // resumed and the replay are queued
    } else {
        // The refusal goes out ahead of ready, so the client learns that its old stream is gone
        // before it reads the new stream_id. It has to subscribe again, as the new stream starts
        // without subscriptions.
        if (resume) link->outbox.push_back(frame_text("invalid_stream", std::nullopt, nullptr));
        link->stream_id = open_stream_locked(*link);
        streams_.at(link->stream_id).link = link;
        json::array server_list;
        for (const auto& server : servers) {
            json::object entry{{"id", server.id}, {"name", server.name}};
            if (!server.icon_hash.empty()) entry["icon_hash"] = server.icon_hash;
            server_list.push_back(std::move(entry));
        }
        // Boost.JSON turns a braced list into an object when each element is a pair starting with
        // a string, and into an array otherwise. Keep that shape when adding fields.
        const json::value ready{
            {"user",
             {{"id", user_id}, {"username", account ? account->username : std::string("?")}}},
            {"stream_id", link->stream_id},
            {"servers", std::move(server_list)}};
        link->outbox.push_back(frame_text("ready", std::nullopt, &ready));
    }
    if (model_.set_online(user_id, true)) announce_presence_locked(user_id, true);
    changed_.notify_all();
    return link;
}

// The handlers get the user but not the connection, so an answer cannot be limited to the socket
// the frame came in on.
void Gateway::answer_as(const std::string& user_id, std::string_view op, const json::value& d) {
    if (op == "message_create_send") answer_message_send(*this, model_, user_id, d);
    if (op == "voice_state_update") answer_voice_state_update(*this, model_, user_id, d);
    if (op == "webrtc_signal_send") answer_webrtc_signal_send(*this, user_id, d);
}

void Gateway::receive(GatewayLink& link, std::string text) {
    {
        // The lock has its own scope because answer_as below must run without it. A frame lost to
        // silence is neither answered nor logged.
        std::lock_guard lock(mutex_);
        if (link.silence == Silence::both_ways) return;
    }
    ClientFrame frame;
    boost::system::error_code error;
    const json::value value = json::parse(text, error);
    // Text that is not a JSON object leaves op empty and d null. It triggers no answer but still
    // reaches the log with its raw text, so tests can see malformed frames.
    const json::object* object = !error && value.is_object() ? &value.as_object() : nullptr;
    if (object) {
        if (const auto* op = object->if_contains("op"); op && op->is_string()) {
            frame.op = std::string(op->as_string());
        }
        if (const auto* d = object->if_contains("d")) frame.d = *d;
    }
    // Membership is checked before the lock: the model has its own.
    std::string subscribe_to;
    // A subscribe for a server the user is not a member of, or without a string server_id, leaves
    // subscribe_to empty. The client gets no error; the frame is only logged.
    if (frame.op == "subscribe" && frame.d.is_object()) {
        const auto* server_id = frame.d.as_object().if_contains("server_id");
        if (server_id && server_id->is_string() &&
            model_.is_member(std::string(server_id->as_string()), link.user_id)) {
            subscribe_to = std::string(server_id->as_string());
        }
    }

    // Posting emits under the gateway's lock itself, so it runs before the lock is taken.
    answer_as(link.user_id, frame.op, frame.d);

    // The frame is logged after answer_as has returned, so once wait_for_frames sees a
    // message_create_send, its message_create or error has already been emitted.
    std::lock_guard lock(mutex_);
    frame.index = next_frame_++;
    frame.connection = link.id;
    frame.user_id = link.user_id;
    frame.stream_id = link.stream_id;
    frame.text = std::move(text);
    // The pong goes straight to this link's outbox, without a number or a place in the buffer, so
    // heartbeats neither use up sequence numbers nor push events out of the replay.
    if (frame.op == "ping" && !link.drop) {
        link.outbox.push_back(frame_text("pong", std::nullopt, nullptr));
        link.wake();
    }
    if (!subscribe_to.empty()) {
        const auto stream = streams_.find(link.stream_id);
        // The stream can be missing if forget_stream or forget_streams ran while the connection
        // stayed open.
        if (stream != streams_.end()) {
            stream->second.subscriptions.insert(subscribe_to);
            // Who already sits in the server's rooms is told only here, on every subscribe:
            // the client applies a repeated state once. Read under the gateway's lock, so a
            // change made meanwhile reaches this stream after the replay, never before it.
            for (const auto& seat : model_.voice_seats(subscribe_to)) {
                deliver_locked(stream->second, "voice_state",
                               voice_state_event(seat.channel_id, seat.user_id, seat.username,
                                                 false, seat.flags));
            }
        }
    }
    frames_.push_back(std::move(frame));
    changed_.notify_all();
}

Gateway::Outgoing Gateway::take(GatewayLink& link) {
    std::lock_guard lock(mutex_);
    Outgoing outgoing;
    // A silent path loses what is sent on it; the stream's buffer still has the events.
    if (link.silence == Silence::none) {
        outgoing.frames.assign(std::make_move_iterator(link.outbox.begin()),
                               std::make_move_iterator(link.outbox.end()));
    }
    // Cleared for a silent link too, so its frames are discarded rather than saved up. The drop is
    // still handed over, so a silent connection can be ended.
    link.outbox.clear();
    outgoing.drop = link.drop;
    return outgoing;
}

// Only the link is removed. The stream keeps its buffer, counter and subscriptions, so a later
// attach can resume it.
void Gateway::detach(const GatewayLink& link) {
    std::lock_guard lock(mutex_);
    links_.erase(link.id);
    bool still_online = false;
    // The link was erased first, so it does not count itself. A user with two connections goes
    // offline only when the second one ends, and a reconnect that attaches before the old link
    // detaches causes no offline event.
    for (const auto& [id, other] : links_) still_online |= other->user_id == link.user_id;
    if (!still_online && model_.set_online(link.user_id, false)) {
        announce_presence_locked(link.user_id, false);
    }
    changed_.notify_all();
}

}  // namespace pelmaris::testserver
