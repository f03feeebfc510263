/*
 * Asks the kernel for a socket peer's credentials and compares its user with this process's
 * effective user; an unknown peer counts as a different user.
 */
#include "core/platform/socket_peer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace pelmaris::platform {

std::optional<uid_t> socket_peer_user(int socket_descriptor) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The call can succeed on an unconnected socket, leaving pid 0.
    if (::getsockopt(socket_descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid == 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool socket_peer_is_this_user(int socket_descriptor) {
    const auto peer = socket_peer_user(socket_descriptor);
    return peer && *peer == ::geteuid();
}

}  // namespace pelmaris::platform
