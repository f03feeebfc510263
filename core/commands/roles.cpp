/*
 * Turns the arguments of a role or membership call into one REST request and, once that succeeds,
 * fetches the selected server's lists afresh into AppState. A table pairs each command name with
 * its reply, its reload choice and a builder; registration makes one task handler per row. The
 * handler runs the builder on the call first, then hands the resulting closure to
 * run_role_request, which sends, reloads and resolves the call. The builders touch no shared
 * state: they get the base URL and server id from the context passed to them later. State changes
 * in one place, the write at the end of reload_roles.
 */
#include "core/commands/roles.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/session_commands.h"
#include "core/gateway/access_refresh.h"
#include "core/server/fetches.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;
using BuiltRequest = base::Result<ApiRequest, RestError>;

// The request carries only the RGB part of a colour.
constexpr std::uint32_t kRgbMask = 0xFFFFFF;

// "{base}/api/v1/servers/{server}/..." with the selected server's id as one path segment; the
// parts are path words or ids already made segments.
base::Result<std::string, RestError> server_url(const CommandContext& context,
                                                std::initializer_list<std::string_view> parts) {
    // The id must pass path_segment before it enters the URL, and a refused id ends here with that
    // error, so no request is built. With the parts "members", "7" and "rank" the result ends in
    // /members/7/rank after the server's segment.
    auto server_id = server::path_segment(context.server_id);
    if (!server_id) return base::err(std::move(server_id).error());
    std::string url = fmt::format("{}/api/v1/servers/{}", context.base_url, *server_id);
    for (const std::string_view part : parts) {
        url += '/';
        url += part;
    }
    return url;
}

base::Result<std::string, RestError> segment(std::string_view id) {
    return server::path_segment(id);
}

// Takes the URL as a Result so that builders can pass server_url's outcome straight in; a failed
// URL becomes the failure of the whole request. The label is copied into a string owned by the
// request.
BuiltRequest request(Method method, base::Result<std::string, RestError> url,
                     std::optional<json::value> body, const shell::CommandReply& reply) {
    if (!url) return base::err(std::move(url).error());
    return ApiRequest{method, std::move(*url), std::move(body), std::string(reply.label)};
}

// The same single-retry rule as the command's own request, for a fetch of the reload.
template <class Fetch>
auto fetch_with_renewal(const CommandServices& services, const CommandContext& context, Fetch fetch)
    -> std::invoke_result_t<Fetch&, std::string> {
    // The token goes in as a parameter, so the same fetch can run a second time with another one.
    // An error other than "unauthorized" is returned at once, since a new token would not change
    // it.
    auto first = co_await fetch(context.token);
    if (first.ok() || !shell::is_unauthorized(first.error())) co_return first;
    // Renewal needs the store. An unset services.store and a store that is not open end alike,
    // with kStoreNotOpen taking the place of the "unauthorized" error.
    std::optional<server::store::Store> store;
    if (services.store) store = services.store();
    if (!store) co_return base::err(RestError(server::Yerel{std::string(kStoreNotOpen)}));
    auto renewed = co_await gateway::refresh_access_token(
        context.token, *services.state, std::move(*store), *services.gateway, context.base_url);
    if (!renewed) co_return base::err(std::move(renewed).error());
    // The second result is final: another "unauthorized" goes back to the caller, which keeps this
    // from looping.
    co_return co_await fetch(std::move(*renewed));
}

// The shared run of every role command: guards, the request with one renewal, the reload,
// and the answer.
asio::awaitable<void> run_role_request(CommandCall call, Services services,
                                       shell::CommandReply reply, ReloadMembers members,
                                       BuildRequest build) {
    // run_command gets the builder, not a finished request, because the URL depends on the base
    // URL and server id that the guards read. A failure here skips the reload and becomes the
    // call's answer.
    auto changed = co_await run_command(*services, NeedsServer::yes, build, {});
    shell::CommandResult outcome;
    if (!changed) {
        outcome = base::err(std::move(changed).error());
    } else {
        // The server's answer is not read: the reload shows what changed.
        outcome = co_await reload_roles(*services, members);
    }
    // Both paths meet here, so the call is resolved once whether the request, the reload or
    // neither failed. The coroutine owns call by value, which keeps the resolver alive across the
    // awaits above.
    call.resolver->resolve_bytes(envelope_answer(*services, outcome, reply));
}

