/*
 * Runs the friend, direct-message and block commands against the REST API and carries their effect
 * into AppState. Apart from friend_add, the commands hand the shared runner a lambda that builds
 * the request from the context's base URL, and a second one that changes AppState where the reply
 * itself is not needed for that. friend_add checks login, username and base itself, in that order,
 * before it sends. dm_open writes the state on its own once it has the channel id from the reply.
 * Answers are envelopes, except for the block list, which goes out as JSON text.
 */
#include "core/commands/social.h"

#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <memory>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/server/records_rules.h"
#include "core/server/records_users.h"
#include "core/server/rest_path.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;

// The friend-request flow: the login is checked before the username, and the request goes to the
// base the interface names, which while logged in must be the session's own.
asio::awaitable<shell::CommandResult> add_friend(const CommandServices& services,
                                                 const std::string& base_url,
                                                 const std::string& username) {
    // This token is thrown away; the call only decides which error wins. Logged out and with a
    // blank username, the user gets the login error and not kEmptyUsername.
    if (auto logged_in = shell::require_token(*services.state); !logged_in) {
        co_return base::err(std::move(logged_in).error());
    }
    auto request = friend_request_request(base_url, username);
    if (!request) co_return base::err(std::move(request).error());
    // Asked for once more, this time to keep the token for the context. The state may have changed
    // since the first check, so a failure is handled again.
    auto token = shell::require_token(*services.state);
    if (!token) co_return base::err(std::move(token).error());
    // The request above already carries base_url in its URL, but nothing has been sent yet. A base
    // that is not the session's is refused here, before the token goes out with the request.
    auto target = shell::require_session_base_url(*services.state, base_url);
    if (!target) co_return base::err(std::move(target).error());
    const CommandContext context{std::move(*target), "", std::move(*token)};
    auto sent = co_await send_command_request(services, context, std::move(*request));
    if (!sent) co_return base::err(std::move(sent).error());
    co_return shell::CommandResult{};
}

// Leaves the relationships in AppState as they are, unlike friend_accept and friend_remove.
// base_url and username are kept as locals because add_friend holds them by reference while it is
// suspended.
asio::awaitable<void> friend_add(CommandCall call, Services services) {
    const std::string base_url = call.args.text("baseUrl");
    const std::string username = call.args.text("username");
    auto result = co_await add_friend(*services, base_url, username);
    call.resolver->resolve_bytes(
        envelope_answer(*services, result, shell::command_reply::friend_add));
}

// friend_accept and friend_remove: one request on the friend's path, then the local entry.
asio::awaitable<void> friend_change(CommandCall call, Services services, bool accept) {
    // Both lambdas below hold this local by reference. That works because they are used only while
    // the co_await at the end keeps this frame alive.
    const std::string user_id = call.args.text("userId");
    const shell::CommandReply& reply =
        accept ? shell::command_reply::friend_accept : shell::command_reply::friend_remove;
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        // An id that cannot be a path segment ends the command before a request exists. The
        // segment is for the URL only; the local lookup below uses user_id as it came.
        auto segment = server::path_segment(user_id);
        if (!segment) return base::err(std::move(segment).error());
        const std::string path =
            fmt::format("{}/api/v1/users/@me/friends/{}", context.base_url, *segment);
        // For the segment 42, accepting sends POST to .../friends/42/accept and removing sends
        // DELETE to .../friends/42. Neither has a body.
        if (accept) {
            return ApiRequest{server::Method::Post, path + "/accept", std::nullopt,
                              std::string(reply.label)};
        }
        return ApiRequest{server::Method::Delete, path, std::nullopt, std::string(reply.label)};
    };
    const ApplyReply apply = [&](shell::AppState& s, const json::value&) {
        auto& relationships = s.relationships.edit();
        const auto found = relationships.find(user_id);
        // An id without a local entry is left out and not added: the reply is not read here, so
        // there would be no username to fill in.
        if (found == relationships.end()) return;
        if (accept) {
            // Only the kind changes; the username that dm_title reads stays in the entry.
            found->second.kind = server::RelationshipKind::Friend;
        } else {
            relationships.erase(found);
        }
    };
    call.resolver->resolve_bytes(
        co_await run_envelope_command(*services, reply, NeedsServer::no, build, apply));
}

// Gets the conversation's channel from the server, then shows it. The request is sent even when
// channel_map already has a conversation with this user, because the channel id is taken from the
// reply.
asio::awaitable<shell::CommandResult> open_dm(const CommandServices& services,
                                              const std::string& user_id) {
    const std::string_view label = shell::command_reply::dm_open.label;
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        return ApiRequest{server::Method::Post,
                          fmt::format("{}/api/v1/users/@me/channels", context.base_url),
                          json::value(json::object{{"user_id", user_id}}), std::string(label)};
    };
    // Left empty because the state change needs a checked channel id, which is known only after
    // the reply has been read. The write below does that work.
    const ApplyReply no_change;
    auto reply = co_await run_command(services, NeedsServer::no, build, no_change);
    if (!reply) co_return base::err(std::move(reply).error());
    auto channel_id = dm_channel_id(*reply);
    if (!channel_id) co_return base::err(std::move(channel_id).error());
    // Title, entry and view switch in one hold of the lock: the next snapshot sees all of them.
    auto opened = services.state->write([&](shell::AppState& s) {
        // A conversation already in the map keeps its entry, so opening it again does not
        // overwrite its name; just the view is switched. dm_title is given s directly, as this
        // code already runs inside the write.
        if (!s.channel_map.contains(*channel_id)) {
            shell::ChannelRecord entry;
            entry.name = dm_title(s, user_id);
            entry.kind = "dm";
            entry.dm_peer_id = user_id;
            s.channel_map.edit().emplace(*channel_id, std::move(entry));
        }
        s.home_active = true;
        s.friends_open = false;
        s.active_channel_id = *channel_id;
    });
    // The server has already answered with a channel by now, but nothing was shown, so the command
    // still reports an error.
    if (!opened) co_return base::err(server::local_error(shell::kStateLockPoisoned));
    co_return shell::CommandResult{};
}

