#include "core/gateway/gateway_tasks.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/base/json.h"
#include "core/gateway/frame.h"
#include "core/gateway/handshake.h"
#include "core/gateway/heartbeat_interval.h"
#include "core/gateway/list_guard.h"
#include "core/gateway/ws_client.h"
#include "core/shell/wire_format.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = base::json;

namespace {

std::atomic<std::uint64_t> g_events_received{0};

std::string text_at(const json::value& data, std::string_view pointer) {
    boost::system::error_code ec;
    const json::value* found = data.find_pointer(pointer, ec);
    if (!found || !found->is_string()) return {};
    return std::string(found->get_string());
}

// Frames the handshake consumes or that carry no event.
bool is_control_op(std::string_view op) {
    return op == "pong" || op == "hello" || op == "ready" || op == "resumed" ||
           op == "invalid_stream";
}

}  // namespace

std::uint64_t events_received() {
    return g_events_received.load(std::memory_order_relaxed);
}

shell::Bytes encode_webrtc_signal(const json::value& data) {
    const std::string peer = text_at(data, "/from_user_id");
    const std::string kind = text_at(data, "/kind");
    std::string payload;
    if (const auto* fields = data.if_object()) {
        if (const auto* inner = fields->if_contains("data")) payload = base::to_json_text(*inner);
    }
    return shell::encode_exact([&](shell::WireWriter& out) {
        out.bytes_field(1, peer);
        out.bytes_field(2, kind);
        out.bytes_field(3, payload);
    });
}

EventEffects cache_work_of(std::string_view op, const json::value* data) {
    EventEffects work;
    if (!data || op != "message_delete") return work;
    const auto* fields = data->if_object();
    const auto* id = fields ? fields->if_contains("id") : nullptr;
    if (id && id->is_string()) work.message_to_delete = std::string(id->get_string());
    return work;
}

asio::awaitable<void> gateway_heartbeat_task(std::chrono::milliseconds interval,
                                             FrameWriterHandle writer) {
    interval = std::chrono::milliseconds(bounded_heartbeat_interval_ms(
        static_cast<std::uint64_t>(std::max<std::int64_t>(interval.count(), 0))));
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
        auto sent = co_await send_gateway_frame(writer, "ping", std::nullopt);
        if (!sent) co_return;
        // Ticks keep to the start time plus whole periods; a late one fires at once.
        next_tick = next_heartbeat_tick(next_tick, interval);
        timer.expires_at(next_tick);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> gateway_reader_task(std::shared_ptr<MessageReader> reader,
                                          ReaderContext context,
                                          std::shared_ptr<base::Notifier> closed) {
    for (;;) {
        ReadOutcome next = co_await reader->read_message();
        if (next.status != ReadStatus::Message) break;
        if (!next.is_text) continue;
        auto frame = read_gateway_frame(next.text);
        if (!frame || is_control_op(frame->op)) continue;

        g_events_received.fetch_add(1, std::memory_order_relaxed);
        const json::value* data = frame->d ? &*frame->d : nullptr;
        if (frame->op == "webrtc_signal" && data) {
            // The interface drives its peer connections from these; a failed push is not ours
            // to handle.
            (void)shell::publish_packet(*context.sink,
                                        shell::make_core_packet(shell::PacketType::WEBRTC_SIGNAL,
                                                                encode_webrtc_signal(*data)),
                                        shell::source_type_of(shell::PacketType::WEBRTC_SIGNAL));
        }
        EventEffects cache_work = cache_work_of(frame->op, data);
        bool cached = context.start_cache_work && cache_work.message_to_delete;

        // A poisoned lock skips the event; the steps after it still run.
        std::optional<std::string> server_to_load;
        (void)context.state->write([&](shell::AppState& state) {
            EventEffects applied = apply_event(state, frame->op, frame->s, data);
            if (context.list_guard) context.list_guard->record(state, frame->op, data);
            // A new message is kept on disk only as the reducer took it in: not one it refused,
            // nor one that came while the lock was poisoned.
            cache_work.message_to_store = std::move(applied.message_to_store);
            cached = context.start_cache_work &&
                     (cache_work.message_to_store || cache_work.message_to_delete);
            server_to_load = std::move(applied.server_to_load);
            // The snapshot below already counts the message the cache work is about to keep or
            // drop, so the page needs no second one for the count; the work confirms it, or sets
            // it right should the store tell otherwise.
            if (cached) {
                cache_work.kept_change = applied.kept_change;
                state.persisted_messages =
                    shell::counted_after(state.persisted_messages, applied.kept_change);
                state.unconfirmed_kept_change += applied.kept_change;
            }
        });
        if (context.deliver_pending) context.deliver_pending();
        (void)shell::push_state_mirror(*context.sink, *context.state);
        if (cached) context.start_cache_work(std::move(cache_work));
        if (server_to_load && context.load_server_lists)
            context.load_server_lists(std::move(*server_to_load));
    }
    // An aborted reader leaves the closed signal alone: its connection is being replaced.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    closed->notify();
}

}  // namespace pelmaris::gateway
