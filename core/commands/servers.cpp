/*
 * Creates servers, joins them by invite and makes invites, keeping AppState in step with the
 * server's replies. Create and join share an order: guards, request, reading the server id from
 * the reply, subscribing the gateway, and then writing the state. Create fills the new server's
 * lists from what it already knows, whereas join has them fetched and uses a callback to place the
 * server before the lists are written. Making an invite changes no state and returns the code as
 * text. The list guard is told of each server added, under the AppState write lock.
 */
#include "core/commands/servers.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/navigation.h"
#include "core/gateway/list_guard.h"
#include "core/gateway/server_lists_load.h"
#include "core/gateway/subscriptions.h"
#include "core/server/fetches.h"
#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/command_completion.h"
#include "core/shell/dispatcher.h"
#include "core/shell/server_lists.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommunityServices>;

// Names the action in transport and status errors, so both kinds of failure speak of the same
// thing.
constexpr std::string_view kCreateLabel = "sunucu kurma";

// POST {base}/api/v1/servers {"name"}. Sent as every API request; the reply is read here, where
// even an empty body is no answer.
asio::awaitable<base::Result<json::value, RestError>> request_new_server(std::string base_url,
                                                                         std::string name,
                                                                         std::string token) {
    server::HttpRequestSpec request;
    request.method = server::Method::Post;
    request.url = fmt::format("{}/api/v1/servers", base_url);
    request.bearer_token = std::move(token);
    server::set_json_body(request, json::object{{"name", name}});
    auto reply = co_await server::send_request(std::move(request));
    if (!reply) co_return base::err(server::map_transport_error(reply.error(), kCreateLabel));
    // A reply can arrive with a body that could not be read. That case is settled first, since
    // both the status error and the parser below need the text.
    if (!reply->body) {
        co_return base::err(
            server::local_error(fmt::format("sunucu yaniti okunamadi: {}", reply->body.error())));
    }
    const std::string text = base::to_valid_utf8(*reply->body);
    // Statuses outside 200-299 are mapped together with the body text. Parsing comes later, so an
    // error reply need not be valid JSON.
    if (reply->status < 200 || reply->status > 299) {
        co_return base::err(server::map_status_error(text, kCreateLabel, reply->status));
    }
    auto parsed = base::parse_json(text);
    if (!parsed) {
        co_return base::err(
            server::local_error(fmt::format("sunucu yaniti cozulemedi: {}", parsed.error())));
    }
    co_return std::move(*parsed);
}

// A server just created or joined is shown at once, from whichever view the user was in: the
// composer goes to its first text channel, which must not sit behind the home view.
void show_server(AppState& s, const std::string& server_id) {
    // The server shown so far keeps its lists for going back to it.
    shell::show_server_lists(s, server_id);
    s.home_active = false;
    s.friends_open = false;
}

// Subscribes the live connection to the server's events; while none is live, the session start
// that stores the next one does (subscriptions.h).
asio::awaitable<shell::CommandResult> subscribe_server(const CommunityServices& services,
                                                       const std::string& server_id) {
    co_return co_await gateway::subscribe_joined_server(*services.gateway, *services.state,
                                                        server_id);
}

