#pragma once
// Who is at the other end of a local (Unix domain) socket, as the kernel recorded it when the
// peer connected or started listening. A name in a shared folder can be taken by any local
// user; only the peer's credentials tell whether the listener there is this user's own.

#include <optional>
#include <sys/types.h>

namespace pelmaris::platform {

// The user id of the connected socket's peer; none when the descriptor is not a connected
// local socket.
std::optional<uid_t> socket_peer_user(int socket_descriptor);

// True only when the peer is known to run as the user this process runs as.
bool socket_peer_is_this_user(int socket_descriptor);

}  // namespace pelmaris::platform
