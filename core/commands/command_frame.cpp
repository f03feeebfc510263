/*
 * Carries a command from its guards through one request to its answer. run_command chains
 * command_guards, the caller's build, send_command_request and the optional apply;
 * run_envelope_command adds the packet at the end. The guards' values travel in a CommandContext,
 * so later steps do not read the selection again. The first failure ends the chain as a RestError,
 * which the answer functions turn into a packet or a text.
 */
#include "core/commands/command_frame.h"

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/session_commands.h"
#include "core/gateway/access_refresh.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

base::Result<CommandContext, RestError> command_guards(const shell::SharedAppState& state,
                                                       NeedsServer needs) {
    CommandContext context;
    auto base_url = shell::require_base_url(state);
    if (!base_url) return base::err(std::move(base_url).error());
    context.base_url = std::move(*base_url);
    // With NeedsServer::no the id stays empty, and having no server selected is no error.
    if (needs == NeedsServer::yes) {
        auto server_id = shell::require_server_id(state);
        if (!server_id) return base::err(std::move(server_id).error());
        context.server_id = std::move(*server_id);
    }
    // Checked last, so a logged-out user without a selected server gets the server error here;
    // create_channel reports the token first.
    auto token = shell::require_token(state);
    if (!token) return base::err(std::move(token).error());
    context.token = std::move(*token);
    return context;
}

base::Result<std::pair<std::string, std::string>, std::string> require_server_context(
    const shell::SharedAppState& state) {
    auto base_url = shell::require_base_url(state);
    if (!base_url) return base::err(server::rest_error_message(base_url.error()));
    auto server_id = shell::require_server_id(state);
    if (!server_id) return base::err(server::rest_error_message(server_id.error()));
    return std::pair{std::move(*base_url), std::move(*server_id)};
}

// A blank reason equals a missing one: two spaces give none, while " spam " gives "spam".
std::optional<std::string> normalize_reason(std::optional<std::string> reason) {
    if (!reason) return std::nullopt;
    std::string trimmed = base::trim_white_space(*reason);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

asio::awaitable<ApiResult> send_command_request(const CommandServices& services,
                                                const CommandContext& context, ApiRequest request) {
    // Url, body and label are passed on without being moved out of the request, because the repeat
    // after a renewal needs them unchanged.
    auto send = [&](std::string token) {
        return server::send_api_request(request.method, request.url, std::move(token), request.body,
                                        request.label);
    };
    auto first = co_await send(context.token);
    // Any other failure is returned as it is, so a request is repeated only after "unauthorized".
    if (first.ok() || !shell::is_unauthorized(first.error())) co_return first;
    std::optional<server::store::Store> store;
    // Both an unset function and a store that is not open yet leave this empty; the caller then
    // sees kStoreNotOpen in place of the "unauthorized" error.
    if (services.store) store = services.store();
    if (!store) co_return base::err(RestError(Yerel{std::string(kStoreNotOpen)}));
    // The refused token is passed along, so the renewal can tell whether another task has already
    // replaced it.
    auto renewed = co_await gateway::refresh_access_token(
        context.token, *services.state, std::move(*store), *services.gateway, context.base_url);
    if (!renewed) co_return base::err(std::move(renewed).error());
    // The repeat is final, whatever it answers: a second "unauthorized" is not renewed again.
    co_return co_await send(std::move(*renewed));
}

shell::Bytes envelope_answer(const CommandServices& services, const shell::CommandResult& result,
                             const shell::CommandReply& reply) {
    return shell::finish_command(result, reply, [&] {
        // Without a sink or a state the snapshot is skipped, but the answer is still given.
        if (services.sink && services.state) {
            (void)shell::push_state_mirror(*services.sink, *services.state);
        }
    });
}

void answer_json_text(host::Resolver& resolver,
                      const base::Result<std::string, RestError>& result) {
    if (result) {
        resolver.resolve_json(json::string(*result));
        return;
    }
    resolver.reject(server::rest_error_message(result.error()));
}

void answer_plain(host::Resolver& resolver, const base::Result<void, RestError>& result) {
    if (result) {
        resolver.resolve_json(nullptr);
        return;
    }
    resolver.reject(server::rest_error_message(result.error()));
}

// Build and apply are held by reference across the request, so the caller must keep them alive
// until this finishes, as it does by awaiting it directly.
asio::awaitable<ApiResult> run_command(const CommandServices& services, NeedsServer needs,
                                       const BuildRequest& build, const ApplyReply& apply) {
    auto context = command_guards(*services.state, needs);
    if (!context) co_return base::err(std::move(context).error());
    auto request = build(*context);
    if (!request) co_return base::err(std::move(request).error());
    auto reply = co_await send_command_request(services, *context, std::move(*request));
    if (!reply) co_return reply;
    // An empty std::function throws when called, so commands with nothing to apply are let through
    // here.
    if (apply) {
        // No suspension while the lock is held.
        apply_change(*services.state, [&](shell::AppState& s) { apply(s, *reply); });
    }
    // The reply is returned even when a poisoned lock skipped the change.
    co_return reply;
}

asio::awaitable<shell::Bytes> run_envelope_command(const CommandServices& services,
                                                   const shell::CommandReply& reply,
                                                   NeedsServer needs, const BuildRequest& build,
                                                   const ApplyReply& apply) {
    auto result = co_await run_command(services, needs, build, apply);
    shell::CommandResult outcome;
    if (!result) outcome = base::err(std::move(result).error());
    co_return envelope_answer(services, outcome, reply);
}

}  // namespace pelmaris::commands
