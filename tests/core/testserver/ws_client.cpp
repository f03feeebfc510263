/*
 * Turns asynchronous Beast WebSocket operations into blocking calls with a time limit. Connecting,
 * reading and sending each start one operation, then run the private io_context until its handler
 * sets a local flag or the limit passes. The handlers leave their result in error_, which the next
 * operation overwrites. A connect must succeed before frames can be read or sent, and a time-out
 * in any step closes the socket, so the client is finished after it.
 */
#include "tests/core/testserver/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace pelmaris::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

struct WsClient::Impl {
    // Declared before the socket, which is built on it and must be destroyed first.
    asio::io_context context;
    websocket::stream<beast::tcp_stream> socket{context};
    beast::flat_buffer buffer;

    // Runs the started operation until `done` or the limit; on time-out the socket is closed
    // so the operation ends. True when it finished in time.
    bool run(const bool& done, std::chrono::milliseconds limit) {
        // A context that ran out of work stays stopped, and without the restart the next run would
        // return at once.
        context.restart();
        context.run_for(limit);
        if (done) return true;
        boost::system::error_code ignored;
        // Closing cancels the pending operation. Its handler holds references to the caller's
        // locals, so the second run has to deliver it before this returns; left queued, it would
        // write into a dead stack frame later.
        beast::get_lowest_layer(socket).socket().close(ignored);
        context.restart();
        context.run();
        return false;
    }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
WsClient::~WsClient() = default;

int WsClient::connect(const std::string& base_url, const std::string& target,
                      std::chrono::milliseconds limit) {
    const std::string rest = base_url.substr(base_url.find("://") + 3);
    const auto colon = rest.rfind(':');
    const tcp::endpoint endpoint(asio::ip::make_address(rest.substr(0, colon)),
                                 static_cast<unsigned short>(std::stoi(rest.substr(colon + 1))));
    bool done = false;
    beast::get_lowest_layer(impl_->socket)
        .async_connect(endpoint, [&](boost::system::error_code error) {
            error_ = error;
            done = true;
        });
    if (!impl_->run(done, limit) || error_) return 0;

    websocket::response_type response;
    // Still true from the TCP connect; without the reset a handshake that timed out would pass as
    // finished.
    done = false;
    impl_->socket.async_handshake(response, rest, target, [&](boost::system::error_code error) {
        error_ = error;
        done = true;
    });
    if (!impl_->run(done, limit)) return 0;
    // A declined upgrade is reported as an error too, but by then Beast has filled in the
    // response, so its status can be returned.
    if (error_) return static_cast<int>(response.result_int());
    return 101;
}

std::optional<WsFrame> WsClient::read(std::chrono::milliseconds limit) {
    // Binary messages are skipped, and each turn gets the full limit again, so the limit bounds
    // the wait for one message and not the whole call.
    for (;;) {
        bool done = false;
        // async_read appends to the buffer, so without this the text would begin with the previous
        // message.
        impl_->buffer.clear();
        impl_->socket.async_read(impl_->buffer, [&](boost::system::error_code error, std::size_t) {
            error_ = error;
            done = true;
        });
        timed_out_ = !impl_->run(done, limit);
        if (timed_out_ || error_) return std::nullopt;
        if (!impl_->socket.got_text()) continue;
        WsFrame frame;
        frame.text = beast::buffers_to_string(impl_->buffer.data());
        boost::system::error_code parse_error;
        const auto value = boost::json::parse(frame.text, parse_error);
        // Text that is no JSON object is still returned, with only the text field filled.
        if (!parse_error && value.is_object()) {
            const auto& object = value.as_object();
            if (const auto* op = object.if_contains("op"); op && op->is_string()) {
                frame.op = std::string(op->as_string());
            }
            // The parser stores an integer as int64 when it fits and as uint64 only above that
            // range. So 7 takes the second branch and 9223372036854775808 the first; a negative
            // number leaves s empty.
            if (const auto* s = object.if_contains("s"); s && s->is_uint64())
                frame.s = s->as_uint64();
            if (const auto* s = object.if_contains("s"); s && s->is_int64() && s->as_int64() >= 0) {
                frame.s = static_cast<std::uint64_t>(s->as_int64());
            }
            if (const auto* d = object.if_contains("d")) frame.d = *d;
        }
        return frame;
    }
}

std::optional<WsFrame> WsClient::read_op(const std::string& op, std::chrono::milliseconds limit) {
    // The limit applies to each read, so a steady flow of other frames can keep this waiting
    // longer than the limit.
    for (;;) {
        auto frame = read(limit);
        if (!frame || frame->op == op) return frame;
    }
}

bool WsClient::send_text(const std::string& text, std::chrono::milliseconds limit) {
    bool done = false;
    impl_->socket.text(true);
    impl_->socket.async_write(asio::buffer(text),
                              [&](boost::system::error_code error, std::size_t) {
                                  error_ = error;
                                  done = true;
                              });
    return impl_->run(done, limit) && !error_;
}

bool WsClient::send(const std::string& op, const boost::json::value& d) {
    return send_text(boost::json::serialize(boost::json::object{{"d", d}, {"op", op}}));
}

// The reason is filled in when a read meets the close frame, so ask after a read has given
// nothing.
int WsClient::close_code() const {
    return static_cast<int>(impl_->socket.reason().code);
}

}  // namespace pelmaris::testserver
