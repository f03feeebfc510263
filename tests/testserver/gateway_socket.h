#pragma once
// The gateway's side of one upgraded connection (Beast WebSocket). Included only by the
// server's connection code, so that Beast stays out of the other files.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <string>

#include "tests/testserver/gateway.h"

namespace pelmaris::testserver {

// Whether the request asks for a WebSocket upgrade.
bool is_websocket_upgrade(
    const boost::beast::http::request<boost::beast::http::string_body>& request);

// Accepts the upgrade on the stream and serves the connection until it ends. Instantiated for
// beast::tcp_stream and beast::ssl_stream<beast::tcp_stream>.
template <class Stream>
boost::asio::awaitable<void> serve_gateway(
    Gateway& gateway, Stream stream,
    boost::beast::http::request<boost::beast::http::string_body> upgrade, HttpRequest request,
    std::string user_id);

}  // namespace pelmaris::testserver
