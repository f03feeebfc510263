#include "core/shell/state_channel.h"

#include <mutex>

#include "core/base/log.h"
#include "core/base/timeout.h"
#include "core/shell/dispatcher.h"
#include "core/shell/message_retention.h"
#include "core/shell/state_mirror.h"

namespace pelmaris::shell {

namespace {

void log_error(const CoreError& error) {
    base::log_linef("[core] {}", core_error_message(error));
}

// handle_core_packet's work; the error is what the reply reports.
base::Result<Bytes, CoreError> handle_packet(const host::CallBody& body, SharedAppState& state,
                                             StateSink& sink) {
    const auto* raw = std::get_if<host::RawBody>(&body);
    if (!raw) {
        return base::err(
            CoreError::decode_failed("zarf", "ham bayt bekleniyordu, JSON govde geldi", 0));
    }
    auto packet = decode_core_packet(raw->bytes);
    if (!packet) return base::err(CoreError::decode_failed("zarf", packet.error(), 0));

    switch (packet->type) {
        case static_cast<std::int32_t>(PacketType::PING):
            return make_core_packet(PacketType::PING);
        case static_cast<std::int32_t>(PacketType::MESSAGE): {
            constexpr auto source = source_type_of(PacketType::MESSAGE);
            auto message = decode_message(packet->payload);
            if (!message)
                return base::err(CoreError::decode_failed("mesaj", message.error(), source));
            const auto kept = state.write([&](AppState& s) {
                auto& messages = s.message_cache.edit(message->channel_id);
                messages.push_back(*message);
                drop_beyond_kept(messages);
            });
            if (!kept) return base::err(CoreError::state_poisoned(source));
            auto stored = make_core_packet(PacketType::MESSAGE_STORED, encode_message(*message));
            auto published = publish_packet(sink, std::move(stored), source);
            if (!published) return base::err(std::move(published).error());
            return Bytes{};
        }
        default:
            return base::err(CoreError::unsupported_packet(packet->type));
    }
}

}  // namespace

namespace {

// Runs `send` with the interface's channel, if there is one; false from it means the channel is
// closed.
template <typename Send>
base::Result<void, CoreError> with_channel(StateSink& sink, std::uint32_t source_type, Send send) {
    auto sent = sink.read([&](const StateSinkSlot& slot) -> base::Result<void, CoreError> {
        if (!slot.ui_channel) return {};
        if (!send(*slot.ui_channel)) {
            return base::err(CoreError::publish_failed("kanal kapali", source_type));
        }
        return {};
    });
    if (!sent) return base::err(CoreError::state_poisoned(source_type));
    return std::move(sent).value();
}

}  // namespace

base::Result<void, CoreError> publish_packet(StateSink& sink, Bytes packet,
                                             std::uint32_t source_type) {
    return with_channel(sink, source_type,
                        [&](host::Channel& channel) { return channel.send(std::move(packet)); });
}

base::Result<void, CoreError> push_state_mirror(StateSink& sink, const SharedAppState& state) {
    // Building and publishing are one step: two pushes running side by side could otherwise
    // publish the older snapshot last, and the interface would show a stale state until the next.
    static std::mutex push_order;
    std::lock_guard in_order(push_order);
    // An unreadable state is reported here; the channel builds the snapshot when it can go.
    if (!state.read([](const AppState&) {})) return base::err(CoreError::state_poisoned(0));
    return with_channel(sink, 0, [&](host::Channel& channel) {
        // The state lives as long as the core, and the hosts stop taking packets before it goes.
        return channel.send_state([shared = &state]() -> std::optional<host::StatePacket> {
            auto packet = encode_state_packet(*shared);
            if (!packet) return std::nullopt;
            return std::move(packet).value();
        });
    });
}

boost::asio::awaitable<void> run_state_push_loop(StateSink& sink, const SharedAppState& state,
                                                 std::chrono::milliseconds interval) {
    for (;;) {
        co_await base::sleep_for(interval);
        auto pushed = push_state_mirror(sink, state);
        // A channel that failed its send is a page that went away (a reload closes it before the
        // new page subscribes): there is no subscriber until then, which is no reason to stop.
        if (!pushed && pushed.error().kind != CoreErrorKind::PUBLISH_FAILED) {
            base::log_linef("[core] ayna itimi durduruldu: {}", core_error_message(pushed.error()));
            co_return;
        }
    }
}

void subscribe_state(CommandCall& call, SharedAppState& state, StateSink& sink) {
    auto channel = call.args.channel("channel");
    const auto replaced =
        sink.write([&](StateSinkSlot& slot) { slot.ui_channel = std::move(channel); });
    if (!replaced) {
        const auto error = CoreError::state_poisoned(0);
        log_error(error);
        call.resolver->resolve_bytes(encode_error_packet(error));
        return;
    }
    auto pushed = push_state_mirror(sink, state);
    if (!pushed) {
        log_error(pushed.error());
        call.resolver->resolve_bytes(encode_error_packet(pushed.error()));
        return;
    }
    call.resolver->resolve_bytes(Bytes{});
}

void handle_core_packet(CommandCall& call, SharedAppState& state, StateSink& sink) {
    auto reply = handle_packet(call.body, state, sink);
    if (!reply) {
        log_error(reply.error());
        call.resolver->resolve_bytes(encode_error_packet(reply.error()));
        return;
    }
    call.resolver->resolve_bytes(std::move(reply).value());
}

}  // namespace pelmaris::shell
