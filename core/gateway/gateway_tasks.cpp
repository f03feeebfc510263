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
#include "core/base/log.h"
#include "core/gateway/frame.h"
#include "core/gateway/handshake.h"
#include "core/gateway/heartbeat_interval.h"
#include "core/gateway/list_guard.h"
#include "core/gateway/sent_messages.h"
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

namespace {

std::chrono::milliseconds bounded_interval(std::chrono::milliseconds interval) {
    return std::chrono::milliseconds(bounded_heartbeat_interval_ms(
        static_cast<std::uint64_t>(std::max<std::int64_t>(interval.count(), 0))));
}

// Settles the sends waiting for their echo by what this connection brings: the echoes and
// refusals, and, on a resumed stream, the end of its replay, after which an older send still
// waiting never reached the server. (A new stream is settled by the session start.)
class SendSettling {
  public:
    explicit SendSettling(const ReaderContext& context)
        : sent_(context.sent_messages),
          connection_(context.connection),
          replay_left_(context.replay_count) {
        if (sent_ && replay_left_ && *replay_left_ == 0) sent_->replay_read(connection_);
    }

    // Each frame of the event path, readable or not: the server counted it in the replay.
    void frame_arrived() {
        if (sent_ && replay_left_ && *replay_left_ > 0 && --*replay_left_ == 0)
            sent_->replay_read(connection_);
    }

    void event_applied(std::string_view op, const json::value* data, std::string_view my_user_id) {
        if (!sent_ || !data) return;
        if (op == "message_create") sent_->note_message(*data, my_user_id);
        if (op == "error") sent_->note_error(*data);
    }

  private:
    std::shared_ptr<SentMessages> sent_;
    std::uint64_t connection_;
    std::optional<std::uint64_t> replay_left_;
};

}  // namespace

std::chrono::milliseconds silence_limit(std::chrono::milliseconds heartbeat_interval) {
    return 2 * bounded_interval(heartbeat_interval);
}

asio::awaitable<void> gateway_heartbeat_task(std::chrono::milliseconds interval,
                                             FrameWriterHandle writer,
                                             std::function<void()> on_tick) {
    interval = bounded_interval(interval);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
        auto sent = co_await send_gateway_frame(writer, "ping", std::nullopt);
        if (!sent) co_return;
        if (on_tick) on_tick();
        // Ticks keep to the start time plus whole periods; a late one fires at once.
        next_tick = next_heartbeat_tick(next_tick, interval);
        timer.expires_at(next_tick);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> gateway_reader_task(std::shared_ptr<MessageReader> reader,
                                          ReaderContext context,
                                          std::shared_ptr<base::Notifier> closed) {
    SendSettling settling(context);
    for (;;) {
        ReadOutcome next = co_await reader->read_message();
        if (next.status == ReadStatus::TimedOut) {
            base::log_line("[core] gateway sessiz kaldi; baglanti kopmus sayildi");
        }
        if (next.status != ReadStatus::Message) break;
        if (!next.is_text) continue;
        auto frame = read_gateway_frame(next.text);
        if (frame && is_control_op(frame->op)) continue;
        if (!frame) {
            settling.frame_arrived();
            continue;
        }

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
        std::string my_user_id;
        (void)context.state->write([&](shell::AppState& state) {
            my_user_id = state.my_user_id;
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
        // After the push: a sender told of its echo finds the message already shown.
        settling.event_applied(frame->op, data, my_user_id);
        settling.frame_arrived();
    }
    // An aborted reader leaves the closed signal alone: its connection is being replaced.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return;
    closed->notify();
}

}  // namespace pelmaris::gateway
