#pragma once
// The member, role and category lists of servers as the user moves between them: the selected
// server's lists are shown; those of servers shown earlier are kept (moved, never copied), so
// that going back to one shows it at once while its fresh lists load. The caller holds the
// AppState write lock; nothing here locks, waits or fails.

#include <string_view>
#include <vector>

#include "core/shell/app_state.h"

namespace pelmaris::shell {

// How many members the kept lists may hold together; beyond it the least recently shown
// servers' lists are dropped (and load again when they are selected). About ten large
// communities' worth.
inline constexpr std::size_t kKeptMembersLimit = 50'000;

// Makes server_id the selected server and shows its lists: the lists shown so far are kept for
// their server when they had loaded whole, and what was kept for server_id comes back (empty
// lists when nothing was). Selecting the selected server changes nothing.
void show_server_lists(AppState& state, std::string_view server_id);

// The server is no longer mine: what was kept of its lists goes, and when it is the selected
// server its shown lists are emptied (choosing what is shown next is the caller's).
void forget_server_lists(AppState& state, std::string_view server_id);

// Whether the server is in my_servers.
bool is_my_server(const AppState& state, std::string_view server_id);

// Drops the kept lists of servers that are no longer in my_servers.
void drop_lists_of_former_servers(AppState& state);

// A server's lists wherever they are: the shown ones for the selected server, the kept ones for
// a server shown earlier; all null when nothing is known of it.
struct ServerListsRef {
    std::vector<server::ServerMember>* members = nullptr;
    std::vector<server::ServerRole>* roles = nullptr;
    std::vector<CategoryEntry>* categories = nullptr;
    explicit operator bool() const { return members != nullptr; }
};
ServerListsRef known_lists_of(AppState& state, std::string_view server_id);

}  // namespace pelmaris::shell
