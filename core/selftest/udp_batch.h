#pragma once
// Several UDP datagrams per system call on a non-blocking socket: sendmmsg out, recvmmsg in.

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace pelmaris::selftest {

struct BatchSent {
    std::size_t datagrams = 0;  // how many of the batch went out, from its start
    std::error_code error;      // would_block: wait until writable and send the rest
};

// `bytes` holds the datagrams back to back, each `segment` bytes long but the last, which may
// be shorter.
BatchSent send_datagrams(int fd, const sockaddr* to, socklen_t to_length,
                         std::span<const std::uint8_t> bytes, std::size_t segment);

class DatagramReceiver {
  public:
    // A slot of `capacity` bytes for every whole `capacity` bytes of `memory`, which must outlive
    // the receiver.
    DatagramReceiver(std::span<std::uint8_t> memory, std::size_t capacity);

    // Takes up to `slots` waiting datagrams; 0 datagrams with would_block when none is waiting.
    struct Received {
        std::size_t datagrams = 0;
        std::error_code error;
    };
    Received receive(int fd);

    std::size_t slots() const { return messages_.size(); }
    std::span<const std::uint8_t> datagram(std::size_t index) const;
    const sockaddr_storage& sender(std::size_t index) const { return senders_[index]; }

  private:
    std::size_t capacity_;
    std::uint8_t* buffer_;
    std::vector<sockaddr_storage> senders_;
    std::vector<std::size_t> lengths_;
    std::vector<iovec> io_;
    std::vector<mmsghdr> messages_;
};

}  // namespace pelmaris::selftest
