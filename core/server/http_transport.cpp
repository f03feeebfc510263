/*
 * Turns a URL into a checked Target, opens a TCP connection to it and runs the TLS handshake on
 * top. The calls build on each other: parse_target first, then connect_tcp, and for a TLS target
 * client_tls_context and tls_handshake, which needs a stream already connected. Failures travel as
 * SendError values, and once a Target exists their texts name it by its display URL. The one state
 * shared between connections is the cached TLS context, guarded by its own mutex.
 */
#include "core/server/http_transport.h"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <array>
#include <mutex>

#include "core/base/timeout.h"

namespace pelmaris::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace urls = boost::urls;
using boost::system::error_code;

namespace {

// A URL that cannot be used is not shown at all: whatever it holds, nothing says which part of
// it is safe to print.
SendError invalid_url(std::string_view cause) {
    return SendError{SendFailure::Other, fmt::format("invalid URL: {}", cause)};
}

// Host names go into the resolver, the "Host" header and SNI: letters, digits, '-', '.', '_'.
bool is_plain_host_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string_view scheme_name(WebScheme scheme) {
    switch (scheme) {
        case WebScheme::Http:
            return "http";
        case WebScheme::Https:
            return "https";
        case WebScheme::Ws:
            return "ws";
        case WebScheme::Wss:
            return "wss";
    }
    // Reached only by a value outside the enum, since the switch names all four schemes.
    return "http";
}

// Holds a single context with the certificate text it was built from. Both fields change together
// under the mutex, because the text decides whether the context still fits.
struct TlsContextCache {
    std::mutex mutex;
    std::string extra_ca_pem;
    std::shared_ptr<ssl::context> context;
};

TlsContextCache& tls_context_cache() {
    static TlsContextCache cache;
    return cache;
}

}  // namespace

std::string display_url(std::string_view url) {
    auto parsed = urls::parse_uri_reference(url);
    if (!parsed) return {};
    urls::url shown(*parsed);
    shown.remove_userinfo();
    shown.remove_query();
    shown.remove_fragment();
    return std::string(shown.buffer());
}

base::Result<Target, SendError> parse_target(std::string_view url) {
    auto parsed = urls::parse_uri(url);
    // parse_uri demands a scheme, so a relative reference such as "/a" stops here. The cause never
    // quotes the input.
    if (!parsed) return base::err(invalid_url("not a valid absolute URL"));
    const urls::url_view& view = *parsed;
    const std::string shown = display_url(url);

    Target target;
    target.display_url = shown;
    switch (view.scheme_id()) {
        case urls::scheme::http:
            target.scheme = WebScheme::Http;
            break;
        case urls::scheme::https:
            target.scheme = WebScheme::Https;
            break;
        case urls::scheme::ws:
            target.scheme = WebScheme::Ws;
            break;
        case urls::scheme::wss:
            target.scheme = WebScheme::Wss;
            break;
        default:
            return base::err(invalid_url("URL scheme is not supported"));
    }
    target.tls = target.scheme == WebScheme::Https || target.scheme == WebScheme::Wss;
    const std::uint16_t default_port = target.tls ? 443 : 80;

    // The bracketed form goes into the header and the origin, where a port may follow; target.host
    // stays bare because make_address and the certificate check take an address without brackets.
    std::string bracketed_host;
    switch (view.host_type()) {
        case urls::host_type::ipv4:
            target.host = view.host_ipv4_address().to_string();
            target.host_is_address = true;
            bracketed_host = target.host;
            break;
        case urls::host_type::ipv6:
            target.host = view.host_ipv6_address().to_string();
            target.host_is_address = true;
            bracketed_host = "[" + target.host + "]";
            break;
        case urls::host_type::name:
            target.host = view.host_name();
            // host_name() is already percent-decoded, so an escape such as "%0D%0A" would be a
            // real line break by now; this check keeps it out of the "Host" header.
            if (!is_plain_host_name(target.host)) {
                return base::err(invalid_url("invalid host name"));
            }
            bracketed_host = target.host;
            break;
        default:
            return base::err(invalid_url("URL has no usable host"));
    }

    target.port = default_port;
    if (view.has_port() && !view.port().empty()) {
        if (view.port_number() == 0) return base::err(invalid_url("invalid port number"));
        target.port = view.port_number();
    }
    target.host_header = target.port == default_port
                             ? bracketed_host
                             : fmt::format("{}:{}", bracketed_host, target.port);
    target.origin =
        fmt::format("{}://{}:{}", scheme_name(target.scheme), bracketed_host, target.port);

    target.resource = std::string(view.encoded_path());
    if (target.resource.empty()) target.resource = "/";
    if (view.has_query()) {
        target.resource += '?';
        target.resource += view.encoded_query();
    }
    return target;
}

SendError target_error(SendFailure kind, const Target& target, std::string_view cause) {
    return SendError{
        kind, fmt::format("error sending request for url ({}): {}", target.display_url, cause)};
}

namespace {

// Connects to the first endpoint that answers, by the deadline.
template <class Endpoints>
asio::awaitable<base::Result<beast::tcp_stream, SendError>> connect_endpoints(
    const Endpoints& endpoints, const Target& target,
    std::chrono::steady_clock::time_point deadline, asio::any_io_executor executor) {
    beast::tcp_stream stream(std::move(executor));
    // One absolute deadline covers the whole list of endpoints, so several dead addresses cannot
    // each use up a full time-out.
    stream.expires_at(deadline);
    auto [connect_error, endpoint] =
        co_await stream.async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    // Beast reports its own expired timer with this code; it is told apart first so that the
    // caller sees Timeout and not Connect.
    if (connect_error == beast::error::timeout) {
        co_return base::err(target_error(SendFailure::Timeout, target, "connect timed out"));
    }
    if (connect_error) {
        co_return base::err(target_error(SendFailure::Connect, target, connect_error.message()));
    }
    // The expiry stays set on the stream after the connect; left in place, it would end a later
    // read or write at the old deadline.
    stream.expires_never();
    co_return std::move(stream);
}

}  // namespace

