#pragma once
// The memory one QUIC connection reads into and sends from, in one huge-page region: its
// datagram slots, its send batch and the stream it collects.
//
// A fresh region costs a page fault and the kernel's zeroing for every page the echo touches,
// and on a busy machine the wait for a free huge page too; for a 16 MiB echo that was more CPU
// than the transport's own work. So the regions of finished connections are kept for the next
// ones (at most two: one self-test's client and server), as the system allocator keeps freed
// heap. A connection only reads bytes that it has written into the region itself, so nothing
// of one connection reaches the next.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/base/result.h"
#include "core/selftest/large_buffer.h"
#include "core/selftest/udp_batch.h"

namespace pelmaris::selftest {

class ConnectionMemory {
  public:
    struct Layout {
        std::size_t slots = 0;         // datagram slots
        std::size_t slot_bytes = 0;    // bytes of one slot
        std::size_t batch_bytes = 0;   // the send batch
        std::size_t stream_bytes = 0;  // the stream collected in memory
    };

    // A kept region big enough for the layout, or a fresh one whose slots, send batch and
    // stream start are faulted in now.
    static base::Result<std::shared_ptr<ConnectionMemory>, std::string> take(const Layout& layout);

    ConnectionMemory(const ConnectionMemory&) = delete;
    ConnectionMemory& operator=(const ConnectionMemory&) = delete;
    // Keeps the region for a later connection unless two are kept already.
    ~ConnectionMemory();

    DatagramReceiver& receiver() { return receiver_; }
    std::span<std::uint8_t> batch() const { return batch_; }
    std::span<std::uint8_t> stream() const { return stream_; }

  private:
    ConnectionMemory(LargeBuffer region, const Layout& layout);

    LargeBuffer region_;
    DatagramReceiver receiver_;
    std::span<std::uint8_t> batch_;
    std::span<std::uint8_t> stream_;
};

}  // namespace pelmaris::selftest
