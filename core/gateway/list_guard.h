#pragma once
// Lists read from the server while events arrive. A list fetched over REST was read before the
// events the reader applies while the request is in flight; written as it came, it would undo
// them (a member kicked during the member fetch listed again, an unread mark lost). So every load
// of a list that is written over live events opens a ListLoad before its request, the reader
// records each event it applies while any load is open, and the load, when it writes its list,
// applies the events recorded since it opened once more, as far as that list holds what they
// change. Each event then has the effect it has on a live connection, once: nothing is notified
// or acknowledged a second time, and my own voice echoes (which no list holds) are never applied
// twice.
//
// One guard serves the whole process (GatewayState holds it): the session start's lists, the
// lists loaded when a server is selected and a channel's history alike. It is touched only under
// the AppState write lock. Its memory is bounded: events are kept only while a load is open, at
// most kHeldEvents of them; a load that missed some is told so.

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "core/shell/app_state.h"

namespace pelmaris::gateway {

// What a list written over live events holds; the events applied again over it are those that
// change it.
enum class ListScope {
    session,       // the session start's result: my servers, their channels, DM channels,
                   // friends, the first server's members
    server_lists,  // a server's members, roles and layout
    read_states,   // my read positions
    mutes,         // my muted channels and servers
    blocks,        // the users I blocked
    history,       // a channel's held messages
};

class ListGuard {
  public:
    static constexpr std::size_t kHeldEvents = 4096;
    using Ticket = std::uint64_t;

    // A load starts: the events recorded from now on are its.
    Ticket open();
    // The load has ended; events no open load needs go.
    void close(Ticket ticket);

    // The reader, for an event it has just applied. Kept only while a load is open; an event
    // without data changes nothing and is not kept, nor is a warning ("error"), which would be
    // shown again.
    void record(std::string_view name, const boost::json::value* data);
    // A command has written a server into my_servers (joined or created): a removal of it
    // recorded before is older than this write and is not applied again over a list.
    void record_server_added(std::string_view server_id);

    // Applies the events recorded since the ticket once more, in order and without their
    // sequence numbers, as far as `scope` holds what they change; queues no notification or
    // acknowledgement. False when some of them were dropped for the bound (those held are
    // applied all the same).
    bool replay(shell::AppState& state, Ticket ticket, ListScope scope) const;

    // How many events are held now.
    std::size_t held() const { return events_.size(); }

  private:
    struct Event {
        std::uint64_t number = 0;
        std::string name;
        boost::json::value data;
    };
    void keep(std::string_view name, boost::json::value data);
    void drop_unneeded();
    // Whether a later entry than `from` says a command added the server.
    bool added_after(std::deque<Event>::const_iterator from, std::string_view server_id) const;

    std::deque<Event> events_;
    std::uint64_t next_ = 0;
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

    // Called inside the write of the list, after it: the events since the load opened, once more.
    bool replay(shell::AppState& state, ListScope scope) const {
        return guard_.replay(state, ticket_, scope);
    }

  private:
    shell::SharedAppState& state_;
    ListGuard& guard_;
    ListGuard::Ticket ticket_ = 0;
};

}  // namespace pelmaris::gateway
