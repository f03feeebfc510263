#include "core/gateway/ws_client.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "core/base/awaitable_optional.h"
#include "core/server/http_transport.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

namespace {

using Strand = asio::strand<asio::any_io_executor>;

// A close handshake that the peer never answers gives up after this long.
constexpr std::chrono::milliseconds kCloseLimit{5'000};

// Hops onto the socket's strand without forwarding the caller's cancellation: Asio 1.81 can
// deliver a forwarded cancellation after the hop has finished, into freed memory. An aborted task
// is stopped by close_gateway closing the socket instead, which ends any pending operation.
auto on_strand() {
    return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable);
}

server::RestError unreachable(std::string_view cause) {
    return server::Ulasilamadi{fmt::format("gateway: {}", cause)};
}

server::RestError not_established(std::string_view cause) {
    return server::Yerel{fmt::format("gateway baglantisi kurulamadi: {}", cause)};
}

// Errors of the operating system, the resolver, the socket layer and TLS are input-output
// failures; the WebSocket and HTTP layers' own errors are not.
bool is_io_error(const error_code& ec) {
    if (ec == beast::error::timeout) return true;
    const auto& category = ec.category();
    return category == boost::system::system_category() ||
           category == boost::system::generic_category() ||
           category == asio::error::get_misc_category() ||
           category == asio::error::get_netdb_category() ||
           category == asio::error::get_addrinfo_category() ||
           category == asio::error::get_ssl_category() ||
           category == asio::ssl::error::get_stream_category();
}

bool is_end_of_stream(const error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof ||
           ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated;
}

websocket::stream_base::timeout handshake_phase_timeouts(std::chrono::milliseconds idle) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = idle;
    timeouts.idle_timeout = idle;
    timeouts.keep_alive_pings = false;
    return timeouts;
}

// The socket both halves share. Every operation runs on its strand, as Beast requires.
template <class NextLayer>
class Socket : public std::enable_shared_from_this<Socket<NextLayer>> {
  public:
    template <class... Args>
    explicit Socket(Strand strand, std::shared_ptr<asio::ssl::context> tls_context, Args&&... args)
        : strand_(std::move(strand)),
          tls_context_(std::move(tls_context)),
          ws_(std::forward<Args>(args)...) {}

    websocket::stream<NextLayer>& ws() { return ws_; }

    asio::awaitable<ReadOutcome> read() {
        auto self = this->shared_from_this();
        co_return co_await asio::co_spawn(strand_, self->read_on_strand(), on_strand());
    }

    asio::awaitable<std::optional<std::string>> write(std::string text) {
        auto self = this->shared_from_this();
        co_return co_await asio::co_spawn(strand_, self->write_on_strand(std::move(text)),
                                          on_strand());
    }

    asio::awaitable<void> close() {
        auto self = this->shared_from_this();
        co_await asio::co_spawn(strand_, self->close_on_strand(), on_strand());
    }

    asio::awaitable<void> watch_for_silence(std::chrono::milliseconds limit) {
        auto self = this->shared_from_this();
        co_await asio::co_spawn(strand_, self->watch_for_silence_on_strand(limit), on_strand());
    }

  private:
    asio::awaitable<ReadOutcome> read_on_strand() {
        buffer_.clear();
        auto [ec, size] = co_await ws_.async_read(buffer_, asio::as_tuple(asio::use_awaitable));
        (void)size;
        ReadOutcome outcome;
        // The silence timer closes the socket under a read, which then ends either way.
        const bool silenced =
            ec == beast::error::timeout ||
            (ec == asio::error::operation_aborted && watching_silence_ && !closing_);
        if (silenced) {
            outcome.status = ReadStatus::TimedOut;
            outcome.text = ec.message();
        } else if (is_end_of_stream(ec)) {
            outcome.status = ReadStatus::Closed;
        } else if (ec) {
            outcome.status = ReadStatus::Failed;
            outcome.text = ec.message();
        } else {
            outcome.status = ReadStatus::Message;
            outcome.is_text = ws_.got_text();
            outcome.text = beast::buffers_to_string(buffer_.data());
        }
        buffer_.clear();
        co_return outcome;
    }

    asio::awaitable<std::optional<std::string>> write_on_strand(std::string text) {
        ws_.text(true);
        auto [ec, size] =
            co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
        (void)size;
        if (ec) co_return ec.message();
        co_return std::nullopt;
    }

    // `silence`: how long a read may wait with nothing arriving (none: for ever); the handshake
    // limit bounds only the close handshake. Our own pings draw the answers that keep a healthy
    // connection from falling silent, so the socket sends none of its own.
    void set_session_timeouts(std::chrono::steady_clock::duration silence) {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = kCloseLimit;
        timeouts.idle_timeout = silence;
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
    }

