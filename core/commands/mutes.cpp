/*
 * Changes the account's mutes and marks its notices read, each with one REST request followed by a
 * matching edit of AppState. The handlers give run_envelope_command a build callback, which uses
 * only the base URL and the arguments, and an apply callback that edits the state. The request
 * builders are separate functions without access to state, and registration binds both handlers to
 * one shared CommandServices.
 */
#include "core/commands/mutes.h"

#include <fmt/format.h>

#include <memory>

#include "core/commands/command_names.h"
#include "core/server/rest_path.h"
#include "core/shell/dispatcher.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;

// Mutes or unmutes the target `hedef`. The same flag picks the HTTP method in build and insert or
// erase in apply, so the request and the local set cannot disagree.
asio::awaitable<void> sessiz_ayarla(CommandCall call, Services services) {
    const std::string hedef = call.args.text("hedef");
    const bool sessiz = call.args.boolean("sessiz");
    // Named, not temporaries inside the co_await expression (g++ 12 destroys those twice).
    const BuildRequest build = [&](const CommandContext& context) {
        return set_mute_request(context.base_url, hedef, sessiz);
    };
    // muted_ids holds channel and server ids in one set. Muting a target that is already in it, or
    // unmuting one that is not, leaves the set unchanged.
    const ApplyReply apply = [&](shell::AppState& s, const boost::json::value&) {
        if (sessiz) {
            s.muted_ids.insert(hedef);
        } else {
            s.muted_ids.erase(hedef);
        }
    };
    call.resolver->resolve_bytes(co_await run_envelope_command(
        *services, shell::command_reply::sessiz_ayarla, NeedsServer::no, build, apply));
}

asio::awaitable<void> bildirimleri_okundu(CommandCall call, Services services) {
    // The return type is spelled out because mark_notices_read_request returns a bare ApiRequest,
    // while a build callback returns a Result.
    const BuildRequest build =
        [](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        return mark_notices_read_request(context.base_url);
    };
    const ApplyReply apply = [](shell::AppState& s, const boost::json::value&) {
        s.unread_notices.clear();
    };
    call.resolver->resolve_bytes(co_await run_envelope_command(
        *services, shell::command_reply::bildirimleri_okundu, NeedsServer::no, build, apply));
}

}  // namespace

// For hedef "42", sessiz true gives PUT .../mutes/42 and false gives DELETE on the same URL. An id
// that path_segment refuses returns its error and no request.
base::Result<ApiRequest, RestError> set_mute_request(std::string_view base_url,
                                                     std::string_view hedef, bool sessiz) {
    auto segment = server::path_segment(hedef);
    if (!segment) return base::err(std::move(segment).error());
    return ApiRequest{sessiz ? server::Method::Put : server::Method::Delete,
                      fmt::format("{}/api/v1/users/@me/mutes/{}", base_url, *segment), std::nullopt,
                      std::string(shell::command_reply::sessiz_ayarla.label)};
}

// Returns a plain ApiRequest because no id goes into the URL, so nothing here can be refused.
ApiRequest mark_notices_read_request(std::string_view base_url) {
    return ApiRequest{server::Method::Post,
                      fmt::format("{}/api/v1/users/@me/notices/read", base_url), std::nullopt,
                      std::string(shell::command_reply::bildirimleri_okundu.label)};
}

// The handlers capture the shared pointer by value, which keeps the services alive while a command
// is suspended on its request.
void register_mute_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("sessiz_ayarla", [shared](CommandCall call) {
        return sessiz_ayarla(std::move(call), shared);
    });
    dispatcher.on_task("bildirimleri_okundu", [shared](CommandCall call) {
        return bildirimleri_okundu(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
