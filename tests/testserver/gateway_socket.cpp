// One gateway connection: a reader that hands client frames to the gateway and a writer that
// drains the connection's outbox, on the connection's strand. When either ends, the other is
// cancelled and the connection is detached.
#include "tests/testserver/gateway_socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>

namespace pelmaris::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Detaches the connection however its coroutine ends (the server's stop destroys it).
class LinkGuard {
  public:
    LinkGuard(Gateway& gateway, std::shared_ptr<GatewayLink> link)
        : gateway_(gateway), link_(std::move(link)) {}
    ~LinkGuard() { gateway_.detach(*link_); }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

  private:
    Gateway& gateway_;
    std::shared_ptr<GatewayLink> link_;
};

template <class Socket>
asio::awaitable<void> read_loop(Socket& socket, Gateway& gateway, GatewayLink& link) {
    beast::flat_buffer buffer;
    for (;;) {
        auto [error, read] = co_await socket.async_read(buffer, as_result);
        if (error) co_return;
        if (socket.got_text()) gateway.receive(link, beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
}

template <class Socket>
asio::awaitable<void> write_loop(Socket& socket, Gateway& gateway, GatewayLink& link,
                                 asio::steady_timer& wake) {
    socket.text(true);
    for (;;) {
        auto outgoing = gateway.take(link);
        for (const auto& frame : outgoing.frames) {
            auto [error, written] = co_await socket.async_write(asio::buffer(frame), as_result);
            if (error) co_return;
            if (link.written) link.written(frame);
        }
        if (outgoing.drop == DropStyle::reset) {
            auto& tcp = beast::get_lowest_layer(socket).socket();
            boost::system::error_code ignored;
            // A zero linger time makes close() send a reset instead of an orderly end.
            tcp.set_option(asio::socket_base::linger(true, 0), ignored);
            tcp.close(ignored);
            co_return;
        }
        if (outgoing.drop == DropStyle::close) {
            co_await socket.async_close(websocket::close_reason(websocket::close_code::normal),
                                        as_result);
            co_return;
        }
        // Frames queued meanwhile are taken on the next round; a wake posted after take()
        // runs on this strand only once this wait has started.
        if (outgoing.frames.empty()) {
            wake.expires_at(asio::steady_timer::time_point::max());
            co_await wake.async_wait(as_result);
        }
    }
}

}  // namespace

bool is_websocket_upgrade(const beast::http::request<beast::http::string_body>& request) {
    return websocket::is_upgrade(request);
}

template <class Stream>
asio::awaitable<void> serve_gateway(Gateway& gateway, Stream stream,
                                    beast::http::request<beast::http::string_body> upgrade,
                                    HttpRequest request, std::string user_id) {
    using namespace asio::experimental::awaitable_operators;
    websocket::stream<Stream> socket(std::move(stream));
    beast::get_lowest_layer(socket).expires_never();
    socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto [accept_error] = co_await socket.async_accept(upgrade, as_result);
    if (accept_error) co_return;

    const auto executor = co_await asio::this_coro::executor;
    auto wake = std::make_shared<asio::steady_timer>(executor);
    auto link = gateway.attach(
        user_id, request, [wake] { asio::post(wake->get_executor(), [wake] { wake->cancel(); }); });
    LinkGuard guard(gateway, link);
    co_await (read_loop(socket, gateway, *link) || write_loop(socket, gateway, *link, *wake));
}

template asio::awaitable<void> serve_gateway(Gateway&, beast::tcp_stream,
                                             beast::http::request<beast::http::string_body>,
                                             HttpRequest, std::string);
template asio::awaitable<void> serve_gateway(Gateway&, beast::ssl_stream<beast::tcp_stream>,
                                             beast::http::request<beast::http::string_body>,
                                             HttpRequest, std::string);

}  // namespace pelmaris::testserver
