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
//
// A snapshot may also come as a way to build it (send_state): it is built only when it goes to
// the page, from the newest state, so a burst costs the core one build per packet the page takes
// rather than one per change. When another packet queues behind a snapshot not built yet, the
// snapshot is built there and then, so it still shows the state from before that packet.
//
// A snapshot whose state is the one the page was last given is not handed over: the page would
// only find it equal and drop it, and the periodic push would otherwise cost an idle page a
// large transfer every few seconds. In a voice room it still goes: the page's voice mesh retries
// lost connections on every snapshot it gets.
//
// A page that takes snapshots as changes (SnapshotForm::Changes) gets each snapshot after its
// first as its changes against the state it was last given (see state_changes.h), in a packet of
// type STATE_CHANGES. The first snapshot goes whole, and so does one that takes the place of a
// snapshot the page lost: the page still holds the state before the lost one, not the state the
// outbox last gave it.
//
// The runs a snapshot's builder left out of its packet (host::StatePacket) are not copied here:
// the page's state holds them in the builder's shared buffers, so a run the page already holds
// costs one marker. They are spliced in only where a snapshot goes whole.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "core/host/state_packet.h"
#include "core/shell/core_packet.h"
#include "core/shell/state_changes.h"

namespace pelmaris::shell {

// Whether the bytes are a CorePacket carrying a state snapshot (type 8).
bool is_state_snapshot(std::string_view packet);

// The state a snapshot packet carries (its payload, a view into the packet), none for any other
// packet or bytes that are no packet.
std::optional<std::string_view> snapshot_state(std::string_view packet);

// Whether the bytes are a CorePacket that gives the page a state: a whole snapshot or one written
// as its changes.
bool carries_state(std::string_view packet);

// How a page takes the snapshots after its first one.
enum class SnapshotForm { Whole, Changes };

// Builds a snapshot of the newest state; none when the state cannot be read.
using SnapshotBuilder = std::function<std::optional<host::StatePacket>()>;

// A snapshot to build when it goes.
struct StateToBuild {};

// The packets the page has not been given yet, oldest first. Not thread-safe.
class PendingPackets {
  public:
    using Next = std::variant<host::StatePacket, StateToBuild>;

    void push(Bytes packet);
    // Takes the place of a snapshot (built or not) that is last in line, else queues at the end.
    void push_state_to_build();
    // Whether the last packet waiting is a snapshot not built yet.
    bool ends_with_state_to_build() const;
    // Whether the next packet to go is a snapshot, built or not.
    bool starts_with_state() const;
    // Gives the snapshot not built yet at the end of the line its bytes.
    void build_last(host::StatePacket snapshot);
    // Drops the snapshot not built yet at the end of the line.
    void drop_last();
    std::optional<Next> pop();
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

  private:
    struct Item {
        host::StatePacket packet;
        bool snapshot = false;
        bool to_build = false;
    };
    std::deque<Item> items_;
};

// One channel's flow: at most one packet is with the page until it is taken; the others wait in
// PendingPackets. Thread-safe; `deliver` is called with the outbox's lock held, in order, and must
// only queue the packet towards the page.
class PageOutbox {
  public:
    explicit PageOutbox(std::function<void(Bytes)> deliver,
                        SnapshotForm form = SnapshotForm::Whole);

    void send(Bytes packet);
    // A snapshot that `build` makes when it goes; the outbox keeps the newest builder.
    void send_state(SnapshotBuilder build);
    // The page took the packet it was given: the next one goes.
    void taken();
    // The same when nothing waits and the outbox is free at once (nothing to build, no wait for
    // a build on another thread), so the caller need not hand it to another thread; false, with
    // nothing changed, when taken() must do it.
    bool taken_if_nothing_waits();
    // The page lost the snapshot it was given. When a newer snapshot is next in line, it goes in
    // that one's place, whole (true); otherwise nothing moves (false) and the lost one must go
    // again.
    bool replace_lost_state();
    // The page is gone: whatever waits is dropped, and so is everything sent later.
    void close();

  private:
    // The bytes of a packet taken from the line: a snapshot to build is built now; none when it
    // cannot be. Called with the lock held.
    std::optional<host::StatePacket> bytes_of(PendingPackets::Next next);
    // Hands the next waiting packet to the page, building it if it is a snapshot to build; a
    // snapshot that cannot be built is skipped. Called with the lock held.
    void deliver_next();
    // What a snapshot handed over is written against.
    enum class Against { PageState, Nothing };
    // Gives the page the packet unless it is a snapshot of the state the page already has; false
    // when nothing went. Called with the lock held.
    bool hand_over(host::StatePacket packet, Against against = Against::PageState);

    std::mutex mutex_;
    std::function<void(Bytes)> deliver_;
    const SnapshotForm form_;
    SnapshotBuilder build_;
    PendingPackets pending_;
    // The state of the last snapshot the page was given, and the buffers of the one before.
    std::optional<IndexedState> page_state_;
    IndexedState spare_state_;
    bool with_page_ = false;
    bool closed_ = false;
};

}  // namespace pelmaris::shell
