/*
 * Answers HTTP requests on loopback from a single background thread. The constructor starts an
 * accept loop as a coroutine and then the thread that runs it; each connection gets its own
 * coroutine, which reads one request, answers and closes. Tests store bodies and read counts from
 * their own thread, so both maps are used under the mutex. The destructor stops the context and
 * joins the thread before the state goes away.
 */
#include "tests/core/updater/release_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

namespace pelmaris::updater {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

struct ReleaseServer::Impl {
    asio::io_context context;
    // Port 0 lets the system pick a free one. The acceptor listens as soon as it is built, so
    // url() works and clients can connect even before the thread runs.
    tcp::acceptor acceptor{context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, std::string> bodies;
    std::map<std::string, int> counts;

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        // as_tuple hands the error back as a value instead of throwing, so a client that hangs up
        // ends just this coroutine.
        auto [read_error, read] =
            co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        (void)read;
        if (read_error) co_return;
        const std::string path(request.target());
        http::response<http::string_body> response(http::status::not_found, request.version());
        {
            // The lock ends with this block, before the write suspends the coroutine; held across
            // the co_await it could block the test thread and other connections.
            std::lock_guard lock(mutex);
            // Counted before the lookup, so requests answered with 404 count too. The key is the
            // whole request target, and "/a?x=1" is counted apart from "/a".
            ++counts[path];
            if (const auto found = bodies.find(path); found != bodies.end()) {
                response.result(http::status::ok);
                response.body() = found->second;
            }
        }
        response.set(http::field::content_type, "application/octet-stream");
        response.keep_alive(false);
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    }

    asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] =
                co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
            if (error) co_return;
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }
};

ReleaseServer::ReleaseServer() : impl_(std::make_unique<Impl>()) {
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(impl_->context, impl_->accept(), asio::detached);
    impl_->thread = std::thread([this] { impl_->context.run(); });
}

ReleaseServer::~ReleaseServer() {
    // The accept loop waits for connections forever, so without the stop the join would hang.
    impl_->context.stop();
    impl_->thread.join();
}

void ReleaseServer::put(const std::string& path, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->bodies[path] = std::move(body);
}

int ReleaseServer::requests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->counts.find(path);
    return found == impl_->counts.end() ? 0 : found->second;
}

std::string ReleaseServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + path;
}

}  // namespace pelmaris::updater
