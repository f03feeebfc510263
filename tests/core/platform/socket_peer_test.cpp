// The peer's user of a local socket: this process's own user through a socket pair, nobody for
// what is not a connected local socket, and another user for a listener that user opened.
#include "core/platform/socket_peer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/core/platform/temp_directory.h"

namespace pelmaris::platform {
namespace {

constexpr uid_t kNobody = 65534;

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

TEST(SocketPeer, ASocketPairIsThisUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Descriptor first(pair[0]), second(pair[1]);
    EXPECT_EQ(socket_peer_user(first.get()), ::geteuid());
    EXPECT_TRUE(socket_peer_is_this_user(first.get()));
}

TEST(SocketPeer, WhatIsNoConnectedLocalSocketHasNoPeer) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    Descriptor reading(pipe_ends[0]), writing(pipe_ends[1]);
    Descriptor unconnected(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(unconnected.get(), 0);
    for (const int fd : {reading.get(), unconnected.get(), -1}) {
        EXPECT_EQ(socket_peer_user(fd), std::nullopt) << fd;
        EXPECT_FALSE(socket_peer_is_this_user(fd)) << fd;
    }
}

// What a second start meets when another local user listens first under the program's name.
TEST(SocketPeer, AListenerOfAnotherUserIsNotThisUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    testing::TempDirectory directory;
    ASSERT_EQ(::chmod(directory.path().c_str(), 0777), 0);
    const std::string path = directory / "dinleyici";
    const sockaddr_un address = address_of(path);

    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here on: the child of a threaded process.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        const char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);

    if (listening) {
        Descriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&address),
                            sizeof address),
                  0)
            << std::strerror(errno);
        EXPECT_EQ(socket_peer_user(client.get()), kNobody);
        EXPECT_FALSE(socket_peer_is_this_user(client.get()));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(listening) << "the other user's listener did not start";
}

}  // namespace
}  // namespace pelmaris::platform