asio::awaitable<shell::CommandResult> create_server_work(const CommandCall& call,
                                                         const CommunityServices& services) {
    // An early check only: the token read here is dropped, and with_token_refresh hands the
    // request the one to use.
    if (auto token = shell::require_token(*services.state); !token) {
        co_return base::err(std::move(token).error());
    }
    auto base_url = shell::require_session_base_url(*services.state, call.args.text("baseUrl"));
    if (!base_url) co_return base::err(std::move(base_url).error());
    // Trimmed before the test, so a name of spaces counts as empty and is refused without a
    // request.
    const std::string name = base::trim_white_space(call.args.text("name"));
    if (name.empty()) co_return base::err(server::local_error("sunucu adi bos olamaz"));

    // The lambda takes the token as a parameter and copies the base URL and name into the request,
    // so it can be called again with another token.
    auto created = co_await with_token_refresh(services, *base_url, [&](std::string token) {
        return request_new_server(*base_url, name, std::move(token));
    });
    if (!created) co_return base::err(std::move(created).error());
    // A view into the parsed reply, valid while created lives. The tests above it let a reply of
    // another shape end in the error below and not in a failed access.
    std::optional<std::string_view> id_text;
    if (const auto* object = created->if_object()) {
        if (const auto* server = object->if_contains("server")) {
            id_text = server::id_member(*server, "id");
        }
    }
    if (!id_text) co_return base::err(server::local_error("sunucu kimligi yanitta yok"));
    // An owned copy, used from here on by the subscription and the state write.
    const std::string server_id(*id_text);
    std::vector<server::NamedEntry> channels;
    // The channel list is optional: without one the server is still added, just with no channels
    // and none active.
    if (const auto* object = created->if_object()) {
        if (const auto* list = object->if_contains("channels"); list && list->is_array()) {
            channels = server::read_named_entry_list(list->get_array());
        }
    }

    // Comes before the state write, so a failed subscription returns its error with the local list
    // and view unchanged.
    if (auto subscribed = co_await subscribe_server(services, server_id); !subscribed) {
        co_return subscribed;
    }

    // List entry, view, members and channels change in one write, so no reader sees the new server
    // selected beside the lists of the previous one.
    auto written = services.state->write([&](AppState& s) {
        // The entry takes the trimmed name that was sent, not one read from the reply, and starts
        // without an icon.
        s.my_servers.edit().push_back(shell::ServerEntry{server_id, name, std::nullopt});
        services.gateway->list_guard->record_server_added(server_id);
        show_server(s, server_id);
        // The clearing must follow show_server, which puts the previous server's lists aside. Done
        // earlier, it would empty the lists that are to be kept for going back.
        s.server_roles.edit().clear();
        s.server_categories.clear();
        server::ServerMember me;
        me.id = s.my_user_id;
        me.username = s.my_username;
        me.role = "owner";
        // The avatar is taken from the hashes already known; with none on record the member simply
        // has no hash.
        if (const auto hash = s.avatar_hashes.find(s.my_user_id); hash != s.avatar_hashes.end()) {
            me.avatar_hash = hash->second;
        }
        shell::set_members(s, {std::move(me)});
        // A new server's lists are whole: me as its owner, no roles, no categories.
        s.shown_lists_loaded = true;
        // Cleared before the loop because the loop sets it only while empty. It also drops the
        // previous server's channel when the reply has no "genel".
        s.active_channel_id.clear();
        for (std::size_t i = 0; i < channels.size(); ++i) {
            // The reply names no kinds: the new server's "genel" is its text channel.
            const bool text = channels[i].name == "genel";
            // The first "genel" wins; later ones are text channels too but do not take over. For a
            // reply listing "genel" and "oyun", the first becomes text at position 0 and active,
            // the second voice at position 1.
            if (text && s.active_channel_id.empty()) s.active_channel_id = channels[i].id;
            // Replaces a record already held under this id, so the channel is not doubled. The
            // position is the channel's index in the reply.
            s.channel_map.edit().insert_or_assign(
                channels[i].id, shell::ChannelRecord{.name = channels[i].name,
                                                     .kind = text ? "text" : "voice",
                                                     .server_id = server_id,
                                                     .position = static_cast<std::int64_t>(i)});
        }
    });
    // A failed write means the state lock is poisoned. The server exists by then, but the command
    // answers with an error because nothing could be shown.
    if (!written) co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    co_return shell::CommandResult();
}

asio::awaitable<void> create_server(CommandCall call, Services services) {
    auto result = co_await create_server_work(call, *services);
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply::create_server));
}

// What a join reply says of the server besides its id.
struct JoinedServer {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> icon_hash;
};

// The id decides alone: without it there is no result, while a missing name or icon just stays
// unset.
std::optional<JoinedServer> read_join_reply(const json::value& reply) {
    auto id = joined_server_id(reply);
    if (!id) return std::nullopt;
    JoinedServer joined{std::move(*id), std::nullopt, std::nullopt};
    // The details are read from a nested "server" object when there is one, otherwise from the
    // reply itself, so both shapes work.
    const json::value* source = &reply;
    if (const auto* object = reply.if_object()) {
        if (const auto* server = object->if_contains("server"); server && server->is_object()) {
            source = server;
        }
    }
    // An empty name is treated as no name, which lets the caller keep the known one or fall back
    // to its default.
    if (auto name = server::read_text_member(*source, "name", server::TextKind::ServerName);
        name && !name->empty()) {
        joined.name = std::move(*name);
    }
    joined.icon_hash = server::read_image_hash_strict(*source, "icon_hash");
    return joined;
}

