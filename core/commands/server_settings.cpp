/*
 * Changes or deletes the selected server through REST and brings AppState in line with the reply.
 * Rename, icon removal and deletion go through server_guards and then send_for_server, which adds
 * the token and sends; the icon upload carries raw bytes and has its own send and renewal path.
 * Rename and icon replies flow through apply_update, while deletion takes the server out of the
 * state and then loads the lists of the one to show next. The work functions return a
 * CommandResult, and a thin task around them resolves the call with it.
 */
#include "core/commands/server_settings.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/layout.h"
#include "core/commands/navigation.h"
#include "core/commands/session_commands.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/event_reducer.h"
#include "core/gateway/removal.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"
#include "core/server/rest_path.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;

// Compared with a length in Unicode scalar values, not bytes, so 64 two-byte letters still fit
// although they take 128 bytes.
constexpr std::size_t kMaxServerName = 64;

// Base URL and selected server, the first failing guard's error.
base::Result<CommandContext, RestError> server_guards(const shell::SharedAppState& state) {
    CommandContext context;
    auto base_url = shell::require_base_url(state);
    if (!base_url) return base::err(std::move(base_url).error());
    context.base_url = std::move(*base_url);
    auto server_id = shell::require_server_id(state);
    if (!server_id) return base::err(std::move(server_id).error());
    context.server_id = std::move(*server_id);
    return context;
}

// The token guard, then the request of the table with one renewal.
asio::awaitable<ApiResult> send_for_server(const CommandServices& services, CommandContext context,
                                           Method method, std::string_view tail,
                                           std::optional<json::value> body,
                                           std::string_view label) {
    auto token = shell::require_token(*services.state);
    if (!token) co_return base::err(std::move(token).error());
    context.token = std::move(*token);
    auto url = selected_server_url(context, tail);
    if (!url) co_return base::err(std::move(url).error());
    ApiRequest request{method, std::move(*url), std::move(body), std::string(label)};
    co_return co_await send_command_request(services, context, std::move(request));
}

// Resolves the call for success and failure alike, as envelope_answer takes the whole outcome.
// Each task calls it once, as its last step.
void answer(const CommandCall& call, const CommandServices& services,
            const shell::CommandResult& outcome, const shell::CommandReply& which) {
    call.resolver->resolve_bytes(envelope_answer(services, outcome, which));
}

// The rename and icon replies change the server they name, as the server's update event does.
shell::CommandResult apply_update(const CommandServices& services, const ApiResult& result) {
    if (!result) return base::err(result.error());
    gateway::apply_server_update(*services.state, *result);
    return {};
}

asio::awaitable<shell::CommandResult> delete_server(const CommandServices& services,
                                                    const CommandCall& call) {
    auto context = server_guards(*services.state);
    if (!context) co_return base::err(std::move(context).error());
    // The typed name goes as it is, trimmed only: the server compares it with the name.
    const std::string confirm = base::trim_white_space(call.args.text("onayAdi"));
    // Copied before the context is moved into the request below; the removal after the reply still
    // needs the id.
    const std::string server_id = context->server_id;
    json::value body = json::object{{"confirm_name", confirm}};
    // State is touched after the server has agreed, so a refused deletion leaves the server in the
    // list.
    auto deleted = co_await send_for_server(services, std::move(*context), Method::Delete, "",
                                            std::move(body), reply::sunucu_sil.label);
    if (!deleted) co_return base::err(std::move(deleted).error());
    // The server read at the start, even when another one is selected now.
    std::optional<std::string> next;
    // remove_server names the server to load next, if there is one. The value is carried out of
    // the lambda so that the awaited load runs after the write has ended, not inside it.
    apply_change(*services.state, [&](AppState& s) { next = gateway::remove_server(s, server_id); });
    // The outcome of this load is not looked at: the deletion has already happened and is answered
    // as a success.
    if (next) co_await load_server_lists(services, std::move(*next));
    co_return shell::CommandResult();
}

asio::awaitable<void> sunucu_sil(CommandCall call, Services services) {
    const auto outcome = co_await delete_server(*services, call);
    answer(call, *services, outcome, reply::sunucu_sil);
}

asio::awaitable<shell::CommandResult> rename_server(const CommandServices& services,
                                                    const CommandCall& call) {
    auto context = server_guards(*services.state);
    if (!context) co_return base::err(std::move(context).error());
    // Checked after the server guards and before anything is sent, so a name of the wrong length
    // costs no request. The trimmed form is what goes out.
    auto name = check_server_name(call.args.text("name"));
    if (!name) co_return base::err(server::local_error(std::move(name).error()));
    json::value body = json::object{{"name", *name}};
    const auto renamed = co_await send_for_server(services, std::move(*context), Method::Patch, "",
                                                  std::move(body), reply::sunucu_adi_yaz.label);
    co_return apply_update(services, renamed);
}

asio::awaitable<void> sunucu_adi_yaz(CommandCall call, Services services) {
    const auto outcome = co_await rename_server(*services, call);
    answer(call, *services, outcome, reply::sunucu_adi_yaz);
}

asio::awaitable<void> sunucu_simgesi_kaldir(CommandCall call, Services services) {
    shell::CommandResult outcome;
    // The context lives in the if statement and stays in scope in the else branch, where it is
    // moved into the request.
    if (auto context = server_guards(*services->state); !context) {
        outcome = base::err(std::move(context).error());
    } else {
        // The reply of a removal is applied like that of an upload, so the icon's disappearance
        // reaches AppState by the same route.
        const auto removed =
            co_await send_for_server(*services, std::move(*context), Method::Delete, "/icon",
                                     std::nullopt, reply::sunucu_simgesi_kaldir.label);
        outcome = apply_update(*services, removed);
    }
    answer(call, *services, outcome, reply::sunucu_simgesi_kaldir);
}

