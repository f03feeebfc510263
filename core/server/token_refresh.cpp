/*
 * Exchanges credentials for a token pair over HTTP and keeps the stored session in step with the
 * outcome. request_session_tokens does the exchange, request_token_refresh supplies its URL and
 * body, and refresh_saved_session then updates the store. Errors travel up as RestError values,
 * from which is_refused_refresh picks out the one that ends a session.
 */
#include "core/server/token_refresh.h"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/server/records_session.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"

namespace pelmaris::server {

namespace asio = boost::asio;

// Parameters are taken by value so that the coroutine owns them while suspended; a reference to a
// caller's temporary could dangle.
asio::awaitable<base::Result<SessionResponse, RestError>> request_session_tokens(
    std::string url, boost::json::object body, std::string label) {
    HttpRequestSpec request;
    request.method = Method::Post;
    request.url = std::move(url);
    set_json_body(request, body);
    auto reply = co_await send_request(std::move(request));
    if (!reply) co_return base::err(map_transport_error(reply.error(), label));
    // A reply can arrive while its body failed to be read. This is checked before the status, so
    // such a reply gives this error even with an error status.
    if (!reply->body) {
        co_return base::err(
            Yerel{fmt::format("{} yaniti okunamadi: {}", label, reply->body.error())});
    }
    const std::string text = base::to_valid_utf8(*reply->body);
    if (reply->status < 200 || reply->status > 299) {
        co_return base::err(map_status_error(text, label, reply->status));
    }
    auto tokens = read_session_response(text);
    if (!tokens) {
        co_return base::err(Yerel{fmt::format("{} yaniti cozulemedi: {}", label, tokens.error())});
    }
    co_return std::move(*tokens);
}

asio::awaitable<base::Result<SessionResponse, RestError>> request_token_refresh(
    std::string base_url, std::string refresh_token) {
    boost::json::object body;
    body["refresh_token"] = refresh_token;
    co_return co_await request_session_tokens(fmt::format("{}/api/v1/auth/refresh", base_url),
                                              std::move(body), "yenileme");
}

bool is_refused_refresh(const RestError& error) {
    const auto* refused = std::get_if<Sunucu>(&error);
    // get_if gives null for the other alternatives, so a local or transport error never counts as
    // a refusal.
    return refused && refused->kod == "unauthorized";
}

asio::awaitable<base::Result<SessionResponse, RestError>> refresh_saved_session(
    store::Store store, store::SavedSession saved) {
    auto tokens = co_await request_token_refresh(saved.sunucu, saved.refresh_token);
    if (!tokens) {
        // The caller gets the refusal whether or not the row could be deleted.
        if (is_refused_refresh(tokens.error())) (void)co_await store.delete_session(saved.sunucu);
        co_return base::err(std::move(tokens).error());
    }
    // Copied, not moved: the same pair is still returned at the end.
    saved.token = tokens->token;
    saved.refresh_token = tokens->refresh_token;
    // The server has retired the old pair: one that cannot be saved (a full disk) is kept for
    // this process, so the session goes on and a later refresh saves again.
    auto written = co_await store.save_session(saved);
    if (!written) {
        base::log_linef("[core] yeni oturum anahtarlari diske yazilamadi: {}", written.error());
        store.keep_unsaved_session(std::move(saved));
    }
    co_return std::move(*tokens);
}

}  // namespace pelmaris::server
