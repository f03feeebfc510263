/*
 * Moves the user between servers, channels and the home view by editing the selection in AppState,
 * then answers with an envelope. State edits happen inside one write callback each, and hooks,
 * pushes and answers run after it has returned. Selecting a server shows its last known lists at
 * once and then awaits a fresh load, which is tied to that server still being selected. Voice
 * channels take a separate path: they are joined through a hook and leave the selection alone.
 */
#include "core/commands/navigation.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/commands/command_names.h"
#include "core/commands/read_marks.h"
#include "core/gateway/server_lists_load.h"
#include "core/server/fetches.h"
#include "core/server/rest_client.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/command_completion.h"
#include "core/shell/dispatcher.h"
#include "core/shell/server_lists.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommunityServices>;

// The hook may be unset, and calling an empty std::function would throw, so both helpers test
// theirs first.
void deliver_pending(const CommunityServices& services) {
    if (services.deliver_pending) services.deliver_pending();
}

void wake_history_loader(const CommunityServices& services) {
    if (services.wake_history_loader) services.wake_history_loader();
}

RestError lock_poisoned() {
    return RestError(Yerel{std::string(shell::kStateLockPoisoned)});
}

// Switches to a server the user belongs to. The answer is sent only after the lists have been
// loaded, while the state mirror pushed before that already carries the new selection.
asio::awaitable<void> select_server(CommandCall call, Services services) {
    const std::string server_id = call.args.text("serverId");
    // The result has two layers: an error means the state lock failed, and a stored false means
    // the server is not one of the user's. Returning false comes before any edit, so an unknown id
    // leaves the selection untouched.
    auto selected = services->state->write([&](AppState& s) {
        if (!shell::is_my_server(s, server_id)) return false;
        // Another server's lists never show under this one: its own show as last known, if
        // it was shown before, until the fetch below replaces them.
        shell::show_server_lists(s, server_id);
        s.home_active = false;
        s.friends_open = false;
        // Becomes empty when the server has no text channel. It is set before
        // mark_active_channel_read, which takes only the state and so works on the newly chosen
        // channel.
        s.active_channel_id = first_text_channel(s, server_id);
        mark_active_channel_read(s);
        return true;
    });
    deliver_pending(*services);
    // Tests the outer result before reading the bool inside it. The same outer test then picks
    // between the unknown server text and the lock error.
    if (!selected || !*selected) {
        const RestError error =
            selected ? RestError(Yerel{fmt::format("bilinmeyen sunucu: {}", server_id)})
                     : lock_poisoned();
        call.resolver->resolve_bytes(shell::rest_error_reply(error, reply::select_server));
        co_return;
    }
    (void)shell::push_state_mirror(*services->sink, *services->state);
    wake_history_loader(*services);

    // load_server_lists returns nothing, so a failed load does not turn into a failed command: the
    // selection stands and success is answered.
    co_await load_server_lists(*services, server_id);
    call.resolver->resolve_bytes(envelope_answer(*services, {}, reply::select_server));
}

asio::awaitable<void> select_channel(CommandCall call, Services services) {
    const std::string channel_id = call.args.text("channelId");
    // Copies the kind out of the state so that it can be used after the read. An inner empty
    // optional means the channel is unknown; an outer error means the lock failed.
    auto kind = services->state->read([&](const AppState& s) -> std::optional<std::string> {
        const auto found = s.channel_map.find(channel_id);
        if (found == s.channel_map.end()) return std::nullopt;
        return found->second.kind;
    });
    if (!kind || !*kind) {
        const RestError error =
            kind ? RestError(Yerel{fmt::format("bilinmeyen kanal: {}", channel_id)})
                 : lock_poisoned();
        call.resolver->resolve_bytes(shell::rest_error_reply(error, reply::select_channel));
        co_return;
    }
    if (**kind == "voice") {
        // A voice channel is joined, never shown: the selection stays as it is.
        shell::CommandResult joined =
            base::err(RestError(Yerel{std::string(gateway::kNoGatewayConnection)}));
        // `joined` starts as the no-connection error, so without a join hook the caller gets that
        // answer instead of a false success.
        if (services->join_voice_room) joined = co_await services->join_voice_room(channel_id);
        call.resolver->resolve_bytes(
            envelope_answer(*services, joined, reply::select_channel_voice));
        co_return;
    }
    // Only the channel changes here; home_active and the selected server are not touched.
    auto written = services->state->write([&](AppState& s) {
        // Keeps the view it is called from: a DM stays in the home view, a channel in its server.
        s.friends_open = false;
        s.active_channel_id = channel_id;
        mark_active_channel_read(s);
    });
    deliver_pending(*services);
    shell::CommandResult result;
    if (!written) result = base::err(lock_poisoned());
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply::select_channel));
    // Runs after the answer has been given, and only if the new channel was really stored, since
    // otherwise there is no new selection to load history for.
    if (written) wake_history_loader(*services);
}

