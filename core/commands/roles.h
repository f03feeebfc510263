#pragma once
// The role commands of the selected server: rol_ac, rol_duzenle, rol_tasi and rol_sil change its
// roles, uye_rol gives or takes a member's role, uye_rutbe sets a member's rank and
// sahiplik_devret hands the server to another member. Each sends one request (renewing the
// token once on "unauthorized"), never reads the server's answer, and then reloads the roles
// (and, for the commands that change members, the member list) into AppState, so the snapshot
// pushed afterwards shows the change.

#include <boost/asio/awaitable.hpp>

#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

enum class ReloadMembers { no, yes };

// Fetches the selected server's roles (and members when asked), each renewing the token once on
// "unauthorized", and puts them into AppState while that server is still the selected one.
// A failed fetch fails the reload and changes nothing; a poisoned lock or another selected
// server discards the lists and still succeeds.
boost::asio::awaitable<shell::CommandResult> reload_roles(const CommandServices& services,
                                                          ReloadMembers members);

void register_role_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
