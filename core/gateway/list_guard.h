#pragma once
// Lists read from the server while events arrive. A list fetched over REST was read before the
// events the reader applies while the request is in flight; written as it came, it would undo
// them (a member kicked during the member fetch listed again, a rename lost, an unread mark
// lost). So every load of a list that is written over live events opens a ListLoad before its
// request, the reader records each event it applies while any load is open, and the load, when
// it writes its list, applies every event recorded since it opened once more, in order. An
// event applied again over a state that already holds it changes nothing, so no list has to say
// which events touch it. The exceptions are what a second application would repeat: a message
// is held and counted once, nothing is notified or acknowledged a second time, and my own voice
// echoes (which would undo my newer announcements) are never applied twice.
//
// One guard serves the whole process (GatewayState holds it): the session start's lists, a
// server's lists, my read states, mutes and blocks, and a channel's history alike. It is touched
// only under the AppState write lock. Its memory is bounded: events are kept only while a load is
// open, and at most so many of them and so many bytes; a load that missed some is told so and
// reads its list again.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "core/shell/app_state.h"

namespace pelmaris::gateway {

class ListGuard {
  public:
    static constexpr std::size_t kHeldEvents = 4096;
    // An event's data can be large (a long message, a big member or role list).
    static constexpr std::size_t kHeldBytes = std::size_t{16} << 20;
    // How often a load that keeps missing events reads its list: one that still misses some
    // while a storm goes on ends all the same, and the next load reads again.
    static constexpr int kReadsPerLoad = 3;
    using Ticket = std::uint64_t;

    // A load starts: the events recorded from now on are its.
    Ticket open();
    // The load has ended; events no open load needs go.
    void close(Ticket ticket);

    // The reader, for an event it has just applied to `state`. Kept only while a load is open;
    // an event without data changes nothing and is not kept, nor is a warning ("error"), which
    // would be shown again, nor a removal that left the server mine (a replayed removal older
    // than my join).
    void record(const shell::AppState& state, std::string_view name,
                const boost::json::value* data);
    // A command has written a server into my_servers (joined or created): a removal of it
    // recorded before is older than this write and is not applied again over a list.
    void record_server_added(std::string_view server_id);
    // A new stream's lists were read after every event recorded before `ticket`: those are in
    // them already, and no load applies them again (nor counts them as missed).
    void supersede_before(Ticket ticket);

    // Applies the events recorded since the ticket once more, in order and without their
    // sequence numbers; queues no notification or acknowledgement. False when some of them were
    // dropped for the bound (those held are applied all the same): the list is to be read again.
    [[nodiscard]] bool replay(shell::AppState& state, Ticket ticket) const;

    // Narrower bounds (tests that need a load to miss events).
    void limit(std::size_t events, std::size_t bytes);
    // How many events and bytes are held now.
    std::size_t held() const { return events_.size(); }
    std::size_t held_bytes() const { return bytes_; }

  private:
    struct Event {
        std::uint64_t number = 0;
        std::string name;
        boost::json::value data;
        std::size_t bytes = 0;
        // A message that was read as it arrived (I wrote it, or I was looking at its channel).
        bool read_on_arrival = false;
    };
    void keep(Event event);
    void drop_unneeded();
    // Whether a later entry than `from` says a command added the server.
    bool added_after(std::deque<Event>::const_iterator from, std::string_view server_id) const;

    std::deque<Event> events_;
    std::size_t bytes_ = 0;
    std::size_t max_events_ = kHeldEvents;
    std::size_t max_bytes_ = kHeldBytes;
    std::uint64_t next_ = 0;
    // Events numbered below this one were dropped for the bound.
    std::uint64_t dropped_below_ = 0;
    std::multiset<Ticket> open_;
};

// One list load in flight: opened on construction and closed on destruction, each under the
// AppState write lock (a poisoned lock leaves the load open; nothing is written then anyway).
class ListLoad {
  public:
    ListLoad(shell::SharedAppState& state, ListGuard& guard);
    ~ListLoad();
    ListLoad(const ListLoad&) = delete;
    ListLoad& operator=(const ListLoad&) = delete;

    // Called inside the write of the list, after it: the events since the load opened, once
    // more. False when the load missed some: its list is to be read again.
    [[nodiscard]] bool replay(shell::AppState& state) const {
        return guard_.replay(state, ticket_);
    }
    ListGuard::Ticket ticket() const { return ticket_; }

  private:
    shell::SharedAppState& state_;
    ListGuard& guard_;
    ListGuard::Ticket ticket_ = 0;
};

}  // namespace pelmaris::gateway