// The request builders, one per command. Each copies the arguments it needs.

BuildRequest rank_request(const CommandCall& call) {
    return [user = call.args.text("userId"), rank = call.args.text("rank")](const auto& c) {
        // An id that becomes part of the path is checked before the URL is put together. The error
        // return is wrapped in BuiltRequest because a lambda without a declared return type needs
        // the same type from all its returns.
        auto user_id = segment(user);
        if (!user_id) return BuiltRequest(base::err(user_id.error()));
        return request(Method::Put, server_url(c, {"members", *user_id, "rank"}),
                       json::object{{"rank", rank}}, reply::uye_rutbe);
    };
}

// The new owner's id travels in the JSON body, not in the path, so it needs no segment check.
BuildRequest transfer_request(const CommandCall& call) {
    return [user = call.args.text("userId")](const auto& c) {
        return request(Method::Post, server_url(c, {"transfer"}), json::object{{"user_id", user}},
                       reply::sahiplik_devret);
    };
}

// Trimming and masking happen while the closure is made, so the request carries the cleaned
// values. A colour of 0xFF112233 is sent as 0x112233: the top byte is cut off.
BuildRequest create_request(const CommandCall& call) {
    return [name = base::trim_white_space(call.args.text("name")),
            color = call.args.u32("color") & kRgbMask](const auto& c) {
        return request(Method::Post, server_url(c, {"roles"}),
                       json::object{{"name", name}, {"color", color}}, reply::rol_ac);
    };
}

BuildRequest edit_request(const CommandCall& call) {
    // Holds just the fields the call gave, so a missing name or colour is left out of the request
    // and not sent as empty or zero. A call with only a colour of 0xFF0000FF sends {"color": 255}.
    json::object body;
    if (auto name = call.args.optional_text("name")) body["name"] = base::trim_white_space(*name);
    if (auto color = call.args.optional_u32("color")) body["color"] = *color & kRgbMask;
    return [role = call.args.text("roleId"), body = std::move(body)](const auto& c) {
        auto role_id = segment(role);
        if (!role_id) return BuiltRequest(base::err(role_id.error()));
        // The captured body is const inside the lambda, so this copies it and leaves the closure's
        // own one intact.
        return request(Method::Patch, server_url(c, {"roles", *role_id}), body, reply::rol_duzenle);
    };
}

BuildRequest move_request(const CommandCall& call) {
    return [role = call.args.text("roleId"), up = call.args.boolean("up")](const auto& c) {
        auto role_id = segment(role);
        if (!role_id) return BuiltRequest(base::err(role_id.error()));
        return request(Method::Post, server_url(c, {"roles", *role_id, "move"}),
                       json::object{{"direction", up ? "up" : "down"}}, reply::rol_tasi);
    };
}

// The role is named by the path alone, so the request has no body.
BuildRequest delete_request(const CommandCall& call) {
    return [role = call.args.text("roleId")](const auto& c) {
        auto role_id = segment(role);
        if (!role_id) return BuiltRequest(base::err(role_id.error()));
        return request(Method::Delete, server_url(c, {"roles", *role_id}), std::nullopt,
                       reply::rol_sil);
    };
}

BuildRequest member_role_request(const CommandCall& call) {
    return [user = call.args.text("userId"), role = call.args.text("roleId"),
            give = call.args.boolean("give")](const auto& c) {
        auto user_id = segment(user);
        if (!user_id) return BuiltRequest(base::err(user_id.error()));
        auto role_id = segment(role);
        if (!role_id) return BuiltRequest(base::err(role_id.error()));
        // Giving and taking share one URL and differ in the method: give = true sends PUT, give =
        // false sends DELETE.
        return request(give ? Method::Put : Method::Delete,
                       server_url(c, {"members", *user_id, "roles", *role_id}), std::nullopt,
                       reply::uye_rol);
    };
}

