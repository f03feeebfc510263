#pragma once
// send_message: posts a chat message as one message_create_send frame on the live gateway
// connection. The message shows up only when the server's message_create comes back through the
// gateway reader; this command changes no state and pushes no snapshot. It answers once the
// echo has come, or once it is known that none will (sent_messages.h): a message is never
// reported sent unless the server has it, and never sent twice.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// The most Unicode scalar values a message may have.
inline constexpr std::size_t kMessageMaxLength = 2000;
inline constexpr std::string_view kNoActiveChannel = "aktif kanal yok — once sunucuya baglan";
// send_message's label and reply type.
inline constexpr shell::CommandReply kSendMessageReply{"mesaj gonderme",
                                                       shell::PacketType::MESSAGE};

// The connection died before the echo and the server never got the frame.
inline constexpr std::string_view kMessageLost = "baglanti koptu, mesaj gonderilemedi";
// The session ended while the message was on its way.
inline constexpr std::string_view kMessageAbandoned = "oturum kapandi, mesaj gonderilemedi";
// Neither the stream nor the channel's history could tell whether the server got it.
inline constexpr std::string_view kMessageMaybeLost =
    "mesaj gonderilmemis olabilir, kanali kontrol edin";

// The frame's data: {"channel_id","content","is_encrypted":false,"nonce"}.
boost::json::value message_frame_data(std::string_view channel_id, std::string_view content,
                                      std::string_view nonce);

// Copies the active channel, checks the length, writes the frame without holding a lock, and
// waits for its outcome. Every failure is a local text.
boost::asio::awaitable<base::Result<void, server::RestError>> send_message(
    const shell::SharedAppState& state, const gateway::GatewayState& gw, std::string content);

// The answer bytes: an empty type-4 packet, or (logged) the code-1 error packet labelled
// "mesaj gonderme" with source type 4.
shell::Bytes send_message_answer(const base::Result<void, server::RestError>& result);

void register_message_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
