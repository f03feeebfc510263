/*
 * Opens a gateway connection and turns it into a running session. gateway_connect_session builds
 * the address, opens the socket and lets run_handshake read frames until the server says ready or
 * resumed. The outcome decides how the shared state and the reader's context are prepared, and
 * only then are the heartbeat and reader tasks started. That order matters: the reader applies
 * events to the same state, so nothing may be reset once it runs. A failed socket or handshake
 * returns its error before the state is touched or a task exists.
 */
#include "core/gateway/handshake.h"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/base/json.h"
#include "core/gateway/frame.h"
#include "core/gateway/resume_replay.h"
#include "core/gateway/sent_messages.h"
#include "core/gateway/ws_client.h"
#include "core/server/records_rules.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = base::json;

namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at every step and the
// loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Everything but the unreserved characters is escaped, so '&', '#', '=' and '+' stay data.
std::string query_value(std::string_view value) {
    return boost::urls::encode(value, boost::urls::unreserved_chars);
}

// The object a pointer names, or null.
const json::value& value_at(const json::value& data, std::string_view pointer) {
    // Static, because a reference is returned and must outlive the call. A found value lies inside
    // the caller's data and is valid only as long as that is.
    static const json::value none;
    boost::system::error_code ec;
    const json::value* found = data.find_pointer(pointer, ec);
    return found ? *found : none;
}

// A server without a usable id or hash gets no entry, so a listed server may be missing here. If
// an id repeats, the last usable hash wins.
std::map<std::string, std::string> read_icon_hashes(const json::value& servers) {
    std::map<std::string, std::string> icons;
    const auto* items = servers.if_array();
    if (!items) return icons;
    for (const auto& item : *items) {
        const auto id = server::id_member(item, "id");
        auto hash = server::read_image_hash_strict(item, "icon_hash");
        if (!id || !hash) continue;
        icons[std::string(*id)] = std::move(*hash);
    }
    return icons;
}

// Data that is no object, or has no "servers", gives null, which the functions reading the list
// take as an empty one. A ready frame without servers therefore still completes the handshake.
const json::value& servers_of(const json::value& data) {
    static const json::value none;
    const auto* fields = data.if_object();
    const auto* servers = fields ? fields->if_contains("servers") : nullptr;
    return servers ? *servers : none;
}

// Subscribes in array order, each frame flushed before the next.
asio::awaitable<base::Result<void, server::RestError>> subscribe_all(FrameWriter& writer,
                                                                     const json::value& servers) {
    const auto* items = servers.if_array();
    if (!items) co_return base::Result<void, server::RestError>();
    for (const auto& item : *items) {
        // The servers the list keeps (read_ready_servers), no other.
        const auto id = server::id_member(item, "id");
        if (!id) continue;
        json::object data;
        data["server_id"] = *id;
        auto sent = co_await writer.write_text(gateway_frame_text("subscribe", json::value(data)));
        // One failed write gives up the remaining servers, and run_handshake passes the error on,
        // so no session comes from a partly subscribed connection.
        if (!sent) {
            co_return base::err(
                server::Yerel{fmt::format("subscribe gonderilemedi: {}", sent.error())});
        }
    }
    co_return base::Result<void, server::RestError>();
}

}  // namespace

std::string gateway_url(std::string_view base_url, std::string_view token,
                        const std::optional<ResumeParams>& resume) {
    std::string base = replace_all(std::string(base_url), "https://", "wss://");
    base = replace_all(std::move(base), "http://", "ws://");
    std::string url = fmt::format("{}/api/v1/gateway?token={}", base, query_value(token));
    if (resume) {
        url += fmt::format("&stream={}&seq={}", query_value(resume->stream_id), resume->last_seq);
    }
    return url;
}

