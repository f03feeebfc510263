#pragma once
// The sequence every command that calls the chat server follows:
//
//   1. arguments (read by the dispatcher), 2. the command's own checks,
//   3. guards copied out of AppState in a fixed order (base URL, selected server when the path
//      names it, token),
//   4.-5. one REST request; on "unauthorized" one token renewal and one repeat, whose result is
//      final,
//   6. on success the change under the AppState write lock (skipped when poisoned),
//   7. the answer: an envelope (snapshot push + empty packet, or error packet), a JSON text, or
//      nothing (plain).
//
//     co_return co_await run_envelope_command(services, reply, NeedsServer::no,
//         [&](const CommandContext& c) { return request_for(c.base_url); },
//         [&](shell::AppState& s, const boost::json::value&) { ... });

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/host/bridge.h"
#include "core/server/rest_client.h"
#include "core/server/rest_error.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/command_completion.h"
#include "core/shell/state_channel.h"

namespace pelmaris::commands {

// The managed states commands work with. The pointers outlive the dispatcher.
struct CommandServices {
    shell::SharedAppState* state = nullptr;
    shell::StateSink* sink = nullptr;
    gateway::SharedGatewayState gateway;
    // The store, for the token renewal; none until it is open.
    std::function<std::optional<server::store::Store>()> store;
    // Hands the queued read acknowledgements to their sender.
    std::function<void()> deliver_pending;
};

// What the guards copied: the command uses these for its whole run, so a change of selection
// while its request is under way does not redirect it.
struct CommandContext {
    std::string base_url;
    std::string server_id;  // empty unless the command's path names the selected server
    std::string token;
};

enum class NeedsServer { no, yes };

// Step 3: require_base_url, then require_server_id when asked, then require_token; the first
// failing guard's error. (normalize_reason never fails, so its place in the order is free.)
base::Result<CommandContext, server::RestError> command_guards(const shell::SharedAppState& state,
                                                               NeedsServer needs);

// Base URL and selected server id, for commands that answer with JSON text or nothing: the
// first failing guard's text.
base::Result<std::pair<std::string, std::string>, std::string> require_server_context(
    const shell::SharedAppState& state);

// An optional reason or note: trimmed of Unicode white space; none when nothing is left.
std::optional<std::string> normalize_reason(std::optional<std::string> reason);

// One request as a command describes it; the token comes from the guards.
struct ApiRequest {
    server::Method method = server::Method::Get;
    std::string url;
    std::optional<boost::json::value> body;
    std::string label;
};

// The server's JSON reply (null for an empty body) or the failure.
using ApiResult = base::Result<boost::json::value, server::RestError>;

// Steps 4-5: sends the request with the guards' token; on "unauthorized" renews the token once
// (reusing one another task already renewed) and sends the same request once more. A failed
// renewal replaces the first error.
boost::asio::awaitable<ApiResult> send_command_request(const CommandServices& services,
                                                       const CommandContext& context,
                                                       ApiRequest request);

// Step 6: the change under the write lock; a poisoned lock skips it silently.
template <class Change>
void apply_change(shell::SharedAppState& state, Change&& change) {
    (void)state.write(std::forward<Change>(change));
}

// Step 7, envelope form: success pushes a snapshot and gives the empty packet of the reply
// type; failure logs "[core] <detail>" and gives the error packet. No snapshot on failure.
shell::Bytes envelope_answer(const CommandServices& services, const shell::CommandResult& result,
                             const shell::CommandReply& reply);

// Step 7, JSON-text form: the text, or a rejection with the error's display text.
void answer_json_text(host::Resolver& resolver,
                      const base::Result<std::string, server::RestError>& result);

// Step 7, plain form: null, or a rejection with the error's display text.
void answer_plain(host::Resolver& resolver, const base::Result<void, server::RestError>& result);

// Builds a command's request from what the guards copied; fails for an id that cannot be a path
// segment.
using BuildRequest =
    std::function<base::Result<ApiRequest, server::RestError>(const CommandContext&)>;
// Applies a successful reply to AppState, under the write lock. May be empty.
using ApplyReply = std::function<void(shell::AppState&, const boost::json::value& reply)>;

// Steps 3-6 in order; the reply of a successful request.
boost::asio::awaitable<ApiResult> run_command(const CommandServices& services, NeedsServer needs,
                                              const BuildRequest& build, const ApplyReply& apply);

// Steps 3-7 for an envelope command.
boost::asio::awaitable<shell::Bytes> run_envelope_command(const CommandServices& services,
                                                          const shell::CommandReply& reply,
                                                          NeedsServer needs,
                                                          const BuildRequest& build,
                                                          const ApplyReply& apply);

}  // namespace pelmaris::commands
