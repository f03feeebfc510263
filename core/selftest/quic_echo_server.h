#pragma once
// The server half of the loopback self-test: serves one connection on an endpoint already bound
// to loopback, echoes the one bidirectional stream the peer opens, then waits for the peer to
// close. It reports nothing; the client sees its failures as failures of its own steps.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "core/selftest/quic_transport.h"

namespace pelmaris::selftest {

// Owns the endpoint and releases it, with its connection, when it ends.
boost::asio::awaitable<void> quic_echo_server(ServerEndpoint endpoint);

// A running echo server task.
class EchoServerHandle {
  public:
    struct State;
    explicit EchoServerHandle(std::shared_ptr<State> state);

    // Closes the task's endpoint, so it ends soon whatever step it is in. Any thread.
    void stop() const;
    bool finished() const;
    // Until the task has ended (released its endpoint).
    boost::asio::awaitable<void> wait() const;

  private:
    std::shared_ptr<State> state_;
};

// Starts quic_echo_server on the endpoint's strand as an independent task.
EchoServerHandle start_quic_echo_server(ServerEndpoint endpoint);

}  // namespace pelmaris::selftest
