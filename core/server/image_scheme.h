#pragma once
// The `virazav` image scheme, whatever host carries it: a request names an image by its hash;
// the answer comes from the disk cache, or from the chat server, checked against the hash.
// The host hands over the request and a responder, and the answer arrives later, exactly once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/server/rest_error.h"

namespace pelmaris::server {

// An answer of the scheme: status, headers in order, body.
struct ImageResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the header with this exact name, or "".
    std::string header(std::string_view name) const;
};

// The status with "Content-Type", "Cache-Control" (a year and immutable for 200, "no-store"
// otherwise) and "X-Content-Type-Options: nosniff".
ImageResponse build_image_response(unsigned status, std::string content_type, std::string body);

// What the scheme needs of the session. The application wires these to its guards and to the
// token refresh; tests wire them to a test server's accounts.
struct ImageSession {
    // The session's base URL; a failure means "not logged in" and answers 502 quietly.
    std::function<base::Result<std::string, RestError>()> base_url;
    // The access token.
    std::function<base::Result<std::string, RestError>()> token;
    // Renews the access token that the server refused and gives the new one.
    std::function<boost::asio::awaitable<base::Result<std::string, RestError>>(std::string)>
        refresh;
};

struct ImageSchemeContext {
    // The application data directory; none means no cache for any request.
    std::optional<std::filesystem::path> data_directory;
    ImageSession session;
};

// The request's path without query or fragment and without leading "/" (an absolute URL or a
// path may be given). It must be an image hash to be served.
std::string image_request_path(std::string_view uri);

struct DownloadedImage {
    std::string bytes;
    std::string content_type;
};

// GET {base}/api/v1/images/{hash} with the bearer token.
boost::asio::awaitable<base::Result<DownloadedImage, RestError>> download_image(
    std::string base_url, std::string token, std::string hash);

// Answers one request path.
boost::asio::awaitable<ImageResponse> serve_image(std::shared_ptr<const ImageSchemeContext> context,
                                                  std::string path);

using ImageResponder = std::function<void(ImageResponse)>;

// The scheme handler: starts serve_image on the executor and returns at once; the responder is
// called exactly once (with 502 if the task fails unexpectedly).
void handle_image_scheme(boost::asio::any_io_executor executor,
                         std::shared_ptr<const ImageSchemeContext> context,
                         std::string_view request_uri, ImageResponder responder);

}  // namespace pelmaris::server