// Keeps the order of the array, and an id that occurs twice is listed twice. The id test has to
// stay the same as in subscribe_all, or the list would show servers whose events were not asked
// for.
std::vector<ReadyServer> read_ready_servers(const json::value& servers) {
    std::vector<ReadyServer> list;
    const auto* items = servers.if_array();
    if (!items) return list;
    for (const auto& item : *items) {
        const auto id = server::id_member(item, "id");
        if (!id) continue;
        list.push_back({std::string(*id), server::read_text_or(item, "name", "sunucu",
                                                               server::TextKind::ServerName)});
    }
    return list;
}

// The fallback stands in for a missing key, a negative number, a fraction or another type, but not
// for zero: 12 gives 12, 0 gives 0 and -1 gives the fallback.
std::uint64_t read_count(const json::value* data, std::string_view key, std::uint64_t fallback) {
    const auto* fields = data ? data->if_object() : nullptr;
    const auto* value = fields ? fields->if_contains(key) : nullptr;
    if (!value) return fallback;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) {
        return static_cast<std::uint64_t>(value->get_int64());
    }
    return fallback;
}

// Each pass reads one message, and only ready, resumed or an error leaves the loop. A hello merely
// changes the interval that the outcome will carry, so it counts only if it comes before them;
// without one the default stays.
asio::awaitable<base::Result<HandshakeOutcome, server::RestError>> run_handshake(
    MessageReader& reader, FrameWriter& writer, const std::optional<ResumeParams>& resume) {
    std::uint64_t heartbeat_interval = kDefaultHeartbeatIntervalMs;
    for (;;) {
        ReadOutcome next = co_await reader.read_message();
        switch (next.status) {
            case ReadStatus::Closed:
                co_return base::err(server::Yerel{"gateway acilista baglantiyi kapatti"});
            case ReadStatus::TimedOut:
                // A server that never says ready counts as unreachable, like a silent connect.
                co_return base::err(server::Ulasilamadi{
                    fmt::format("gateway: no ready or resumed frame: {}", next.text)});
            case ReadStatus::Failed:
                co_return base::err(server::Yerel{fmt::format("cerceve okunamadi: {}", next.text)});
            case ReadStatus::Message:
                break;
        }
        if (!next.is_text) continue;
        auto frame = read_gateway_frame(next.text);
        // Stricter than the reader task, which skips a text it cannot read: here it ends the
        // attempt.
        if (!frame) {
            co_return base::err(
                server::Yerel{fmt::format("cerceve JSON olarak cozulemedi: {}", frame.error())});
        }
        const json::value* data = frame->d ? &*frame->d : nullptr;
        if (frame->op == "hello") {
            heartbeat_interval = bounded_heartbeat_interval_ms(
                read_count(data, "heartbeat_interval_ms", kDefaultHeartbeatIntervalMs));
        } else if (frame->op == "resumed") {
            // The stream id is the one asked for, as it is not read from this frame. Nothing is
            // subscribed on this path. A missing "replayed" counts as 0, which the reader takes as
            // a replay already at its end.
            co_return HandshakeOutcome(ResumedOutcome{
                .stream_id = resume ? resume->stream_id : std::string(),
                .replayed = read_count(data, "replayed", 0),
                .heartbeat_interval_ms = heartbeat_interval,
            });
        } else if (frame->op == "ready") {
            // The frame reader turns a null "d" into none, so this catches both a null and an
            // absent one.
            if (!data) co_return base::err(server::Yerel{"ready cercevesi bos geldi"});
            const json::value& servers = servers_of(*data);
            auto subscribed = co_await subscribe_all(writer, servers);
            if (!subscribed) co_return base::err(std::move(subscribed).error());
            // The outcome owns copies of its texts, because the frame they are read from is
            // destroyed when this pass ends.
            co_return HandshakeOutcome(ReadyOutcome{
                .my_user_id =
                    std::string(server::id_member(value_at(*data, "/user"), "id").value_or("")),
                .my_username = server::read_text_field(value_at(*data, "/user"), "username",
                                                       server::TextKind::DisplayName),
                .stream_id = std::string(server::id_member(*data, "stream_id").value_or("")),
                .heartbeat_interval_ms = heartbeat_interval,
                .servers = read_ready_servers(servers),
                .icon_hashes = read_icon_hashes(servers),
            });
        }
        // Events and every other frame before the session exists are dropped unapplied.
    }
}

