#pragma once
// Growing my server list: create_server (a new server with me as its owner), join_invite (an
// existing server through an invite code) and make_invite (a new code for the selected server).
// A created or joined server is subscribed on the gateway and becomes the selected and shown
// server (leaving the home view) in one write of AppState, so no snapshot shows it half added.

#include <boost/json/fwd.hpp>
#include <optional>
#include <string>

#include "core/commands/navigation.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// The server id of a join reply: the text at /server/id, else a text "server_id", else a text
// "id"; none when the reply names none of them.
std::optional<std::string> joined_server_id(const boost::json::value& reply);

void register_server_commands(shell::Dispatcher& dispatcher, CommunityServices services);

}  // namespace pelmaris::commands