// One row of the command table. The builder is a plain function pointer, which lets the table be
// constexpr.
struct RoleCommand {
    std::string_view name;
    // Used for the final answer, while the builder puts the same reply's label on the request. The
    // two are written separately, so a new command must name the same reply in both places.
    shell::CommandReply reply;
    ReloadMembers members;
    BuildRequest (*build)(const CommandCall&);
};

// ReloadMembers::yes costs a second fetch and belongs to commands whose effect shows in the member
// list. Deleting a role is among them, while creating, editing or moving one reloads the roles
// alone.
constexpr RoleCommand kRoleCommands[] = {
    {"uye_rutbe", reply::uye_rutbe, ReloadMembers::yes, rank_request},
    {"sahiplik_devret", reply::sahiplik_devret, ReloadMembers::yes, transfer_request},
    {"rol_ac", reply::rol_ac, ReloadMembers::no, create_request},
    {"rol_duzenle", reply::rol_duzenle, ReloadMembers::no, edit_request},
    {"rol_tasi", reply::rol_tasi, ReloadMembers::no, move_request},
    {"rol_sil", reply::rol_sil, ReloadMembers::yes, delete_request},
    {"uye_rol", reply::uye_rol, ReloadMembers::yes, member_role_request},
};

}  // namespace

// Runs the guards itself and so works without a preceding command. Both lists are held in locals
// until the fetches are over; a failed member fetch therefore leaves the old roles in place too,
// and the two lists never come from different reloads.
asio::awaitable<shell::CommandResult> reload_roles(const CommandServices& services,
                                                   ReloadMembers members) {
    auto context = command_guards(*services.state, NeedsServer::yes);
    if (!context) co_return base::err(std::move(context).error());
    auto fetch_roles = [&](std::string token) {
        return server::fetch_roles(context->base_url, context->server_id, std::move(token));
    };
    auto roles = co_await fetch_with_renewal(services, *context, std::move(fetch_roles));
    if (!roles) co_return base::err(std::move(roles).error());

    std::optional<std::vector<server::ServerMember>> member_list;
    if (members == ReloadMembers::yes) {
        // The roles' fetch may have renewed the token.
        auto current = shell::require_token(*services.state);
        // Without this fresh read the member fetch would start with a token already replaced and
        // need a renewal of its own. If no token is held any more, the fetched roles are dropped
        // and the reload fails.
        if (!current) co_return base::err(std::move(current).error());
        context->token = std::move(*current);
        auto fetch_members = [&](std::string token) {
            return server::fetch_members(context->base_url, context->server_id, std::move(token));
        };
        auto fetched = co_await fetch_with_renewal(services, *context, std::move(fetch_members));
        if (!fetched) co_return base::err(std::move(fetched).error());
        member_list = std::move(*fetched);
    }

    // The selection may have changed during the awaits, so it is compared under the same lock that
    // guards the write. Checking before taking the lock would leave a gap for another switch.
    apply_change(*services.state, [&](AppState& s) {
        // Lists of a server that is no longer selected would overwrite the selected one's.
        if (s.selected_server_id != context->server_id) return;
        s.server_roles = std::move(*roles);
        if (member_list) shell::set_members(s, std::move(*member_list));
    });
    co_return shell::CommandResult();
}

void register_role_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    for (const RoleCommand& command : kRoleCommands) {
        // The row is captured by copy, and the shared services are kept alive by the handler and
        // by each running task.
        dispatcher.on_task(command.name, [shared, command](CommandCall call) {
            // Must come before the call is moved into the coroutine: the builder reads call.args,
            // and its closure keeps copies that no longer depend on the call.
            BuildRequest build = command.build(call);
            return run_role_request(std::move(call), shared, command.reply, command.members,
                                    std::move(build));
        });
    }
}

}  // namespace pelmaris::commands
