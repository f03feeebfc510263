/*
 * Sends batches of UDP datagrams between two loopback sockets and checks that the boundaries,
 * order, content and sender survive. The sender cuts one buffer into segments; the receiver is
 * then called again and again until the socket has nothing left, and a running count ties each
 * datagram back to its place in the buffer. A last test checks that a failed send is reported with
 * its error and a count of zero.
 */
#include "core/selftest/udp_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelmaris::selftest {
namespace {

// A UDP socket on 127.0.0.1 with a port the system picks.
class LoopbackSocket {
  public:
    LoopbackSocket() {
        // Non-blocking, so that a receive on a drained socket returns an error and ends the test's
        // loop instead of waiting for ever.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        // The port in address_ is still 0 here, which asks the system for a free one.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_), 0);
        // Writes the chosen port back into address_; without this step address() would name port 0
        // and nothing could be sent to the socket.
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length), 0);
    }
    ~LoopbackSocket() { ::close(fd_); }
    // The object owns its descriptor. A copy would close the same number a second time, perhaps
    // after it was given to another socket.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int fd() const { return fd_; }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    const sockaddr_in& address_in() const { return address_; }

  private:
    int fd_ = -1;
    sockaddr_in address_{};
};

std::vector<std::uint8_t> numbered_bytes(std::size_t length) {
    std::vector<std::uint8_t> out(length);
    // The i / 97 term keeps the pattern from repeating after 256 bytes: byte 256 is 2, while byte
    // 0 is 0. A segment delivered in the wrong place is thus more likely to differ.
    for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + i / 97);
    return out;
}

struct BatchCase {
    const char* name;
    std::size_t segment;
    std::size_t total;
};

// Each datagram arrives whole and in order, cut at every `segment` bytes, from the sender's
// address: one datagram, a shorter last one, and batches larger than one system call on either
// side takes.
TEST(UdpBatch, EveryDatagramOfABatchArrivesWholeAndInOrder) {
    // These give 1, 3 and 151 datagrams; the last ones of the second and third case are 500 and 7
    // bytes long.
    const std::vector<BatchCase> cases = {
        {"one datagram", 1200, 1200},
        {"shorter last datagram", 1000, 2500},
        {"more than one send and many receives", 10, 10 * 150 + 7},
    };
    for (const auto& c : cases) {
        LoopbackSocket from;
        LoopbackSocket to;
        const auto bytes = numbered_bytes(c.total);
        const auto sent =
            send_datagrams(from.fd(), to.address(), sizeof(sockaddr_in), bytes, c.segment);
        // Division rounded up, so a shorter last datagram counts as one: (2500 + 999) / 1000 is 3.
        const std::size_t expected = (c.total + c.segment - 1) / c.segment;
        ASSERT_FALSE(sent.error) << c.name << ": " << sent.error.message();
        EXPECT_EQ(sent.datagrams, expected) << c.name;

        // Room for eight datagrams of up to 2048 bytes, so the 151 of the last case need at least
        // 19 receives.
        std::vector<std::uint8_t> slots(8 * 2048);
        DatagramReceiver receiver(slots, 2048);
        std::size_t seen = 0;
        for (;;) {
            const auto received = receiver.receive(to.fd());
            // Running dry is the normal way out of the loop; another error code fails the test but
            // ends the loop as well.
            if (received.error) {
                EXPECT_TRUE(received.error == std::errc::resource_unavailable_try_again ||
                            received.error == std::errc::operation_would_block)
                    << c.name << ": " << received.error.message();
                EXPECT_EQ(received.datagrams, 0u) << c.name;
                break;
            }
            // i starts again with each receive, while seen runs on across them and gives the
            // position in the whole batch.
            for (std::size_t i = 0; i < received.datagrams; ++i, ++seen) {
                const std::size_t offset = seen * c.segment;
                // The last datagram takes what is left: at offset 2000 of 2500 that is 500, not
                // 1000.
                const std::size_t length = std::min(c.segment, c.total - offset);
                const auto datagram = receiver.datagram(i);
                ASSERT_EQ(datagram.size(), length) << c.name << " datagram " << seen;
                EXPECT_EQ(std::memcmp(datagram.data(), bytes.data() + offset, length), 0)
                    << c.name << " datagram " << seen;
                const auto& sender = reinterpret_cast<const sockaddr_in&>(receiver.sender(i));
                // Both ports are in network byte order, so they compare without conversion.
                EXPECT_EQ(sender.sin_port, from.address_in().sin_port) << c.name;
            }
        }
        // The loop checks what arrived; datagrams missing at the end would show up in this count
        // alone.
        EXPECT_EQ(seen, expected) << c.name;
    }
}

TEST(UdpBatch, SendingToAClosedSocketReportsTheErrorNotSuccess) {
    LoopbackSocket from;
    const std::vector<std::uint8_t> bytes(100, 0x42);
    // -1 is never an open descriptor, so the system call fails with EBADF whatever the address and
    // the bytes are.
    const auto sent = send_datagrams(-1, from.address(), sizeof(sockaddr_in), bytes, 50);
    EXPECT_EQ(sent.error, std::errc::bad_file_descriptor);
    EXPECT_EQ(sent.datagrams, 0u);
}

}  // namespace
}  // namespace pelmaris::selftest