asio::awaitable<base::Result<GatewaySession, server::RestError>> gateway_connect_session(
    GatewaySessionParams params) {
    auto opened =
        co_await open_gateway_socket(gateway_url(params.base_url, params.token, params.resume));
    if (!opened) co_return base::err(std::move(opened).error());
    std::shared_ptr<MessageReader> reader = std::move(opened->reader);
    std::unique_ptr<FrameWriter> writer = std::move(opened->writer);

    auto outcome = co_await run_handshake(*reader, *writer, params.resume);
    if (!outcome) co_return base::err(std::move(outcome).error());

    std::chrono::milliseconds interval{kDefaultHeartbeatIntervalMs};
    if (auto* ready = std::get_if<ReadyOutcome>(&*outcome)) {
        interval = std::chrono::milliseconds(ready->heartbeat_interval_ms);
        // A new stream numbers its events from the start and tells the voice rooms afresh;
        // resetting here, before the reader exists, cannot undo an event the reader already
        // applied. A poisoned lock is left to the reader, which skips every event then.
        (void)params.reader.state->write([](shell::AppState& state) {
            // apply_event only ever raises last_seq, so a leftover 900 would stay through events
            // 1, 2 and 3 of the new stream.
            state.last_seq = 0;
            state.voice_rooms.clear();
            expect_replays(state, 0);
        });
        // None rather than 0: with 0 the reader would report a finished replay as soon as it
        // starts, while none leaves the older sends to the session start.
        params.reader.replay_count = std::nullopt;
    } else {
        // Refers into the outcome, so it may be used only until the outcome is moved into the
        // session below.
        const auto& resumed = std::get<ResumedOutcome>(*outcome);
        interval = std::chrono::milliseconds(resumed.heartbeat_interval_ms);
        params.reader.replay_count = resumed.replayed;
        (void)params.reader.state->write(
            [&](shell::AppState& state) { expect_replays(state, resumed.replayed); });
    }
    // Set only now because the interval comes from the handshake, and before the reader is moved
    // into its task. An interval of 30 s, if within its range, gives a limit of 60 s.
    co_await reader->watch_for_silence(silence_limit(interval));

    GatewaySession session{make_gateway_conn(std::move(writer)), std::move(*outcome)};
    // Has to be set before the context is moved into the reader task, which copies the number when
    // it starts and settles sends under it.
    params.reader.connection = session.conn.generation;
    // A message still unanswered an interval after a silent connection would have been given
    // up, on a connection that kept answering, was not taken by the server.
    std::function<void()> expire_sends;
    // The callback holds its own shared pointer, so the sends outlive the context moved away
    // below. It runs after each ping; with an interval of 30 s the limit is 60 + 30 = 90 s.
    // Without sent messages it stays empty and the heartbeat skips it.
    if (auto sent = params.reader.sent_messages) {
        expire_sends = [sent, connection = session.conn.generation,
                        limit = silence_limit(interval) + interval] {
            sent->expire(connection, std::chrono::steady_clock::now(), limit);
        };
    }
    // The first ping goes out as soon as this task runs, without waiting an interval. By then the
    // handshake has written its subscriptions.
    auto heartbeat = TaskHandle::spawn(
        params.executor,
        gateway_heartbeat_task(interval, session.conn.frame_writer, std::move(expire_sends)),
        "gateway heartbeat");
    // The reader and its context are moved away here and must not be used afterwards.
    auto reading =
        TaskHandle::spawn(params.executor,
                          gateway_reader_task(std::move(reader), std::move(params.reader),
                                              session.conn.closed_signal),
                          "gateway okuyucu");
    // Nothing is awaited between the spawns and this line, so this coroutine is not suspended
    // while tasks run whose handles are not yet stored.
    session.conn.task_handles->set(std::move(heartbeat), std::move(reading));
    co_return session;
}

}  // namespace pelmaris::gateway