// Does by hand what send_for_server does for the others, since the body here is raw bytes and not
// JSON. The steps are body checks, guards, first send, one renewal and a last send.
asio::awaitable<shell::CommandResult> upload_icon(const CommandServices& services,
                                                  const CommandCall& call) {
    // The body is checked before any guard, so these fail the same way for anyone.
    const auto* raw = std::get_if<host::RawBody>(&call.body);
    if (!raw) co_return base::err(server::local_error(std::string(kIconNeedsRawBody)));
    if (raw->bytes.empty()) co_return base::err(server::local_error(std::string(kIconEmpty)));
    auto context = server_guards(*services.state);
    if (!context) co_return base::err(std::move(context).error());
    auto token = shell::require_token(*services.state);
    if (!token) co_return base::err(std::move(token).error());
    const std::string& bytes = raw->bytes;
    // Called again with the renewed token: the same bytes go again.
    auto send = [&](std::string fresh) {
        return upload_server_icon(context->base_url, context->server_id, std::move(fresh), bytes);
    };
    // Passes a copy of the token, because the original is still needed below to say which token
    // was refused.
    auto first = co_await send(*token);
    if (first.ok() || !shell::is_unauthorized(first.error()))
        co_return apply_update(services, first);
    // Reached only after "unauthorized". Without an open store no renewal is possible, and the
    // user gets that message in place of the refusal.
    std::optional<server::store::Store> store;
    if (services.store) store = services.store();
    if (!store) co_return base::err(server::local_error(std::string(kStoreNotOpen)));
    auto renewed = co_await gateway::refresh_access_token(std::move(*token), *services.state,
                                                          std::move(*store), *services.gateway,
                                                          context->base_url);
    if (!renewed) co_return base::err(std::move(renewed).error());
    // The last attempt: a second "unauthorized" is answered as the command's error and not renewed
    // again.
    const auto second = co_await send(std::move(*renewed));
    co_return apply_update(services, second);
}

asio::awaitable<void> sunucu_simgesi_yukle(CommandCall call, Services services) {
    const auto outcome = co_await upload_icon(*services, call);
    answer(call, *services, outcome, reply::sunucu_simgesi_yukle);
}

}  // namespace

// Trims before counting, so white space neither fills an empty name nor pushes a long one over the
// limit. "  ab  " gives "ab" with length 2; a name of spaces gives length 0 and fails; 64
// characters pass and 65 fail.
base::Result<std::string, std::string> check_server_name(std::string_view name) {
    std::string trimmed = base::trim_white_space(name);
    const auto length = base::scalar_length(trimmed);
    if (length < 1 || length > kMaxServerName) return base::err(std::string(kServerNameLength));
    return trimmed;
}

// The bytes come by reference and the caller must keep them alive until the awaited call has used
// them; the strings are taken by value and belong to the coroutine.
asio::awaitable<base::Result<json::value, RestError>> upload_server_icon(std::string base_url,
                                                                         std::string server_id,
                                                                         std::string token,
                                                                         const std::string& bytes) {
    const std::string_view label = reply::sunucu_simgesi_yukle.label;
    auto segment = server::path_segment(server_id);
    if (!segment) co_return base::err(std::move(segment).error());
    server::HttpRequestSpec request;
    request.method = Method::Put;
    request.url = fmt::format("{}/api/v1/servers/{}/icon", base_url, *segment);
    request.bearer_token = std::move(token);
    server::set_octet_stream_type(request);
    // Copies the bytes into the request, so the caller's buffer stays whole for a repeat with
    // another token.
    request.body = bytes;
    auto reply = co_await server::send_request(std::move(request));
    // Every failure to send, an unreachable server included, is this request's own text.
    if (!reply) {
        co_return base::err(server::local_error(
            fmt::format("simge yukleme basarisiz: {}", reply.error().description)));
    }
    // Reading the body can fail although a reply arrived. This is tested before the status, so an
    // unreadable body is reported as such whatever the status was.
    if (!reply->body) {
        co_return base::err(
            server::local_error(fmt::format("simge yaniti okunamadi: {}", reply->body.error())));
    }
    const std::string text = base::to_valid_utf8(*reply->body);
    // Anything outside 200-299 is an error, redirects included. The status goes into the error,
    // which upload_icon then tests for "unauthorized" to decide on a renewal.
    if (reply->status < 200 || reply->status > 299) {
        co_return base::err(server::map_status_error(text, label, reply->status));
    }
    auto parsed = base::parse_json(text);
    if (!parsed) {
        co_return base::err(
            server::local_error(fmt::format("simge yaniti cozulemedi: {}", parsed.error())));
    }
    co_return std::move(*parsed);
}

// The handlers share one copy of the services. Each moves its call into the task, which then owns
// arguments, body and resolver until it ends.
void register_server_settings_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("sunucu_sil",
                       [shared](CommandCall call) { return sunucu_sil(std::move(call), shared); });
    dispatcher.on_task("sunucu_adi_yaz", [shared](CommandCall call) {
        return sunucu_adi_yaz(std::move(call), shared);
    });
    dispatcher.on_task("sunucu_simgesi_yukle", [shared](CommandCall call) {
        return sunucu_simgesi_yukle(std::move(call), shared);
    });
    dispatcher.on_task("sunucu_simgesi_kaldir", [shared](CommandCall call) {
        return sunucu_simgesi_kaldir(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
