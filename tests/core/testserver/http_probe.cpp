/*
 * Sends one HTTP/1.1 request over a new TCP or TLS connection and hands back either the whole
 * response or the transport error that stopped it. probe blocks on the run coroutine, which splits
 * the URL, resolves, connects, handshakes for https, and passes the open stream to exchange for
 * the write and the read. Network steps report errors as values, and the first failure ends the
 * run with status 0 and that error in the reply. A URL without an http or https scheme is the
 * exception: parse throws for it.
 */
#include "tests/core/testserver/http_probe.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <stdexcept>

#include "core/base/block_on.h"

namespace pelmaris::testserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// With this token co_await returns a tuple that starts with the error code, so a network failure
// lands in a variable instead of being thrown as system_error.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

struct Address {
    bool tls = false;
    std::string host;
    std::string port;
};

Address parse(const std::string& base_url) {
    Address address;
    std::string rest;
    if (base_url.starts_with("https://")) {
        address.tls = true;
        rest = base_url.substr(8);
    } else if (base_url.starts_with("http://")) {
        rest = base_url.substr(7);
    } else {
        throw std::invalid_argument("not an http URL: " + base_url);
    }
    const auto colon = rest.rfind(':');
    address.host = rest.substr(0, colon);
    address.port = rest.substr(colon + 1);
    return address;
}

// Works on the plain and the TLS stream alike. The references stay valid because run awaits this
// coroutine while its own frame holds the stream, the address and the request.
template <class Stream>
asio::awaitable<ProbeReply> exchange(Stream& stream, const Address& address,
                                     const ProbeRequest& request, std::chrono::milliseconds limit) {
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(request.target);
    message.version(11);
    message.set(http::field::host, address.host + ":" + address.port);
    // insert adds a field without replacing one of the same name, so a header the caller lists
    // twice is sent twice.
    for (const auto& [name, value] : request.headers) message.insert(name, value);
    message.body() = request.body;
    // Sets Content-Length from the body. An empty POST or PUT still announces a length of 0, while
    // a GET without a body gets no length field.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        message.prepare_payload();
    }
    // Must follow version(): for 1.1 this writes "Connection: close", whereas for 1.0 closing is
    // the default and needs no field.
    message.keep_alive(false);

    ProbeReply reply;
    // Restarts the clock. With a limit of 10 s, connect and handshake share the first ten seconds,
    // and write and read share another ten.
    beast::get_lowest_layer(stream).expires_after(limit);
    auto [write_error, written] = co_await http::async_write(stream, message, as_result);
    if (write_error) {
        reply.error = write_error;
        co_return reply;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, as_result);
    // A body cut off midway ends here too, so the status and headers already parsed are not
    // reported.
    if (read_error) {
        reply.error = read_error;
        co_return reply;
    }
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    for (const auto& field : response) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    co_return reply;
}

// Parameters are taken by value so that the coroutine frame owns them across every suspension.
asio::awaitable<ProbeReply> run(std::string base_url, ProbeRequest request,
                                std::chrono::milliseconds limit, std::string ca_pem) {
    const Address address = parse(base_url);
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, endpoints] =
        co_await resolver.async_resolve(address.host, address.port, as_result);
    ProbeReply failed;
    if (resolve_error) {
        failed.error = resolve_error;
        co_return failed;
    }
    beast::tcp_stream tcp_stream(executor);
    tcp_stream.expires_after(limit);
    auto [connect_error, endpoint] = co_await tcp_stream.async_connect(endpoints, as_result);
    if (connect_error) {
        failed.error = connect_error;
        co_return failed;
    }
    if (!address.tls) co_return co_await exchange(tcp_stream, address, request, limit);

    asio::ssl::context tls(asio::ssl::context::tls_client);
    // A given ca_pem replaces the system roots, so a certificate signed by a public authority then
    // fails the handshake.
    if (ca_pem.empty()) {
        tls.set_default_verify_paths();
    } else {
        tls.add_certificate_authority(asio::buffer(ca_pem));
    }
    tls.set_verify_mode(asio::ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), tls);
    // verify_peer alone checks the chain; without this callback a trusted certificate issued for
    // another host would pass.
    stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
    boost::system::error_code not_an_address;
    asio::ip::make_address(address.host, not_an_address);
    // Server names are sent for names only; an IP literal is not a valid SNI value.
    if (not_an_address) SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str());
    auto [handshake_error] =
        co_await stream.async_handshake(asio::ssl::stream_base::client, as_result);
    if (handshake_error) {
        failed.error = handshake_error;
        co_return failed;
    }
    co_return co_await exchange(stream, address, request, limit);
}

}  // namespace

ProbeReply probe(const std::string& base_url, const ProbeRequest& request,
                 std::chrono::milliseconds limit, const std::string& ca_pem) {
    return base::block_on(run(base_url, request, limit, ca_pem));
}

ProbeReply post_json(const std::string& base_url, const std::string& path,
                     const std::string& body) {
    // Designated initializers must follow the member order of ProbeRequest, so reordering that
    // struct breaks this call.
    return probe(base_url, {.method = "POST",
                            .target = path,
                            .body = body,
                            .headers = {{"Content-Type", "application/json"}}});
}

ProbeReply get_with_bearer(const std::string& base_url, const std::string& path,
                           const std::string& token) {
    return probe(
        base_url,
        {.method = "GET", .target = path, .headers = {{"Authorization", "Bearer " + token}}});
}

}  // namespace pelmaris::testserver
