/*
 * Sends HTTP requests as coroutines and turns API replies into JSON or an error. A request is
 * checked once, then sent hop by hop: each hop opens its own connection, over TLS if the target
 * asks for it, writes the request and reads the reply, and a redirect produces the next hop until
 * a final reply comes or the limit is reached. Failures up to the end of the reply head come back
 * as a SendError, while a failure in the body is stored in the reply beside its status. The API
 * functions at the end add the JSON body and token and map both kinds of failure to RestError.
 */
#include "core/server/rest_client.h"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/server/http_transport.h"
#include "core/server/rest_mapping.h"

namespace pelmaris::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace urls = boost::urls;
using boost::system::error_code;

namespace {

// Counted in bytes. A longer head makes the parser fail, which head_error reports as an invalid
// reply head.
constexpr std::uint32_t kReplyHeadLimit = 64 * 1024;

http::verb to_verb(Method method) {
    switch (method) {
        case Method::Get:
            return http::verb::get;
        case Method::Post:
            return http::verb::post;
        case Method::Put:
            return http::verb::put;
        case Method::Patch:
            return http::verb::patch;
        case Method::Delete:
            return http::verb::delete_;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new method is not handled.
    return http::verb::get;
}

// A header value with a line break would end the header and start another.
bool is_safe_header_value(std::string_view value) {
    // The explicit length 3 keeps the NUL in the search set; built from the pointer alone, the
    // view would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_redirect(unsigned status) {
    // Other 3xx statuses, such as 304, are passed on as final replies.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request on one connection, as sent after redirects were applied.
struct Hop {
    Target target;
    // The absolute URL is kept beside the parsed target because a relative Location is resolved
    // against it.
    std::string url;
    http::verb verb = http::verb::get;
    bool with_token = false;
    bool with_body = false;
};

// The reply to one hop: a redirect to follow, or the final reply.
struct HopReply {
    // When set, the body was not read, and of the reply only the status and content type are
    // filled in.
    std::optional<std::string> location;
    HttpReply reply;
};

SendError head_error(const Target& target, error_code ec) {
    if (ec == beast::error::timeout) {
        return target_error(SendFailure::Timeout, target, "timed out waiting for the reply");
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof) {
        return target_error(SendFailure::Other, target, "connection closed before the reply");
    }
    if (ec == http::error::partial_message) {
        return target_error(SendFailure::Other, target, "connection closed inside the reply head");
    }
    // Catches the remaining errors of the HTTP parser by their category. End of stream and a
    // partial message belong to that category too, so their own tests have to come first.
    if (ec.category() == http::make_error_code(http::error::end_of_stream).category()) {
        return target_error(SendFailure::Other, target,
                            fmt::format("invalid reply head: {}", ec.message()));
    }
    return target_error(SendFailure::Other, target, ec.message());
}

std::string body_error(error_code ec) {
    if (ec == beast::error::timeout) return "error reading response body: timed out";
    // For a body of declared length or in chunks, an early close is an error. A body with neither
    // ends normally at the close and does not get here.
    if (ec == http::error::partial_message || ec == asio::error::eof) {
        return "error reading response body: connection closed before the body was complete";
    }
    return fmt::format("error reading response body: {}", ec.message());
}

std::string too_large(std::size_t limit) {
    return fmt::format("error reading response body: body larger than {} bytes", limit);
}

// Works on a plain or a TLS stream alike: the timeouts are set on the TCP stream at the bottom,
// which both have. Stream, request and the other references must live until the coroutine ends,
// and the caller ensures this by awaiting it in its own frame.
template <class Stream>
asio::awaitable<base::Result<HopReply, SendError>> exchange(
    Stream& stream, http::request<http::string_body>& request, const Target& target,
    const HttpClientSettings& settings, std::size_t reply_limit,
    const std::function<void(std::size_t)>& on_body_progress) {
    auto& socket = beast::get_lowest_layer(stream);

    // Every step waits at most idle_timeout for progress, so a slow but moving transfer lives
    // while a silent peer does not.
    http::request_serializer<http::string_body> serializer(request);
    while (!serializer.is_done()) {
        // The deadline is renewed before each partial write. With 30 seconds allowed, an upload
        // may take minutes as long as no single step takes more than 30 seconds.
        socket.expires_after(settings.idle_timeout);
        auto [ec, written] = co_await http::async_write_some(stream, serializer,
                                                             asio::as_tuple(asio::use_awaitable));
        if (ec == beast::error::timeout) {
            co_return base::err(
                target_error(SendFailure::Timeout, target, "timed out sending the request"));
        }
        if (ec) co_return base::err(target_error(SendFailure::Other, target, ec.message()));
    }

    // One buffer and one parser serve both head and body, since a read for the head may already
    // bring in bytes of the body; a fresh buffer for the body would lose them.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.header_limit(kReplyHeadLimit);
    // The size cap is checked here, not by the parser, so that it reads as a body failure.
    parser.body_limit(boost::none);
    while (!parser.is_header_done()) {
        socket.expires_after(settings.idle_timeout);
        auto [ec, read] = co_await http::async_read_some(stream, buffer, parser,
                                                         asio::as_tuple(asio::use_awaitable));
        if (ec) co_return base::err(head_error(target, ec));
    }

    HopReply hop;
    const auto& head = parser.get();
    hop.reply.status = head.result_int();
    hop.reply.content_type = std::string(head[http::field::content_type]);
    if (is_redirect(hop.reply.status)) {
        // A redirect status without a Location cannot be followed, so it falls through and is read
        // as a final reply. With one, the body is skipped and the connection dropped.
        if (const auto location = head.find(http::field::location); location != head.end()) {
            hop.location = std::string(location->value());
            co_return hop;
        }
    }

    // A declared length over the limit fails before any of the body is awaited. Chunked replies
    // and those that end at the close declare none and are caught in the loop below.
    if (const auto length = parser.content_length(); length && *length > reply_limit) {
        hop.reply.body = base::err(too_large(reply_limit));
        co_return hop;
    }
    std::size_t reported = 0;
    while (!parser.is_done()) {
        socket.expires_after(settings.idle_timeout);
        auto [ec, read] = co_await http::async_read_some(stream, buffer, parser,
                                                         asio::as_tuple(asio::use_awaitable));
        if (ec) {
            hop.reply.body = base::err(body_error(ec));
            co_return hop;
        }
        // A body of exactly reply_limit bytes passes. The test runs after each read, so the text
        // held can exceed the limit by no more than the last read added.
        if (parser.get().body().size() > reply_limit) {
            hop.reply.body = base::err(too_large(reply_limit));
            co_return hop;
        }
        // Progress is the total so far, not the increase, and is reported only when it has grown:
        // a read that brought only chunk framing stays silent, and an empty body reports nothing.
        if (on_body_progress && parser.get().body().size() != reported) {
            reported = parser.get().body().size();
            on_body_progress(reported);
        }
    }
    hop.reply.body = std::move(parser.get().body());
    co_return hop;
}

asio::awaitable<base::Result<HopReply, SendError>> send_hop(
    const Hop& hop, http::request<http::string_body>& request, const HttpClientSettings& settings,
    std::size_t reply_limit, const std::function<void(std::size_t)>& on_body_progress) {
    auto connected = co_await connect_tcp(hop.target, settings);
    if (!connected) co_return base::err(std::move(connected).error());
    if (!hop.target.tls) {
        beast::tcp_stream stream = std::move(*connected);
        // Awaited here rather than returned as an awaitable, because the stream is a local that
        // the exchange uses by reference.
        co_return co_await exchange(stream, request, hop.target, settings, reply_limit,
                                    on_body_progress);
    }
    auto context = client_tls_context(settings);
    if (!context) {
        co_return base::err(
            target_error(SendFailure::Other, hop.target, std::move(context).error().description));
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(*connected), **context);
    // The handshake must be finished before the exchange, so that request and token travel
    // encrypted.
    auto shaken = co_await tls_handshake(stream, hop.target, settings);
    if (!shaken) co_return base::err(std::move(shaken).error());
    co_return co_await exchange(stream, request, hop.target, settings, reply_limit,
                                on_body_progress);
}

// Where a redirect leads, under the rules for following it.
base::Result<Hop, SendError> next_hop(const Hop& current, unsigned status,
                                      std::string_view location, const std::string& origin) {
    auto reference = urls::parse_uri_reference(location);
    if (!reference) {
        return base::err(
            target_error(SendFailure::Other, current.target, "redirect to an invalid location"));
    }
    urls::url resolved;
    if (auto done = urls::resolve(urls::url_view(current.url), *reference, resolved); !done) {
        return base::err(
            target_error(SendFailure::Other, current.target, "redirect to an invalid location"));
    }
    auto target = parse_target(resolved.buffer());
    if (!target || (target->scheme != WebScheme::Http && target->scheme != WebScheme::Https)) {
        return base::err(target_error(SendFailure::Other, current.target,
                                      "redirect to an unsupported location"));
    }
    // Refused whether or not a token is involved; a step from http to https is allowed.
    if (current.target.tls && !target->tls) {
        return base::err(target_error(
            SendFailure::Other, current.target,
            fmt::format("redirect from https to http refused ({})", target->display_url)));
    }

    // Starts with the same verb and body, which is what 307 and 308 require; the cases below then
    // change it.
    Hop next{*target, std::string(resolved.buffer()), current.verb, current.with_token,
             current.with_body};
    // See Other always becomes a GET; the older Moved and Found do so for a POST, as browsers do.
    if (status == 303 || ((status == 301 || status == 302) && current.verb == http::verb::post)) {
        next.verb = http::verb::get;
        next.with_body = false;
    }
    // The bearer token belongs to the origin it was given for, and only to it.
    next.with_token = current.with_token && next.target.origin == origin;
    return next;
}

}  // namespace

HttpRequestSpec& set_json_body(HttpRequestSpec& request, const boost::json::value& body) {
    request.body = base::to_json_text(body);
    request.content_type = "application/json";
    // The same request is returned, so calls can be chained; a content type set earlier is
    // overwritten.
    return request;
}

HttpRequestSpec& set_octet_stream_type(HttpRequestSpec& request) {
    request.content_type = "application/octet-stream";
    return request;
}

// The request is taken by value so that its URL, token and body live in the coroutine's frame
// across all hops. Settings are read once, so all hops of a request use the same ones.
asio::awaitable<base::Result<HttpReply, SendError>> send_request(HttpRequestSpec request) {
    const HttpClientSettings settings = http_client_settings();
    auto first = parse_target(request.url);
    if (!first) co_return base::err(std::move(first).error());
    if (first->scheme != WebScheme::Http && first->scheme != WebScheme::Https) {
        co_return base::err(
            SendError{SendFailure::Other, "invalid URL: URL scheme is not supported"});
    }
    // Checked before connecting, so a bad value sends nothing. A missing token or type counts as
    // empty and passes.
    if (!is_safe_header_value(request.bearer_token.value_or("")) ||
        !is_safe_header_value(request.content_type.value_or(""))) {
        co_return base::err(target_error(SendFailure::Other, *first, "invalid header value"));
    }

    // Copied before the target is moved into the hop; it remains the first origin throughout and
    // decides where the token may go.
    const std::string origin = first->origin;
    Hop hop{std::move(*first), request.url, to_verb(request.method),
            request.bearer_token.has_value(), true};
    for (int redirects = 0;; ++redirects) {
        http::request<http::string_body> message{hop.verb, hop.target.resource, 11};
        message.set(http::field::host, hop.target.host_header);
        if (hop.with_token) {
            message.set(http::field::authorization, "Bearer " + *request.bearer_token);
        }
        // The content type goes with the body, so a redirect turned into a GET carries neither.
        if (hop.with_body) {
            if (request.content_type) message.set(http::field::content_type, *request.content_type);
            message.body() = request.body;
        }
        // Each request has a connection of its own; say so, so the server closes it too.
        message.set(http::field::connection, "close");
        // Derives the length headers from the body, so it has to come after the body is set.
        message.prepare_payload();

        auto answer = co_await send_hop(hop, message, settings, request.reply_limit,
                                        request.on_body_progress);
        if (!answer) co_return base::err(std::move(answer).error());
        if (!answer->location) co_return std::move(answer->reply);
        // The count is of redirects already followed: a limit of 2 allows three requests, and a
        // redirect in the third reply is the error. A limit of 0 refuses the first redirect.
        if (redirects >= settings.max_redirects) {
            co_return base::err(target_error(SendFailure::Other, hop.target, "too many redirects"));
        }
        auto next = next_hop(hop, answer->reply.status, *answer->location, origin);
        if (!next) co_return base::err(std::move(next).error());
        hop = std::move(*next);
    }
}

base::Result<boost::json::value, RestError> read_api_reply(const HttpReply& reply,
                                                           std::string_view label) {
    // Comes before the status test: an error status whose body could not be read is reported as a
    // read failure.
    if (!reply.body) {
        return base::err(Yerel{fmt::format("{} yaniti okunamadi: {}", label, reply.body.error())});
    }
    // Invalid bytes are replaced first, so error mapping and parser both work on valid UTF-8.
    const std::string text = base::to_valid_utf8(*reply.body);
    if (reply.status < 200 || reply.status > 299) {
        return base::err(map_status_error(text, label, reply.status));
    }
    // A success without content, such as a 204, gives JSON null instead of a parse error; a body
    // of white space counts as empty.
    if (base::is_blank(text)) return boost::json::value(nullptr);
    auto parsed = base::parse_json(text);
    if (!parsed) {
        return base::err(Yerel{fmt::format("{} yaniti cozulemedi: {}", label, parsed.error())});
    }
    return std::move(*parsed);
}

// All arguments are taken by value because the coroutine may resume after the caller's own strings
// are gone.
asio::awaitable<base::Result<boost::json::value, RestError>> send_api_request(
    Method method, std::string url, std::string token, std::optional<boost::json::value> body,
    std::string label) {
    HttpRequestSpec request;
    request.method = method;
    request.url = std::move(url);
    request.bearer_token = std::move(token);
    // No body leaves the content type unset too; a present JSON null is still a body and is sent.
    if (body) set_json_body(request, *body);
    auto reply = co_await send_request(std::move(request));
    if (!reply) co_return base::err(map_transport_error(reply.error(), label));
    co_return read_api_reply(*reply, label);
}

}  // namespace pelmaris::server