asio::awaitable<shell::CommandResult> join_invite_work(const CommandCall& call,
                                                       const CommunityServices& services) {
    // The code is tested before the token and base URL, so an empty one gets the same answer
    // whether or not anyone is logged in.
    const std::string code = base::trim_white_space(call.args.text("code"));
    if (code.empty()) co_return base::err(server::local_error("davet kodu bos olamaz"));
    if (auto token = shell::require_token(*services.state); !token) {
        co_return base::err(std::move(token).error());
    }
    auto base_url = shell::require_session_base_url(*services.state, call.args.text("baseUrl"));
    if (!base_url) co_return base::err(std::move(base_url).error());
    // The code is typed by the user and becomes part of the path, so it has to pass as a single
    // segment before the URL is built.
    auto segment = server::path_segment(code);
    if (!segment) co_return base::err(std::move(segment).error());

    const std::string url = fmt::format("{}/api/v1/invites/{}", *base_url, *segment);
    auto answered = co_await with_token_refresh(services, *base_url, [&](std::string token) {
        return server::send_api_request(server::Method::Post, url, std::move(token), std::nullopt,
                                        "davet");
    });
    if (!answered) co_return base::err(std::move(answered).error());
    auto joined = read_join_reply(*answered);
    if (!joined) {
        co_return base::err(server::local_error(
            fmt::format("davet yanitinda sunucu kimligi yok: {}", json::serialize(*answered))));
    }

    // Subscribing comes before the lists are fetched and before any local change; a failure here
    // leaves the server list as it was.
    if (auto subscribed = co_await subscribe_server(services, joined->id); !subscribed) {
        co_return subscribed;
    }
    // The server has taken us in: its lists are read and written as every server's are.
    std::optional<RestError> channels_failed;
    auto put_in_place = [&](AppState& s, const gateway::FetchedServerLists& lists) {
        // The dereference rests on .channels = true in the request below. Returning false here
        // comes before any change, so a failed channel fetch leaves the state untouched by this
        // callback.
        if (!lists.channels->ok()) {
            channels_failed = lists.channels->error();
            return false;
        }
        // The server may be listed already, as when joining again, so it is looked up by id and
        // updated in place; adding it blindly would show it twice.
        auto& servers = s.my_servers.edit();
        auto entry = std::find_if(servers.begin(), servers.end(),
                                  [&](const shell::ServerEntry& e) { return e.id == joined->id; });
        // A known name survives a reply without one, but the icon is overwritten even with none. A
        // server listed as "Oyun" stays "Oyun" if the reply has no name, while a newly listed one
        // becomes "Sunucu".
        if (entry != servers.end()) {
            if (joined->name) entry->name = *joined->name;
            entry->icon_hash = joined->icon_hash;
        } else {
            servers.push_back(
                shell::ServerEntry{joined->id, joined->name.value_or("Sunucu"), joined->icon_hash});
        }
        show_server(s, joined->id);
        // Nothing of another server's lists, nor of what was known of this one, stays shown.
        shell::set_members(s, {});
        s.server_roles.edit().clear();
        s.server_categories.clear();
        // False here and true in create_server_work: these empty lists are placeholders, not the
        // joined server's real members, roles and categories.
        s.shown_lists_loaded = false;
        s.active_channel_id.clear();
        // Takes the first text channel in the order of the fetched list: for voice, text A, text B
        // it picks A. With no text channel the id stays empty.
        for (const auto& channel : lists.channels->value()) {
            if (channel.type != "text") continue;
            s.active_channel_id = channel.id;
            break;
        }
        return true;
    };
    // With the token as it is, never renewed: a join may run while a session start holds the
    // lock a renewal waits for.
    auto access = server_lists_access(services, *base_url);
    // Dropping the store is what rules out the renewal, as a token cannot be renewed without one.
    access.store.reset();
    // The callback refers to joined and channels_failed, so both must outlive the awaited load;
    // they do, as locals of this coroutine.
    const gateway::ServerListsRequest request{
        .server_id = joined->id, .channels = true, .before_write = put_in_place};
    auto loaded = co_await gateway::load_server_lists(access, request);
    // Looked at before loaded, so that the fetch's own error is answered and not the general lock
    // message below.
    if (channels_failed) co_return base::err(std::move(*channels_failed));
    if (!loaded) co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    // The server is back in my list after any removal of it that came before.
    (void)services.state->write(
        [&](AppState&) { services.gateway->list_guard->record_server_added(joined->id); });
    // The joined server's channel has history already: load it now, not at the next check.
    if (services.wake_history_loader) services.wake_history_loader();
    co_return shell::CommandResult();
}