asio::awaitable<void> select_home(CommandCall call, Services services) {
    auto written = services->state->write([](AppState& s) {
        // The selected server and its lists stay, so going back to it needs no reload.
        s.home_active = true;
        s.friends_open = true;
        s.active_channel_id.clear();
    });
    shell::CommandResult result;
    // A failed write is the only error this command can have, as it takes no arguments and asks
    // the server nothing.
    if (!written) result = base::err(lock_poisoned());
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply::select_home));
    // Nothing is awaited here; the co_return is what makes this function a coroutine, as its
    // awaitable return type requires.
    co_return;
}

}  // namespace

// The gateway is passed as a raw, non-owning pointer, so `services` must keep it alive for as long
// as the access object is used. The store comes from an optional hook and is empty when that hook
// is unset.
gateway::ServerListsAccess server_lists_access(const CommandServices& services,
                                               std::string base_url) {
    return gateway::ServerListsAccess{.state = services.state,
                                      .gateway = services.gateway.get(),
                                      .store = services.store ? services.store() : std::nullopt,
                                      .base_url = std::move(base_url)};
}

// `services` is held by reference across the await, so the caller must keep it alive until this
// finishes; select_server does so with its shared pointer. The id is taken by value and lives in
// this frame, where the callback below refers to it.
asio::awaitable<void> load_server_lists(const CommandServices& services, std::string server_id) {
    auto base_url = shell::require_base_url(*services.state);
    // Without a base URL there is nothing to ask, so it ends quietly and the lists already shown
    // stay.
    if (!base_url) co_return;
    const auto access = server_lists_access(services, std::move(*base_url));
    const gateway::ServerListsRequest request{
        .server_id = server_id,
        // The user may have moved on while the lists were loading.
        .before_write = [&](AppState& s, const gateway::FetchedServerLists&) {
            // If the user picks server A and then B before A's lists arrive, the selected id is B
            // when A's callback runs, and it returns false.
            return s.selected_server_id == server_id;
        }};
    auto lists = co_await gateway::load_server_lists(access, request);
    // The members carry their own result inside the lists, so they can fail while the load as a
    // whole succeeds. That case is only logged here.
    if (lists && !lists->members) {
        base::log_linef("[core] uye listesi alinamadi: {}",
                        server::rest_error_detail(lists->members.error()));
    }
}

// Ids compare as text, not as numbers: of the text channels "9" and "10" in one server, "10" is
// returned. With no match the result is an empty string, which select_server stores as no active
// channel.
std::string first_text_channel(const AppState& state, std::string_view server_id) {
    // channel_map is ordered by id in byte order, so the first match is the smallest id.
    for (const auto& [id, channel] : state.channel_map) {
        if (channel.kind == "text" && channel.server_id == server_id) return id;
    }
    return {};
}

// Takes CommunityServices rather than plain CommandServices, because these handlers also use its
// hooks for pending deliveries, the history loader and joining voice rooms.
void register_navigation_commands(shell::Dispatcher& dispatcher, CommunityServices services) {
    auto shared = std::make_shared<const CommunityServices>(std::move(services));
    dispatcher.on_task("select_server", [shared](CommandCall call) {
        return select_server(std::move(call), shared);
    });
    dispatcher.on_task("select_channel", [shared](CommandCall call) {
        return select_channel(std::move(call), shared);
    });
    dispatcher.on_task("select_home",
                       [shared](CommandCall call) { return select_home(std::move(call), shared); });
}

}  // namespace pelmaris::commands
