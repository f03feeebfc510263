/*
 * Answers a page's request for an image named by its hash, from the disk cache if possible and
 * otherwise from the server. handle_image_scheme starts serve_image as a coroutine, which checks
 * the hash, tries the cache, downloads with the session's token and renews that token at most
 * once. Downloaded bytes must match the hash, carry a known signature and be declared as an image
 * before they are stored and served. Refusals and failures become a 400 or 502 with an empty body;
 * causes go to the log at most.
 */
#include "core/server/image_scheme.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <exception>

#include "core/base/blocking.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/server/http_settings.h"
#include "core/server/image_cache.h"
#include "core/server/image_signature.h"
#include "core/server/records_rules.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"

namespace pelmaris::server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLabel = "gorsel";

// Any other alternative of the error gives false, so it never makes serve_image renew the token.
bool is_unauthorized_error(const RestError& error) {
    const auto* server = std::get_if<Sunucu>(&error);
    return server && server->kod == "unauthorized";
}

// A header value the server sent, usable only when it is visible ASCII and tabs.
std::string reply_content_type(const std::string& value) {
    // The fallback is not an image type, so is_servable_image_type turns down a reply whose header
    // is missing or unusable.
    if (value.empty()) return "application/octet-stream";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 32 && byte <= 126))) return "application/octet-stream";
    }
    return value;
}

// Only images are handed to the page, and never SVG, which can carry script and would run
// in the page's origin when opened directly.
bool is_servable_image_type(std::string_view content_type) {
    // Parameters, blanks and upper case are dropped before comparing: "Image/PNG; q=1" is read as
    // "image/png", and "image/SVG+xml" cannot slip past the SVG test.
    std::string media;
    for (const char c : content_type.substr(0, content_type.find(';'))) {
        if (c == ' ' || c == '\t') continue;
        media.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // "image/" itself has 6 characters, so the size test demands a subtype after it.
    return media.starts_with("image/") && media.size() > 6 && media != "image/svg+xml";
}

ImageResponse failure_response() {
    return build_image_response(502, "text/plain", {});
}

// Returns the response as well, so a caller can log and finish in one statement; the page itself
// never learns the cause.
ImageResponse log_failure(std::string_view hash, const RestError& error) {
    base::log_linef("[core] gorsel alinamadi {}: {}", hash, rest_error_debug(error));
    return failure_response();
}

}  // namespace

// Names are compared exactly: "Content-Type" is found, "content-type" is not. A missing header
// reads as an empty text.
std::string ImageResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) return value;
    }
    return {};
}

ImageResponse build_image_response(unsigned status, std::string content_type, std::string body) {
    ImageResponse response;
    response.status = status;
    // The address contains the hash of the content, so a good answer can be kept for a year
    // without asking again. A failure may pass, so it must not be stored.
    response.headers = {
        {"Content-Type", std::move(content_type)},
        {"Cache-Control", status == 200 ? "max-age=31536000, immutable" : "no-store"},
        {"X-Content-Type-Options", "nosniff"},
    };
    response.body = std::move(body);
    return response;
}

std::string image_request_path(std::string_view uri) {
    // An absolute URL: drop scheme and authority.
    if (const auto scheme_end = uri.find("://");
        scheme_end != std::string_view::npos && uri.find_first_of("/?#") > scheme_end) {
        const auto rest = uri.substr(scheme_end + 3);
        const auto path_start = rest.find_first_of("/?#");
        uri = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
    }
    uri = uri.substr(0, uri.find_first_of("?#"));
    while (uri.starts_with('/')) uri.remove_prefix(1);
    return std::string(uri);
}

asio::awaitable<base::Result<DownloadedImage, RestError>> download_image(std::string base_url,
                                                                         std::string token,
                                                                         std::string hash) {
    HttpRequestSpec request;
    request.method = Method::Get;
    // The hash goes into the path unescaped, so the caller must have checked it, as serve_image
    // does with is_image_hash.
    request.url = fmt::format("{}/api/v1/images/{}", base_url, hash);
    request.bearer_token = std::move(token);
    request.reply_limit = kImageReplyLimit;
    auto sent = co_await send_request(std::move(request));
    if (!sent) co_return base::err(map_transport_error(sent.error(), kLabel));
    HttpReply& reply = *sent;
    std::string content_type = reply_content_type(reply.content_type);
    // The body can fail on its own after the status has arrived, so it is checked before either
    // branch below uses it.
    if (!reply.body) {
        co_return base::err(
            RestError(Yerel{fmt::format("gorsel okunamadi: {}", reply.body.error())}));
    }
    // An error body is arbitrary bytes, so it is made valid UTF-8 before being read as text.
    if (reply.status < 200 || reply.status > 299) {
        co_return base::err(
            map_status_error(base::to_valid_utf8(*reply.body), kLabel, reply.status));
    }
    co_return DownloadedImage{std::move(*reply.body), std::move(content_type)};
}

