#pragma once
// Account-level mutes and moderation notices: sessiz_ayarla mutes or unmutes one channel or one
// whole server, bildirimleri_okundu marks every notice read. Both change the server first and
// AppState only after it accepted; neither needs a selected server.

#include <string_view>

#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// PUT (mute) or DELETE (unmute) {base}/api/v1/users/@me/mutes/{hedef}, no body.
base::Result<ApiRequest, server::RestError> set_mute_request(std::string_view base_url,
                                                             std::string_view hedef, bool sessiz);

// POST {base}/api/v1/users/@me/notices/read, no body.
ApiRequest mark_notices_read_request(std::string_view base_url);

void register_mute_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
