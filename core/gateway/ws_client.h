#pragma once
// The gateway's WebSocket client: opens ws:// or wss:// (TLS with peer and host name
// verification) and hands the socket back as two halves, the FrameWriter of connection.h and a
// MessageReader. Beast stays in the .cpp file.
//
// Until watch_for_silence() the socket has a read time-out (HttpClientSettings::idle_timeout):
// the handshake uses it so a silent server cannot hold a session start for ever. After it, the
// session's own limit applies: a connection that carries nothing for that long is dead even
// though no close or reset ever came (a lost route, a firewall that forgot the connection).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/server/rest_error.h"

namespace pelmaris::gateway {

// Every WebSocket message is at most this large; a longer one fails the read.
inline constexpr std::size_t kGatewayMessageLimit = 16 * 1024 * 1024;

enum class ReadStatus {
    Message,   // a complete message arrived
    Closed,    // the peer closed the WebSocket (or the TCP stream ended)
    TimedOut,  // nothing arrived within the idle time-out (the socket is closed then)
    Failed,    // any other read error
};

struct ReadOutcome {
    ReadStatus status = ReadStatus::Failed;
    // Message: whether it was a text message (binary otherwise).
    bool is_text = false;
    // Message: the payload; Failed and TimedOut: the WebSocket layer's description.
    std::string text;
};

// The receiving half of a WebSocket. Pings and close requests are answered by the socket.
class MessageReader {
  public:
    virtual ~MessageReader() = default;
    virtual boost::asio::awaitable<ReadOutcome> read_message() = 0;
    // From now on a read ends TimedOut when nothing at all arrives for `limit`, counted from the
    // start of each read.
    virtual boost::asio::awaitable<void> watch_for_silence(std::chrono::milliseconds limit) = 0;
};

struct WebSocketHalves {
    std::unique_ptr<FrameWriter> writer;
    std::unique_ptr<MessageReader> reader;
};

// Connects, runs TLS for wss, and upgrades. `url` is ws:// or wss://. Errors: Ulasilamadi
// "gateway: {}" when the connection fails at the input-output level (name, TCP, TLS, socket,
// time-outs); Yerel "gateway baglantisi kurulamadi: {}" for anything else (unusable URL, an
// upgrade refused with an HTTP status, a protocol error). No error text holds the URL's query.
boost::asio::awaitable<base::Result<WebSocketHalves, server::RestError>> open_gateway_socket(
    std::string url);

}  // namespace pelmaris::gateway