asio::awaitable<void> dm_open(CommandCall call, Services services) {
    const std::string user_id = call.args.text("userId");
    auto result = co_await open_dm(*services, user_id);
    call.resolver->resolve_bytes(envelope_answer(*services, result, shell::command_reply::dm_open));
}

// One command for both directions: engel true sends PUT and adds the id to blocked_ids, engel
// false sends DELETE and takes it out. The request has no body, so the method alone tells the
// server which is meant.
asio::awaitable<void> engelle(CommandCall call, Services services) {
    const std::string user_id = call.args.text("kullaniciId");
    const bool engel = call.args.boolean("engel");
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        auto segment = server::path_segment(user_id);
        if (!segment) return base::err(std::move(segment).error());
        return ApiRequest{engel ? server::Method::Put : server::Method::Delete,
                          fmt::format("{}/api/v1/users/@me/blocks/{}", context.base_url, *segment),
                          std::nullopt, std::string(shell::command_reply::engelle.label)};
    };
    const ApplyReply apply = [&](shell::AppState& s, const json::value&) {
        if (engel) {
            s.blocked_ids.edit().insert(user_id);
            // A blocked friend or requester leaves the friend list at once.
            s.relationships.edit().erase(user_id);
        } else {
            // Unblocking does not bring back the relationship: its entry was erased when the block
            // was set, and nothing here kept a copy.
            s.blocked_ids.edit().erase(user_id);
        }
    };
    call.resolver->resolve_bytes(co_await run_envelope_command(
        *services, shell::command_reply::engelle, NeedsServer::no, build, apply));
}

// Passes the server's list on to the interface without touching blocked_ids, so calling it does
// not bring AppState in line with the server.
asio::awaitable<void> engellenenler(CommandCall call, Services services) {
    const BuildRequest build =
        [](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        return ApiRequest{server::Method::Get,
                          fmt::format("{}/api/v1/users/@me/blocks", context.base_url), std::nullopt,
                          "engel listesi"};
    };
    const ApplyReply no_change;
    auto reply = co_await run_command(*services, NeedsServer::no, build, no_change);
    // The starting value only gives the Result something to hold. Both branches below assign it,
    // so this empty text is not what gets sent.
    base::Result<std::string, RestError> text = std::string();
    if (reply) {
        text = blocked_users_text(*reply);
    } else {
        text = base::err(std::move(reply).error());
    }
    answer_json_text(*call.resolver, text);
}

}  // namespace

// Builds the request without sending it. The trimmed name is what goes out: "  abc " is sent as
// "abc", and a name of blanks alone fails with kEmptyUsername.
base::Result<ApiRequest, RestError> friend_request_request(std::string_view base_url,
                                                           std::string_view username) {
    std::string trimmed = base::trim_white_space(username);
    if (trimmed.empty()) return base::err(server::local_error(kEmptyUsername));
    return ApiRequest{server::Method::Post, fmt::format("{}/api/v1/users/@me/friends", base_url),
                      json::value(json::object{{"username", std::move(trimmed)}}),
                      std::string(shell::command_reply::friend_add.label)};
}

// The id is returned as a string of its own, so the caller need not keep the reply.
base::Result<std::string, RestError> dm_channel_id(const json::value& reply) {
    const auto id = server::id_member(reply, "id");
    // An empty id would make the conversation "no channel": refused like a missing one.
    if (!id || id->empty()) return base::err(server::local_error(kDmReplyWithoutId));
    return std::string(*id);
}

// A peer without a relationship entry gets the title "DM". No lock is taken here, so the caller
// must already have access to the state, as open_dm has inside its write. open_dm stores the
// result in a new entry, so a later change of username does not alter that title here.
std::string dm_title(const shell::AppState& state, std::string_view peer_id) {
    const auto found = state.relationships.find(peer_id);
    return found == state.relationships.end() ? std::string("DM") : found->second.username;
}

// Gives one object for each user that read_user_list returns, in the same order, and [] when there
// are none. The id goes out under "userId", while engelle reads its argument from "kullaniciId",
// so the interface has to map one to the other.
std::string blocked_users_text(const json::value& reply) {
    json::array list;
    for (const auto& user : server::read_user_list(reply)) {
        list.push_back(json::object{{"userId", user.id},
                                    {"username", user.username},
                                    {"avatar", user.avatar},
                                    {"initial", user.initial}});
    }
    return json::serialize(list);
}

// Each handler holds the shared services and passes a copy into the coroutine it starts, so a
// command that is still waiting keeps them alive. These coroutines are returned as they are,
// without the strand that the session commands add.
void register_social_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("friend_add",
                       [shared](CommandCall call) { return friend_add(std::move(call), shared); });
    dispatcher.on_task("friend_accept", [shared](CommandCall call) {
        return friend_change(std::move(call), shared, true);
    });
    dispatcher.on_task("friend_remove", [shared](CommandCall call) {
        return friend_change(std::move(call), shared, false);
    });
    dispatcher.on_task("dm_open",
                       [shared](CommandCall call) { return dm_open(std::move(call), shared); });
    dispatcher.on_task("engelle",
                       [shared](CommandCall call) { return engelle(std::move(call), shared); });
    dispatcher.on_task("engellenenler", [shared](CommandCall call) {
        return engellenenler(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
