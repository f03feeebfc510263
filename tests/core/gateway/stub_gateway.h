#pragma once
// A tiny WebSocket gateway on 127.0.0.1 for the client's tests: it greets every connection with
// scripted frames, logs what the client sends, and can push more frames, refuse the upgrade or
// stay silent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pelmaris::gateway::testing {

struct StubOptions {
    // Sent as text messages right after the upgrade.
    std::vector<std::string> greeting;
    // Closes the WebSocket after the greeting.
    bool close_after_greeting = false;
    // Answers the upgrade with 403 instead of 101.
    bool refuse_upgrade = false;
    // Answers every ping with a pong, as a chat server does; without the answers the client
    // gives the connection up after two heartbeat intervals.
    bool answer_pings = true;
};

class StubGateway {
  public:
    explicit StubGateway(StubOptions options);
    ~StubGateway();

    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // Request targets of the upgrades, in order.
    std::vector<std::string> targets() const;
    // Text messages the client sent, in order.
    std::vector<std::string> received() const;
    // Sends a text message on the latest connection.
    void push(std::string text);
    // Closes the latest connection's WebSocket.
    void close_connection();
    // Waits (bounded) until the received messages satisfy the condition.
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace pelmaris::gateway::testing