asio::awaitable<void> join_invite(CommandCall call, Services services) {
    auto result = co_await join_invite_work(call, *services);
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply::join_invite));
}

// Returns the code or the error and leaves the answering to make_invite. The server is the one
// selected at this moment, copied out under the read lock, so a later switch does not change which
// one the invite is for.
asio::awaitable<base::Result<std::string, RestError>> make_invite_work(
    const CommandCall& call, const CommunityServices& services) {
    if (auto token = shell::require_token(*services.state); !token) {
        co_return base::err(std::move(token).error());
    }
    auto base_url = shell::require_session_base_url(*services.state, call.args.text("baseUrl"));
    if (!base_url) co_return base::err(std::move(base_url).error());
    auto server_id = services.state->read([](const AppState& s) { return s.selected_server_id; });
    if (!server_id)
        co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    // An empty id stands for no selection and is told apart from the poisoned lock above, since
    // the user can put it right by choosing a server.
    if (server_id->empty()) co_return base::err(server::local_error("once bir sunucu sec"));
    auto segment = server::path_segment(*server_id);
    if (!segment) co_return base::err(std::move(segment).error());

    const std::string url = fmt::format("{}/api/v1/servers/{}/invites", *base_url, *segment);
    auto answered = co_await with_token_refresh(services, *base_url, [&](std::string token) {
        return server::send_api_request(server::Method::Post, url, std::move(token),
                                        json::value(json::object{}), "davet uretme");
    });
    if (!answered) co_return base::err(std::move(answered).error());
    // A successful status is not enough: without a code in the reply there is nothing to hand out,
    // so the command fails.
    const auto code = server::id_member(*answered, "code");
    if (!code) co_return base::err(server::local_error("davet yanitinda kod yok"));
    co_return std::string(*code);
}

// Answers differently from the other two commands: a failure rejects the call with a message, and
// a success resolves with the bare code as a JSON string, not with an envelope.
asio::awaitable<void> make_invite(CommandCall call, Services services) {
    auto code = co_await make_invite_work(call, *services);
    if (!code) {
        call.resolver->reject(server::rest_error_message(code.error()));
        co_return;
    }
    call.resolver->resolve_json(json::string(*code));
}

}  // namespace

// Tries the nested "server" object first, then "server_id", then "id". {"server_id": "5", "id":
// "9"} gives "5", so a plain "id" counts only when nothing more specific is there. A "server"
// without a usable id falls through to the outer keys.
std::optional<std::string> joined_server_id(const json::value& reply) {
    if (const auto* object = reply.if_object()) {
        if (const auto* server = object->if_contains("server")) {
            if (const auto id = server::id_member(*server, "id")) return std::string(*id);
        }
    }
    for (const std::string_view key : {"server_id", "id"}) {
        if (const auto id = server::id_member(reply, key)) return std::string(*id);
    }
    return std::nullopt;
}

// The handlers hold the services by shared pointer and pass it to each task, so a running command
// keeps them alive by itself.
void register_server_commands(shell::Dispatcher& dispatcher, CommunityServices services) {
    auto shared = std::make_shared<const CommunityServices>(std::move(services));
    dispatcher.on_task("create_server", [shared](CommandCall call) {
        return create_server(std::move(call), shared);
    });
    dispatcher.on_task("join_invite",
                       [shared](CommandCall call) { return join_invite(std::move(call), shared); });
    dispatcher.on_task("make_invite",
                       [shared](CommandCall call) { return make_invite(std::move(call), shared); });
}

}  // namespace pelmaris::commands
