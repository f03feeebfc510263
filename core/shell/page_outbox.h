#pragma once
// Packets on their way to the page over one channel. The page takes one packet at a time and says
// so; until it does, later packets wait here. A snapshot is a whole state, so a waiting snapshot
// that a newer one directly follows is dropped: a burst of changes costs the page one snapshot,
// not one per change, and the host never holds more than it can hand over.
//
// The rule keeps every other packet (signals, stored messages, errors) in its place and order,
// and never lets a snapshot overtake a packet sent before it: a new snapshot replaces a waiting
// one only when that one is the last packet waiting. When other packets sit behind the waiting
// snapshot, the new one queues behind them, so whatever the page handles next was sent after the
// state it last saw.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/shell/core_packet.h"

namespace pelmaris::shell {

// Whether the bytes are a CorePacket carrying a state snapshot (type 8).
bool is_state_snapshot(std::string_view packet);

// The packets the page has not been given yet, oldest first. Not thread-safe.
class PendingPackets {
  public:
    void push(Bytes packet);
    std::optional<Bytes> pop();
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

  private:
    struct Item {
        Bytes bytes;
        bool snapshot = false;
    };
    std::deque<Item> items_;
};

// One channel's flow: at most one packet is with the page until it is taken; the others wait in
// PendingPackets. Thread-safe; `deliver` is called with the outbox's lock held, in order, and must
// only queue the packet towards the page.
class PageOutbox {
  public:
    explicit PageOutbox(std::function<void(Bytes)> deliver);

    void send(Bytes packet);
    // The page took the packet it was given: the next one goes.
    void taken();
    // The page is gone: whatever waits is dropped, and so is everything sent later.
    void close();

  private:
    std::mutex mutex_;
    std::function<void(Bytes)> deliver_;
    PendingPackets pending_;
    bool with_page_ = false;
    bool closed_ = false;
};

}  // namespace pelmaris::shell
