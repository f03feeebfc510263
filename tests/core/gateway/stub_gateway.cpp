/*
 * Runs a small WebSocket server on a loopback port, with one background thread driving all of its
 * network work. Each accepted connection gets its own coroutine, which notes the request target,
 * refuses or completes the upgrade, queues the greeting and then records every text it reads.
 * Outgoing texts pass through a queue per connection, so the greeting, pongs and pushed texts
 * leave in the order they were queued. Calls from a test thread reach a connection by posting to
 * the server thread, while the recorded lists are shared under a mutex whose condition variable
 * wakes waiting tests.
 */
#include "tests/core/gateway/stub_gateway.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace pelmaris::gateway::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct Peer {
    explicit Peer(beast::tcp_stream stream) : ws(std::move(stream)) {}
    websocket::stream<beast::tcp_stream> ws;
    // nullopt closes the WebSocket once everything before it is written.
    std::deque<std::optional<std::string>> outbox;
    // Set while drain works through the outbox; send reads it so that a second drain is not
    // started, as a WebSocket stream allows one outstanding write at a time.
    bool writing = false;
};

}  // namespace

// The mutex covers only targets and received. The options are filled in before the thread starts,
// and the outboxes are used on the server thread alone, so neither needs the lock.
struct StubGateway::Impl : std::enable_shared_from_this<Impl> {
    StubOptions options;
    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> targets;
    std::vector<std::string> received;
    std::shared_ptr<Peer> latest;  // touched on the server thread only

    // The member pointer picks which list grows, so both share one locking and waking path.
    void record(std::vector<std::string> Impl::*list, std::string text) {
        std::lock_guard guard(mutex);
        (this->*list).push_back(std::move(text));
        changed.notify_all();
    }

    asio::awaitable<void> drain(std::shared_ptr<Peer> peer) {
        peer->writing = true;
        // The queue is checked again after each write, so a text queued during a write goes out in
        // this same run.
        while (!peer->outbox.empty()) {
            std::optional<std::string> next = std::move(peer->outbox.front());
            peer->outbox.pop_front();
            if (!next) {
                co_await peer->ws.async_close(websocket::close_code::normal,
                                              asio::as_tuple(asio::use_awaitable));
                break;
            }
            // The buffer passed to async_write does not own its bytes, so the text stays in this
            // coroutine until the write completes.
            std::string text = std::move(*next);
            peer->ws.text(true);
            auto [ec, n] = co_await peer->ws.async_write(asio::buffer(text),
                                                         asio::as_tuple(asio::use_awaitable));
            (void)n;
            if (ec) break;
        }
        peer->writing = false;
    }

    void send(const std::shared_ptr<Peer>& peer, std::optional<std::string> text) {
        peer->outbox.push_back(std::move(text));
        if (!peer->writing) asio::co_spawn(context, drain(peer), asio::detached);
    }

    // Holds no reference to the stub: its pending reads live in the stub's own io_context, so
    // such a reference would keep the stub, and the context with them, alive for ever.
    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [read_error, n] =
            co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (read_error) co_return;
        // Recorded before the refusal check, so refused attempts also appear in targets().
        record(&Impl::targets, std::string(request.target()));
        if (options.refuse_upgrade) {
            http::response<http::string_body> refusal{http::status::forbidden, request.version()};
            refusal.body() = "no";
            refusal.prepare_payload();
            co_await http::async_write(stream, refusal, asio::as_tuple(asio::use_awaitable));
            co_return;
        }
        auto peer = std::make_shared<Peer>(std::move(stream));
        auto [accept_error] =
            co_await peer->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
        if (accept_error) co_return;
        // Set only after the handshake, so push and close_connection do nothing before then; a
        // later connection takes over as their destination.
        latest = peer;
        // With greetings "a" and "b" and close_after_greeting set, the outbox receives a, b,
        // nullopt: two text messages, then the close.
        for (const auto& text : options.greeting) send(peer, text);
        if (options.close_after_greeting) send(peer, std::nullopt);
        for (;;) {
            beast::flat_buffer message;
            auto [ec, size] =
                co_await peer->ws.async_read(message, asio::as_tuple(asio::use_awaitable));
            (void)size;
            if (ec) break;
            std::string text = beast::buffers_to_string(message.data());
            // The pong is queued before the ping is recorded, so a test that sees the ping in
            // received() knows its answer is already queued.
            if (options.answer_pings && text == R"({"op":"ping"})") send(peer, R"({"op":"pong"})");
            record(&Impl::received, std::move(text));
        }
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }
};

StubGateway::StubGateway(StubOptions options) : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
    // Port 0 lets the system choose a free port, which base_url() reads back from the acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(impl_->context, impl_->accept_loop(), asio::detached);
    impl_->thread = std::thread([impl = impl_] { impl->context.run(); });
}

StubGateway::~StubGateway() {
    // Stopping makes run() return without waiting for open connections, which lets the join
    // finish; texts still queued are not sent.
    impl_->context.stop();
    impl_->thread.join();
}

std::string StubGateway::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

std::vector<std::string> StubGateway::targets() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->targets;
}

std::vector<std::string> StubGateway::received() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->received;
}

void StubGateway::push(std::string text) {
    asio::post(impl_->context, [impl = impl_, text = std::move(text)]() mutable {
        if (impl->latest) impl->send(impl->latest, std::move(text));
    });
}

void StubGateway::close_connection() {
    asio::post(impl_->context, [impl = impl_] {
        if (impl->latest) impl->send(impl->latest, std::nullopt);
    });
}

// The condition runs with the mutex held, so it must use the list it is given: calling received()
// or targets() inside it would lock the same mutex again. On time-out the result is the
// condition's last value.
bool StubGateway::wait_for(const std::function<bool(const std::vector<std::string>&)>& condition,
                           std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return condition(impl_->received); });
}

}  // namespace pelmaris::gateway::testing
