#include "core/selftest/quic_echo_server.h"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <functional>
#include <string>

#include "core/base/notifier.h"

namespace pelmaris::selftest {

namespace asio = boost::asio;

asio::awaitable<void> quic_echo_server(ServerEndpoint endpoint) {
    // Declared before the connection so it outlives it: the transport resends from these bytes.
    StreamBytes echo;
    auto connection = co_await endpoint.accept();
    if (!connection) co_return;
    if (!co_await connection->handshake()) co_return;
    auto stream = co_await connection->accept_bidi_stream();
    if (!stream) co_return;
    // More than the limit, or any other failure: no echo, and no wait for the close; releasing
    // the connection closes it towards the client.
    auto read = co_await connection->read_to_end(*stream, kMaxStreamBytes);
    if (!read) co_return;
    echo = std::move(read).value();
    if (co_await connection->write(*stream, echo.view())) {
        (void)co_await connection->finish(*stream);
    }
    co_await connection->wait_closed();
}

struct EchoServerHandle::State {
    std::function<void()> closer;
    std::atomic<bool> finished{false};
    base::Notifier done;
};

EchoServerHandle::EchoServerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

void EchoServerHandle::stop() const {
    state_->closer();
}

bool EchoServerHandle::finished() const {
    return state_->finished.load();
}

asio::awaitable<void> EchoServerHandle::wait() const {
    if (state_->finished.load()) co_return;
    co_await state_->done.wait();
}

EchoServerHandle start_quic_echo_server(ServerEndpoint endpoint) {
    auto state = std::make_shared<EchoServerHandle::State>();
    state->closer = endpoint.closer();
    auto executor = endpoint.executor();
    // Whether the task ended normally or by an exception does not matter to anyone.
    asio::co_spawn(executor, quic_echo_server(std::move(endpoint)),
                   [state](const std::exception_ptr&) {
                       state->finished.store(true);
                       state->done.notify();
                   });
    return EchoServerHandle(std::move(state));
}

}  // namespace pelmaris::selftest
