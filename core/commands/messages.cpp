#include "core/commands/messages.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <memory>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

asio::awaitable<void> send_message_command(shell::CommandCall call,
                                           std::shared_ptr<const CommandServices> services) {
    auto sent =
        co_await send_message(*services->state, *services->gateway, call.args.text("content"));
    call.resolver->resolve_bytes(send_message_answer(sent));
}

}  // namespace

json::value message_frame_data(std::string_view channel_id, std::string_view content,
                               std::uint64_t now_ms) {
    json::object data;
    data["channel_id"] = channel_id;
    data["content"] = content;
    data["is_encrypted"] = false;
    data["nonce"] = fmt::format("core-{}", now_ms);
    return data;
}

asio::awaitable<base::Result<void, RestError>> send_message(const shell::SharedAppState& state,
                                                            const gateway::GatewayState& gw,
                                                            std::string content) {
    auto channel_id = state.read([](const shell::AppState& s) { return s.active_channel_id; });
    if (!channel_id)
        co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    if (channel_id->empty())
        co_return base::err(server::local_error(std::string(kNoActiveChannel)));
    if (base::scalar_length(content) > kMessageMaxLength) {
        co_return base::err(server::local_error(
            fmt::format("mesaj en fazla {} karakter olabilir", kMessageMaxLength)));
    }
    auto writer = gateway::live_frame_writer(gw);
    if (!writer) co_return base::err(std::move(writer).error());
    // The channel was copied above: a switch while the frame is written does not redirect it.
    co_return co_await gateway::send_gateway_frame(
        std::move(*writer), "message_create_send",
        message_frame_data(*channel_id, content, static_cast<std::uint64_t>(base::now_ms())));
}

shell::Bytes send_message_answer(const base::Result<void, RestError>& result) {
    if (result) return shell::make_core_packet(kSendMessageReply.reply_type);
    // Every failure here is local; whatever it is, it is shown as its display text under the
    // command's label with code 1.
    const auto error = shell::CoreError::decode_failed(
        std::string(kSendMessageReply.label), server::rest_error_message(result.error()),
        shell::source_type_of(kSendMessageReply.reply_type));
    base::log_linef("[core] {}", shell::core_error_message(error));
    return shell::encode_error_packet(error);
}

void register_message_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("send_message", [shared](shell::CommandCall call) {
        return send_message_command(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