asio::awaitable<ImageResponse> serve_image(std::shared_ptr<const ImageSchemeContext> context,
                                           std::string path) {
    // The hash becomes both a file name in the cache and a part of the URL, so this check has to
    // come before either use.
    if (!is_image_hash(path)) co_return build_image_response(400, "text/plain", {});
    const std::string& hash = path;

    // Without a data directory there is no cache: the image is downloaded for each request and
    // still served.
    std::optional<std::filesystem::path> cache_directory;
    if (context->data_directory)
        cache_directory = *context->data_directory / kImageCacheDirectoryName;

    if (cache_directory) {
        auto cached =
            co_await base::run_blocking([&] { return read_cached_image(*cache_directory, hash); });
        // The cache keeps only known images, so a hit always has a type.
        if (cached) {
            if (auto type = image_type_of(*cached)) {
                co_return build_image_response(200, std::string(*type), std::move(*cached));
            }
        }
    }

    const ImageSession& session = context->session;
    auto base_url = session.base_url();
    if (!base_url) co_return failure_response();
    auto token = session.token();
    if (!token) co_return log_failure(hash, token.error());

    auto downloaded = co_await download_image(*base_url, *token, hash);
    // Only one renewal is tried; a second "unauthorized" is logged and answered as a failure.
    // download_image took its own copy of the token, so *token still holds the refused one for
    // refresh.
    if (!downloaded && is_unauthorized_error(downloaded.error())) {
        auto renewed = co_await session.refresh(*token);
        if (!renewed) co_return log_failure(hash, renewed.error());
        downloaded = co_await download_image(*base_url, *renewed, hash);
    }
    if (!downloaded) co_return log_failure(hash, downloaded.error());

    // Bytes that are not the image this hash names are never served or kept.
    if (!digest_matches(downloaded->bytes, hash)) {
        base::log_linef("[core] sunucudan gelen gorsel ozetle uyusmuyor, onbellege yazilmadi: {}",
                        hash);
        co_return failure_response();
    }
    // Nor are bytes of any format but the four the interface shows: they are answered like
    // the wrong bytes, whatever type the server declares, and typed by their signature.
    const auto signature_type = image_type_of(downloaded->bytes);
    if (!signature_type) {
        base::log_linef("[core] sunucudan gelen gorsel bilinen bir bicimde degil, onbellege "
                        "yazilmadi: {}",
                        hash);
        co_return failure_response();
    }
    // The declared type is only a gate: PNG bytes declared as "text/html" are refused, but
    // declared as "image/jpeg" they are served under the type their signature gives.
    if (!is_servable_image_type(downloaded->content_type)) {
        co_return log_failure(
            hash, Yerel{fmt::format("gorsel turu desteklenmiyor: {}", downloaded->content_type)});
    }
    // Awaited before the bytes are moved into the response below, since the write reads them by
    // reference. A failed store writes its log line and the image is served all the same.
    if (cache_directory) {
        co_await base::run_blocking(
            [&] { store_cached_image(*cache_directory, hash, downloaded->bytes); });
    }
    co_return build_image_response(200, std::string(*signature_type),
                                   std::move(downloaded->bytes));
}

void handle_image_scheme(asio::any_io_executor executor,
                         std::shared_ptr<const ImageSchemeContext> context,
                         std::string_view request_uri, ImageResponder responder) {
    // Shared, so the completion handler owns the responder until the coroutine ends, long after
    // this function has returned. The path is likewise copied out of request_uri before the
    // return.
    auto shared_responder = std::make_shared<ImageResponder>(std::move(responder));
    // On a strand: the download races timers.
    asio::co_spawn(asio::make_strand(executor),
                   serve_image(std::move(context), image_request_path(request_uri)),
                   [shared_responder](std::exception_ptr failure, ImageResponse response) {
                       // After an exception the response is only a default value, so it is
                       // replaced by the 502; the responder is called once in both cases.
                       if (failure) {
                           base::log_line("[core] gorsel istegi beklenmedik sekilde bitti");
                           response = failure_response();
                       }
                       (*shared_responder)(std::move(response));
                   });
}

}  // namespace pelmaris::server
