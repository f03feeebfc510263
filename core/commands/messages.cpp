/*
 * Sends a chat message to the active channel over the gateway and answers only once its fate is
 * known. The send is registered under a nonce before its frame is written, then the coroutine
 * waits until that entry is settled. Most fates translate directly into success or an error; when
 * the stream cannot tell, the channel's history is fetched over REST and searched for the message.
 * The newest known id must be taken before the write, since that search relies on it.
 */
#include "core/commands/messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <memory>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/history.h"
#include "core/gateway/sent_messages.h"
#include "core/server/records_rules.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

// The shared pointer in this frame keeps the state and the gateway alive while send_message, which
// takes both by reference, is suspended.
asio::awaitable<void> send_message_command(shell::CommandCall call,
                                           std::shared_ptr<const CommandServices> services) {
    auto sent =
        co_await send_message(*services->state, *services->gateway, call.args.text("content"));
    call.resolver->resolve_bytes(send_message_answer(sent));
}

}  // namespace

// The nonce must be the one the send is registered under in sent_messages; it is what ties this
// frame to its pending entry.
json::value message_frame_data(std::string_view channel_id, std::string_view content,
                               std::string_view nonce) {
    json::object data;
    data["channel_id"] = channel_id;
    data["content"] = content;
    data["is_encrypted"] = false;
    data["nonce"] = nonce;
    return data;
}

namespace {

// The newest message id the channel held when the message was written: its echo, if the
// server took it, is newer.
std::string newest_id_in(const shell::SharedAppState& state, const std::string& channel_id) {
    // Scans the whole list with message_id_less, so it does not depend on the list's order. The
    // result is empty when the channel is not cached, holds no messages or the state lock is
    // poisoned.
    return state
        .read([&](const shell::AppState& s) {
            std::string newest;
            const auto found = s.message_cache.find(channel_id);
            if (found == s.message_cache.end()) return newest;
            for (const auto& message : found->second) {
                if (newest.empty() || server::message_id_less(newest, message.id))
                    newest = message.id;
            }
            return newest;
        })
        .value_or(std::string());
}

// Whether my message with this text stands in the channel's newest page after `newest_before`.
asio::awaitable<base::Result<bool, RestError>> posted_meanwhile(const shell::SharedAppState& state,
                                                                const gateway::PendingSend& send,
                                                                const std::string& newest_before) {
    // The base URL and token are read now, since the wait for the outcome may have been long. The
    // channel comes from the pending send, not from the current selection.
    auto context = command_guards(state, NeedsServer::no);
    if (!context) co_return base::err(std::move(context).error());
    const auto me = state.read([](const shell::AppState& s) { return s.my_user_id; });
    auto page = co_await fetch_channel_history(context->base_url, context->token, send.channel_id);
    if (!page) co_return base::err(std::move(page).error());
    // Author, exact text and a newer id must all match. With newest_before at 500, an equal text
    // of mine at 498 is an older message and does not count, while one at 503 does. With no
    // earlier id known, an equal text of mine anywhere in the page counts; with my own id
    // unreadable, nothing does.
    co_return std::any_of(page->begin(), page->end(), [&](const server::HistoryMessage& message) {
        return me && message.author_id == *me && message.content == send.content &&
               (newest_before.empty() || server::message_id_less(newest_before, message.id));
    });
}

}  // namespace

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
    // Checked before anything is registered, so a missing connection leaves no pending entry
    // behind.
    auto conn = gateway::live_connection(gw);
    if (!conn) co_return base::err(std::move(conn).error());

    // The channel was copied above: a switch while the frame is written does not redirect it.
    auto& sent = *gw.sent_messages;
    // Read before the frame goes out: taken later, it could already be the id of this very
    // message, and the history search would then rule it out as not newer.
    const std::string newest_before = newest_id_in(state, *channel_id);
    const std::string nonce = sent.next_nonce(static_cast<std::uint64_t>(base::now_ms()));
    // The frame data copies the text here, before the next line moves it into the pending entry.
    auto data = message_frame_data(*channel_id, content, nonce);
    // Registered before the write, so that an echo arriving right after it finds its entry. The
    // generation records which connection carried the message.
    const auto pending = sent.add(nonce, *channel_id, std::move(content), conn->generation);
    auto written = co_await gateway::send_gateway_frame(std::move(conn->frame_writer),
                                                        "message_create_send", std::move(data));
    // A failed write is reported as it is, and its entry is taken back because nothing will wait
    // for it any more.
    if (!written) {
        sent.withdraw(*pending);
        co_return base::err(std::move(written).error());
    }

    // A healthy connection echoes within moments; a lost one is settled once the next
    // connection shows how the stream went on.
    co_await pending->settled.wait();
    // If no outcome can be read, a default one goes through the same switch.
    const auto outcome = sent.outcome(*pending).value_or(gateway::SendOutcome{});
    switch (outcome.fate) {
        case gateway::SendFate::echoed:
            co_return base::Result<void, RestError>();
        case gateway::SendFate::refused:
            co_return base::err(
                server::local_error(fmt::format("sunucu mesaji kabul etmedi: {}", outcome.detail)));
        case gateway::SendFate::lost:
            co_return base::err(server::local_error(std::string(kMessageLost)));
        case gateway::SendFate::abandoned:
            co_return base::err(server::local_error(std::string(kMessageAbandoned)));
        // The one fate that leaves the switch; the others have returned by then.
        case gateway::SendFate::unknown:
            break;
    }
    // The stream could not be resumed, so no echo will come: the channel's history tells.
    auto posted = co_await posted_meanwhile(state, *pending, newest_before);
    // When the history cannot be read either, the message is reported as possibly lost, together
    // with the reason, rather than as lost.
    if (!posted) {
        co_return base::err(server::local_error(
            fmt::format("{}: {}", kMessageMaybeLost, server::rest_error_message(posted.error()))));
    }
    if (*posted) co_return base::Result<void, RestError>();
    co_return base::err(server::local_error(std::string(kMessageLost)));
}

// Success is a packet with only the reply type, so the client learns that the message was taken
// but gets no message data from this answer.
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

// The services are moved into one shared object; each call gets its own reference to it, which
// lasts until that send is answered.
void register_message_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("send_message", [shared](shell::CommandCall call) {
        return send_message_command(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