    asio::awaitable<void> watch_for_silence_on_strand(std::chrono::milliseconds limit) {
        watching_silence_ = true;
        set_session_timeouts(limit);
        co_return;
    }

    asio::awaitable<void> close_on_strand() {
        closing_ = true;
        set_session_timeouts(websocket::stream_base::none());
        if (ws_.is_open()) {
            co_await ws_.async_close(websocket::close_code::normal,
                                     asio::as_tuple(asio::use_awaitable));
        }
        // Whatever the close handshake did, the TCP connection ends here, and with it any read
        // still waiting.
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    Strand strand_;
    // The TLS context must outlive the stream that uses it.
    std::shared_ptr<asio::ssl::context> tls_context_;
    websocket::stream<NextLayer> ws_;
    beast::flat_buffer buffer_;
    // On the strand only.
    bool watching_silence_ = false;
    bool closing_ = false;
};

template <class NextLayer>
class SocketWriter : public FrameWriter {
  public:
    explicit SocketWriter(std::shared_ptr<Socket<NextLayer>> socket) : socket_(std::move(socket)) {}

    asio::awaitable<base::Result<void, std::string>> write_text(std::string text) override {
        auto failure = co_await socket_->write(std::move(text));
        if (failure) co_return base::err(std::move(*failure));
        co_return base::Result<void, std::string>();
    }

    asio::awaitable<void> close() override { co_await socket_->close(); }

  private:
    std::shared_ptr<Socket<NextLayer>> socket_;
};

template <class NextLayer>
class SocketReader : public MessageReader {
  public:
    explicit SocketReader(std::shared_ptr<Socket<NextLayer>> socket) : socket_(std::move(socket)) {}

    asio::awaitable<ReadOutcome> read_message() override { co_return co_await socket_->read(); }
    asio::awaitable<void> watch_for_silence(std::chrono::milliseconds limit) override {
        co_await socket_->watch_for_silence(limit);
    }

  private:
    std::shared_ptr<Socket<NextLayer>> socket_;
};

// The opening request carries only the headers RFC 6455 requires.
void strip_user_agent(websocket::request_type& request) {
    request.erase(beast::http::field::user_agent);
}

template <class NextLayer>
asio::awaitable<base::Result<WebSocketHalves, server::RestError>> upgrade(
    std::shared_ptr<Socket<NextLayer>> socket, const server::Target& target,
    const server::HttpClientSettings& settings) {
    auto& ws = socket->ws();
    ws.set_option(handshake_phase_timeouts(settings.idle_timeout));
    ws.set_option(websocket::stream_base::decorator(strip_user_agent));
    ws.read_message_max(kGatewayMessageLimit);
    auto [ec] = co_await ws.async_handshake(target.host_header, target.resource,
                                            asio::as_tuple(asio::use_awaitable));
    if (ec && is_io_error(ec)) co_return base::err(unreachable(ec.message()));
    if (ec) co_return base::err(not_established(ec.message()));
    co_return WebSocketHalves{std::make_unique<SocketWriter<NextLayer>>(socket),
                              std::make_unique<SocketReader<NextLayer>>(socket)};
}

// Runs on the socket's strand, so the streams it creates belong to it.
asio::awaitable<base::Result<WebSocketHalves, server::RestError>> open_on_strand(Strand strand,
                                                                                 std::string url) {
    const auto settings = server::http_client_settings();
    auto target = server::parse_target(url);
    if (!target) co_return base::err(not_established(target.error().description));
    if (target->scheme != server::WebScheme::Ws && target->scheme != server::WebScheme::Wss) {
        co_return base::err(not_established("URL scheme is not supported"));
    }

    auto tcp = co_await server::connect_tcp(*target, settings);
    if (!tcp) co_return base::err(unreachable(tcp.error().description));

    if (!target->tls) {
        auto socket = std::make_shared<Socket<beast::tcp_stream>>(strand, nullptr, std::move(*tcp));
        co_return co_await upgrade(std::move(socket), *target, settings);
    }

    auto context = server::client_tls_context(settings);
    if (!context) co_return base::err(not_established(context.error().description));
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;
    auto socket = std::make_shared<Socket<TlsStream>>(strand, *context, std::move(*tcp), **context);
    auto shaken = co_await server::tls_handshake(socket->ws().next_layer(), *target, settings);
    if (!shaken) co_return base::err(unreachable(shaken.error().description));
    co_return co_await upgrade(std::move(socket), *target, settings);
}

}  // namespace

asio::awaitable<base::Result<WebSocketHalves, server::RestError>> open_gateway_socket(
    std::string url) {
    Strand strand = asio::make_strand(co_await asio::this_coro::executor);
    auto opened = co_await asio::co_spawn(
        strand, base::detail::as_optional(open_on_strand(strand, std::move(url))), on_strand());
    co_return std::move(*opened);
}

}  // namespace pelmaris::gateway
