#pragma once
// Requests to the chat server's REST interface. Every request opens its own connection (TLS
// for https, peer and host name verified), is bounded in time and size, and follows a few
// redirects without ever carrying the bearer token to another origin or from https to http.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/server/http_settings.h"
#include "core/server/rest_error.h"

namespace pelmaris::server {

enum class Method { Get, Post, Put, Patch, Delete };

// One request as the caller describes it.
struct HttpRequestSpec {
    Method method = Method::Get;
    // The full URL, http or https.
    std::string url;
    // Sent as "Authorization: Bearer {}" (also when empty); none sends no such header.
    std::optional<std::string> bearer_token;
    std::optional<std::string> content_type;
    // Sent unchanged when the method carries a body.
    std::string body;
    // The most reply body bytes read; a longer body fails to read.
    std::size_t reply_limit = kJsonReplyLimit;
    // Hears the body bytes of the final reply received so far, after each read (downloads
    // that show progress). Runs on the request's executor.
    std::function<void(std::size_t received)> on_body_progress;
};

// Sends the body as compact JSON with "Content-Type: application/json".
HttpRequestSpec& set_json_body(HttpRequestSpec& request, const boost::json::value& body);
// Marks the body as raw bytes: "Content-Type: application/octet-stream".
HttpRequestSpec& set_octet_stream_type(HttpRequestSpec& request);

// Why a request got no reply head.
enum class SendFailure {
    Connect,  // the connection could not be established (name, route, refusal)
    Timeout,  // a connect, TLS or read time-out
    Other,    // bad URL, TLS failure, broken connection, refused redirect...
};

struct SendError {
    SendFailure kind = SendFailure::Other;
    // The client's description, e.g. "error sending request for url (http://h/p): Connection
    // refused". It never holds a token, a query string or user-info.
    std::string description;
};

// A reply whose head arrived.
struct HttpReply {
    unsigned status = 0;
    std::string content_type;
    // The whole body as raw bytes, or the client's description of why it could not be read.
    base::Result<std::string, std::string> body = std::string();
};

// Sends one request on a connection of its own and reads the whole reply.
boost::asio::awaitable<base::Result<HttpReply, SendError>> send_request(HttpRequestSpec request);

// Sends a bearer-authorised request, with the body as JSON when given, and reads the reply as a
// JSON value (null for an empty reply). The label names the operation in every error text.
boost::asio::awaitable<base::Result<boost::json::value, RestError>> send_api_request(
    Method method, std::string url, std::string token, std::optional<boost::json::value> body,
    std::string label);

// The reading half of send_api_request: the body, then the status, then the JSON.
base::Result<boost::json::value, RestError> read_api_reply(const HttpReply& reply,
                                                           std::string_view label);

}  // namespace pelmaris::server
