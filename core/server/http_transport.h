#pragma once
// Connection set-up shared by the REST client and the gateway: the target of a URL, TCP connect
// and TLS handshake, each bounded in time. It includes Beast and Asio's TLS layer, so include it
// only from .cpp files.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/server/http_settings.h"
#include "core/server/rest_client.h"

namespace pelmaris::server {

enum class WebScheme { Http, Https, Ws, Wss };

// Where a URL points, ready to connect to.
struct Target {
    WebScheme scheme = WebScheme::Http;
    bool tls = false;
    // Decoded host name, or the address of an IP literal (IPv6 without brackets).
    std::string host;
    bool host_is_address = false;
    std::uint16_t port = 0;
    // The value of the "Host" header: the host, and the port when it is not the default.
    std::string host_header;
    // Path and query as sent on the request line ("/" at least).
    std::string resource;
    // scheme://host:port with the effective port, for same-origin checks.
    std::string origin;
    // The URL without user-info, query or fragment: safe to show in error texts.
    std::string display_url;
};

// Parses an absolute http, https, ws or wss URL.
base::Result<Target, SendError> parse_target(std::string_view url);

// The URL without user-info, query or fragment, for texts; a URL that cannot be parsed gives
// an empty text.
std::string display_url(std::string_view url);

// The text of a failure while talking to a target.
SendError target_error(SendFailure kind, const Target& target, std::string_view cause);

// Resolves and connects, both within settings.connect_timeout.
boost::asio::awaitable<base::Result<boost::beast::tcp_stream, SendError>> connect_tcp(
    const Target& target, const HttpClientSettings& settings);

// The shared client TLS context: system roots plus settings.extra_ca_pem, peer verification on,
// TLS 1.2 at least. It is rebuilt when the certificate authorities change.
base::Result<std::shared_ptr<boost::asio::ssl::context>, SendError> client_tls_context(
    const HttpClientSettings& settings);

// Sets SNI and host name (or IP address) verification on the stream and runs the handshake
// within settings.tls_timeout.
boost::asio::awaitable<base::Result<void, SendError>> tls_handshake(
    boost::beast::ssl_stream<boost::beast::tcp_stream>& stream, const Target& target,
    const HttpClientSettings& settings);

}  // namespace pelmaris::server
