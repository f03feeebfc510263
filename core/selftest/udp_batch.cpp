/*
 * Moves UDP datagrams in batches through arrays of message headers. Sending rebuilds the headers
 * for each batch from one run of bytes; receiving sets them up once, over fixed slots of the
 * caller's memory, and reuses them for each call.
 */
#include "core/selftest/udp_batch.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace pelmaris::selftest {

namespace {

constexpr std::size_t kMaxBatch = 64;

std::error_code last_error() {
    return {errno, std::generic_category()};
}

}  // namespace

BatchSent send_datagrams(int fd, const sockaddr* to, socklen_t to_length,
                         std::span<const std::uint8_t> bytes, std::size_t segment) {
    BatchSent out;
    if (segment == 0) return out;
    std::array<iovec, kMaxBatch> io{};
    std::array<mmsghdr, kMaxBatch> messages{};
    while (!bytes.empty()) {
        // Rounds up so that a short tail gets its own datagram: 3000 bytes in segments of 1200
        // make 3, the last of 600.
        const std::size_t count = std::min((bytes.size() + segment - 1) / segment, kMaxBatch);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t offset = i * segment;
            io[i] = {const_cast<std::uint8_t*>(bytes.data() + offset),
                     std::min(segment, bytes.size() - offset)};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = const_cast<sockaddr*>(to);
            messages[i].msg_hdr.msg_namelen = to_length;
            messages[i].msg_hdr.msg_iov = &io[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
        if (sent < 0) {
            out.error = last_error();
            return out;
        }
        out.datagrams += static_cast<std::size_t>(sent);
        // The kernel may take only part of a batch; the loop goes on behind what went out. The min
        // is needed after a short tail: 3 * 1200 is past the end of 3000 bytes.
        bytes = bytes.subspan(std::min(bytes.size(), static_cast<std::size_t>(sent) * segment));
    }
    return out;
}

DatagramReceiver::DatagramReceiver(std::span<std::uint8_t> memory, std::size_t capacity)
    : capacity_(capacity),
      buffer_(memory.data()),
      senders_(capacity == 0 ? 0 : memory.size() / capacity),
      lengths_(senders_.size()),
      io_(senders_.size()),
      messages_(senders_.size()) {
    // The headers point into the sibling vectors, so none of them may be resized later.
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        io_[i] = {buffer_ + i * capacity_, capacity_};
        msghdr& message = messages_[i].msg_hdr;
        message.msg_name = &senders_[i];
        message.msg_iov = &io_[i];
        message.msg_iovlen = 1;
    }
}

DatagramReceiver::Received DatagramReceiver::receive(int fd) {
    // The kernel overwrites this length with the sender's address size, so it is restored before
    // each call.
    for (auto& message : messages_) message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    const int got = ::recvmmsg(fd, messages_.data(), static_cast<unsigned>(messages_.size()),
                               MSG_DONTWAIT, nullptr);
    if (got < 0) return {0, last_error()};
    for (int i = 0; i < got; ++i) lengths_[i] = messages_[i].msg_len;
    return {static_cast<std::size_t>(got), {}};
}

// The view shows the slot itself, which a later receive may overwrite.
std::span<const std::uint8_t> DatagramReceiver::datagram(std::size_t index) const {
    return {buffer_ + index * capacity_, lengths_[index]};
}

}  // namespace pelmaris::selftest