asio::awaitable<base::Result<beast::tcp_stream, SendError>> connect_tcp(
    const Target& target, const HttpClientSettings& settings) {
    using Resolved = asio::ip::tcp::resolver::results_type;
    using ResolveChannel = asio::experimental::concurrent_channel<void(error_code, Resolved)>;

    auto executor = co_await asio::this_coro::executor;
    // Taken before the lookup, so both steps share one budget: with 10 s allowed, a lookup of 3 s
    // leaves 7 s for connecting.
    const auto deadline = std::chrono::steady_clock::now() + settings.connect_timeout;

    // An address needs no lookup: the resolver would only hand it to a thread of its own and back.
    if (target.host_is_address) {
        error_code address_error;
        // If the text does not parse as an address after all, the code falls through to the
        // resolver instead of failing.
        const auto address = asio::ip::make_address(target.host, address_error);
        if (!address_error) {
            co_return co_await connect_endpoints(
                std::array{asio::ip::tcp::endpoint(address, target.port)}, target, deadline,
                executor);
        }
    }

    // The system resolver cannot be interrupted, so the lookup runs on its own and this side
    // only waits for its answer until the deadline.
    auto channel = std::make_shared<ResolveChannel>(executor, 1);
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(executor);
    resolver->async_resolve(target.host, std::to_string(target.port),
                            asio::ip::resolver_base::numeric_service,
                            [channel, resolver](error_code ec, Resolved results) {
                                channel->try_send(ec, std::move(results));
                            });
    auto answer = co_await base::with_timeout(
        channel->async_receive(asio::as_tuple(asio::use_awaitable)), settings.connect_timeout);
    // No value means that the wait ran out; a failed lookup does arrive as an answer, with its
    // error code inside.
    if (!answer) {
        resolver->cancel();
        co_return base::err(target_error(SendFailure::Timeout, target, "dns lookup timed out"));
    }
    // These are references into answer, which lives in this coroutine's frame, so the endpoints
    // stay valid while connect_endpoints runs.
    auto& [resolve_error, endpoints] = *answer;
    if (resolve_error) {
        co_return base::err(target_error(SendFailure::Connect, target,
                                         fmt::format("dns error: {}", resolve_error.message())));
    }

    co_return co_await connect_endpoints(endpoints, target, deadline, executor);
}

base::Result<std::shared_ptr<ssl::context>, SendError> client_tls_context(
    const HttpClientSettings& settings) {
    auto& cache = tls_context_cache();
    // Held through the rebuild as well, so callers arriving together wait for one context instead
    // of each loading the system roots.
    std::lock_guard lock(cache.mutex);
    if (cache.context && cache.extra_ca_pem == settings.extra_ca_pem) return cache.context;

    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer);
    error_code ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        return base::err(
            SendError{SendFailure::Other,
                      fmt::format("system certificate store unusable: {}", ec.message())});
    }
    // The extra authority is added to the system roots and does not replace them.
    if (!settings.extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(settings.extra_ca_pem), ec);
        if (ec) {
            return base::err(
                SendError{SendFailure::Other,
                          fmt::format("extra certificate authority unusable: {}", ec.message())});
        }
    }
    // Stored only after every step has worked: a failure above returns with the previous entry
    // untouched, and the next call tries again. A replaced context lives on while a caller still
    // holds its pointer.
    cache.extra_ca_pem = settings.extra_ca_pem;
    cache.context = context;
    return context;
}

asio::awaitable<base::Result<void, SendError>> tls_handshake(
    beast::ssl_stream<beast::tcp_stream>& stream, const Target& target,
    const HttpClientSettings& settings) {
    SSL* ssl = stream.native_handle();
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // verify_peer alone checks the certificate chain, not whom it was issued to. Without this step
    // a valid certificate for some other host would pass, so it must be set before the handshake
    // starts.
    const bool configured =
        target.host_is_address
            // SNI carries names only; an IP literal is checked against the certificate's addresses.
            ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), target.host.c_str()) == 1
            : SSL_set_tlsext_host_name(ssl, target.host.c_str()) == 1 &&
                  SSL_set1_host(ssl, target.host.c_str()) == 1;
    if (!configured) {
        co_return base::err(
            target_error(SendFailure::Other, target, "TLS set-up failed for this host"));
    }

    // The timer belongs to the TCP stream under the TLS layer, so it is set there and covers all
    // reads and writes of the handshake together.
    beast::get_lowest_layer(stream).expires_after(settings.tls_timeout);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::client,
                                                asio::as_tuple(asio::use_awaitable));
    // Cleared before the result is looked at, so the expiry does not carry over into the request
    // that follows.
    beast::get_lowest_layer(stream).expires_never();
    if (ec == beast::error::timeout) {
        co_return base::err(target_error(SendFailure::Timeout, target, "TLS handshake timed out"));
    }
    if (ec) {
        // The handshake's error code does not say what was wrong with the certificate; the verify
        // result does, for example that it has expired. X509_V_OK here means the handshake failed
        // for another reason, so the plain message is used.
        const long verdict = SSL_get_verify_result(ssl);
        const std::string cause =
            verdict != X509_V_OK
                ? fmt::format("TLS handshake failed: certificate verify failed ({})",
                              X509_verify_cert_error_string(verdict))
                : fmt::format("TLS handshake failed: {}", ec.message());
        co_return base::err(target_error(SendFailure::Other, target, cause));
    }
    co_return base::Result<void, SendError>();
}

}  // namespace pelmaris::server
