// The session start: the connect flow, its result written into AppState, the connection
// stored, then the rest of the account loaded from the REST interface.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/awaitable_optional.h"
#include "core/base/log.h"
#include "core/base/timeout.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/list_guard.h"
#include "core/gateway/removal.h"
#include "core/gateway/resume_replay.h"
#include "core/gateway/sent_messages.h"
#include "core/gateway/server_lists_load.h"
#include "core/gateway/session.h"
#include "core/gateway/subscriptions.h"
#include "core/server/fetches.h"
#include "core/server/records_messages.h"
#include "core/server/records_moderation.h"
#include "core/server/records_rules.h"
#include "core/server/records_users.h"
#include "core/server/rest_client.h"
#include "core/server/rest_path.h"
#include "core/shell/appliers.h"
#include "core/shell/guards.h"
#include "core/shell/server_lists.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = boost::json;
using server::RestError;

namespace {

using JsonReply = base::Result<json::value, RestError>;

// What the session had before this start that the connect flow needs.
struct Previous {
    std::optional<ResumeParams> resume;
    std::vector<KnownServer> known_servers;
};

Previous read_previous(const shell::SharedAppState& state) {
    Previous previous;
    auto resume = state.read([](const shell::AppState& s) -> std::optional<ResumeParams> {
        if (s.resume_stream_id.empty()) return std::nullopt;
        return ResumeParams{.stream_id = s.resume_stream_id, .last_seq = s.last_seq};
    });
    if (resume) previous.resume = std::move(*resume);
    auto known = state.read([](const shell::AppState& s) {
        std::vector<KnownServer> servers;
        servers.reserve(s.my_servers.size());
        for (const auto& entry : s.my_servers) servers.push_back({entry.id, entry.name});
        return servers;
    });
    if (known) previous.known_servers = std::move(*known);
    return previous;
}

bool lists_server(const std::vector<KnownServer>& servers, std::string_view id) {
    return std::any_of(servers.begin(), servers.end(),
                       [&](const KnownServer& server) { return server.id == id; });
}

// The entries of my_servers that neither the servers known at the start nor the connect result
// hold: a command added them while the flow ran.
std::vector<shell::ServerEntry> servers_added_since(const shell::AppState& s,
                                                    const std::vector<KnownServer>& known,
                                                    const std::vector<KnownServer>& result) {
    std::vector<shell::ServerEntry> added;
    for (const auto& entry : s.my_servers) {
        if (!lists_server(known, entry.id) && !lists_server(result, entry.id))
            added.push_back(entry);
    }
    return added;
}

bool joined_since(const std::vector<KnownServer>& result, const std::string& server_id) {
    return !server_id.empty() && !lists_server(result, server_id);
}

bool is_channel_of(const shell::AppState& s, const std::string& channel_id,
                   const std::string& server_id) {
    const auto found = s.channel_map.find(channel_id);
    return found != s.channel_map.end() && found->second.server_id == server_id;
}

// Where the person was before a start, to be kept by a reconnection of the same session.
struct PlaceBefore {
    bool same_session = false;
    std::string active_channel;
    bool dm_open = false;  // a direct-message conversation open in the home view
};

PlaceBefore place_before(const shell::AppState& s, const ConnectResult& result) {
    PlaceBefore place;
    place.same_session = s.authenticated && !s.my_user_id.empty() && s.my_user_id == result.user_id;
    place.active_channel = s.active_channel_id;
    const auto found = s.channel_map.find(s.active_channel_id);
    place.dm_open = s.home_active && !s.friends_open && found != s.channel_map.end() &&
                    found->second.kind == "dm";
    return place;
}

// A reconnection leaves the person in the channel or conversation they had open, while it is
// still there; only a new session starts at the first channel.
void keep_place(shell::AppState& s, const PlaceBefore& before) {
    if (!before.same_session || before.active_channel.empty()) return;
    const auto found = s.channel_map.find(before.active_channel);
    if (found == s.channel_map.end()) return;
    const shell::ChannelRecord& channel = found->second;
    if (s.home_active) {
        if (!before.dm_open || channel.kind != "dm") return;
        s.friends_open = false;
        s.active_channel_id = before.active_channel;
    } else if (channel.kind == "text" && channel.server_id == s.selected_server_id) {
        s.active_channel_id = before.active_channel;
    }
}

// The lists of other servers kept from before this session start hold every event of a resumed
// stream; a new stream may have missed some, so they go. The connect result's member list is the
// first server's: shown only when that is the selected server, its avatars applied in any case.
// The selected server's lists load again right after (load_selected_server).
void apply_session_member_lists(shell::AppState& s, ConnectResult& result) {
    if (result.resumed) {
        shell::drop_lists_of_former_servers(s);
    } else {
        s.kept_server_lists.clear();
    }
    s.shown_lists_loaded = false;
    // my_servers is in the result's order, so its first entry is the server of that list.
    const bool members_of_selected =
        !s.my_servers.empty() && s.my_servers.front().id == s.selected_server_id;
    if (members_of_selected) {
        shell::set_members(s, std::move(result.members));
    } else {
        shell::apply_member_avatars(s, result.members);
    }
}

// A new stream's lists are the server's whole word on what is mine: what they no longer hold
// went while no stream was live, and no event will say so. It goes as a removal takes it (its
// messages, unread marks and voice room with it, the selection moved on).
void drop_what_a_new_stream_no_longer_lists(shell::AppState& s, const ConnectResult& result,
                                            const std::vector<std::string>& servers_before) {
    for (const auto& id : servers_before) {
        if (!shell::is_my_server(s, id)) (void)remove_server(s, id);
    }
    std::vector<std::string> gone;
    for (const auto& [id, channel] : s.channel_map) {
        if (!channel.server_id || !lists_server(result.servers, *channel.server_id)) continue;
        const bool listed =
            std::any_of(result.channels.begin(), result.channels.end(),
                        [&](const ConnectChannel& fetched) { return fetched.id == id; });
        if (!listed) gone.push_back(id);
    }
    for (const auto& id : gone) remove_channel(s, id);
}

// The connect result as the session's state. Never throws on its own; an exception from
// allocation poisons the lock like any failed writer.
void apply_connect_result(shell::AppState& s, ConnectResult& result, const std::string& base_url,
                          const std::vector<KnownServer>& known_servers) {
    const PlaceBefore before = place_before(s, result);
    s.gateway_connected = true;
    s.authenticated = true;
    s.has_saved_session = true;
    s.my_user_id = result.user_id;
    s.my_username = result.username;
    s.access_token = result.tokens.token;
    s.resume_stream_id = result.stream_id;
    s.base_url = base_url;
    // last_seq: a resumed stream continues from it; a ready stream had it reset by the handshake
    // before its reader could apply an event, so resetting it here would undo those events.

    for (auto& dm : result.dm_channels) {
        s.channel_map.edit()[dm.id] = shell::ChannelRecord{.name = std::move(dm.title),
                                                           .kind = "dm",
                                                           .server_id = std::nullopt,
                                                           .dm_peer_id = std::move(dm.peer_id),
                                                           .category_id = std::nullopt,
                                                           .position = 0};
    }

    auto& relationships = s.relationships.edit();
    relationships.clear();
    for (auto& relationship : result.relationships) {
        shell::set_friend_avatar(s, relationship);
        auto user_id = relationship.user_id;
        relationships.insert_or_assign(std::move(user_id), std::move(relationship));
    }

    // Servers a command joined or created while the flow ran are not in its list; they stay.
    auto added_since = servers_added_since(s, known_servers, result.servers);
    const std::string active_before = s.active_channel_id;

    std::vector<shell::ServerEntry> servers;
    servers.reserve(result.servers.size() + added_since.size());
    for (const auto& server : result.servers) {
        std::optional<std::string> icon;
        if (result.icon_hashes) {
            if (auto found = result.icon_hashes->find(server.id);
                found != result.icon_hashes->end())
                icon = found->second;
        } else {
            for (const auto& old : s.my_servers) {
                if (old.id == server.id) {
                    icon = old.icon_hash;
                    break;
                }
            }
        }
        // Copied: the result's list is read again below and by the caller.
        servers.push_back({server.id, server.name, std::move(icon)});
    }
    for (auto& entry : added_since) servers.push_back(std::move(entry));
    std::vector<std::string> servers_before;
    for (const auto& entry : s.my_servers) servers_before.push_back(entry.id);
    s.my_servers = std::move(servers);
    if (!result.resumed) drop_what_a_new_stream_no_longer_lists(s, result, servers_before);

    bool selection_kept = false;
    for (const auto& entry : s.my_servers) selection_kept |= entry.id == s.selected_server_id;
    if (!selection_kept) {
        // The lists shown were of a server that is no longer mine.
        s.server_members.edit().clear();
        s.server_roles.edit().clear();
        s.server_categories.clear();
        s.selected_server_id = s.my_servers.empty() ? "" : s.my_servers[0].id;
    }
    apply_session_member_lists(s, result);

    s.active_channel_id.clear();
    std::int64_t position = 0;
    for (auto& channel : result.channels) {
        if (s.active_channel_id.empty() && channel.type == "text" &&
            channel.server_id == s.selected_server_id) {
            s.active_channel_id = channel.id;
        }
        s.channel_map.edit()[channel.id] =
            shell::ChannelRecord{.name = std::move(channel.name),
                                 .kind = std::move(channel.type),
                                 .server_id = std::move(channel.server_id),
                                 .dm_peer_id = std::nullopt,
                                 .category_id = std::nullopt,
                                 .position = position++};
    }

    // A server joined meanwhile keeps the channel its join opened: the result has none of its.
    if (s.active_channel_id.empty() && joined_since(result.servers, s.selected_server_id) &&
        is_channel_of(s, active_before, s.selected_server_id)) {
        s.active_channel_id = active_before;
    }

    if (s.my_servers.empty()) {
        s.home_active = true;
        s.friends_open = true;
        s.active_channel_id.clear();
    } else if (s.home_active) {
        s.friends_open = true;
        s.active_channel_id.clear();
    }
    keep_place(s, before);
}

void push(const SessionHandles& handles) {
    (void)shell::push_state_mirror(*handles.sink, *handles.state);
}

// One fetch under the time limit, counted from now. A failure or the time running out is logged
// as "[core] {what} alinamadi: ..." and gives nothing.
template <class T>
asio::awaitable<std::optional<T>> fetch_within_limit(
    asio::awaitable<base::Result<T, RestError>> fetch, std::chrono::milliseconds limit,
    std::string_view what) {
    auto outcome = co_await base::with_timeout(std::move(fetch), limit);
    if (!outcome) {
        base::log_linef("[core] {} alinamadi: zaman asimi", what);
        co_return std::nullopt;
    }
    if (!outcome->ok()) {
        base::log_linef("[core] {} alinamadi: {}", what,
                        server::rest_error_debug(outcome->error()));
        co_return std::nullopt;
    }
    co_return std::move(outcome->value());
}

asio::awaitable<void> load_my_profile(const SessionHandles& handles, const std::string& base_url,
                                      const std::string& token) {
    auto profile = co_await fetch_within_limit(server::fetch_profile(base_url, "@me", token),
                                               handles.hooks.fetch_time_limit, "kendi profilim");
    if (!profile) co_return;
    if (handles.hooks.apply_my_profile) {
        (void)handles.state->write(
            [&](shell::AppState& s) { handles.hooks.apply_my_profile(s, *profile); });
    }
    push(handles);
}

asio::awaitable<void> load_notices(const SessionHandles& handles, const std::string& base_url,
                                   const std::string& token) {
    auto reply = co_await fetch_within_limit(
        server::send_api_request(server::Method::Get,
                                 fmt::format("{}/api/v1/users/@me/notices", base_url), token,
                                 std::nullopt, "bildirimler"),
        handles.hooks.fetch_time_limit, "bildirimler");
    if (!reply) co_return;
    std::vector<server::ServerNotice> notices;
    if (const auto* array = reply->if_array()) notices = server::read_unread_notices(*array);
    (void)handles.state->write([&](shell::AppState& s) { s.unread_notices = std::move(notices); });
    push(handles);
}

// A GET of the REST interface with the session's token, as a reply value or error.
asio::awaitable<JsonReply> get_json(std::string url, std::string token, std::string label) {
    co_return co_await server::send_api_request(server::Method::Get, std::move(url),
                                                std::move(token), std::nullopt, std::move(label));
}

// With the token this start obtained and no renewal: a renewal waits for the session lock, which
// this start holds.
ServerListsAccess list_access(const SessionHandles& handles, const std::string& base_url) {
    return ServerListsAccess{
        .state = handles.state, .gateway = handles.gateway.get(), .base_url = base_url};
}

asio::awaitable<void> load_selected_server(const SessionHandles& handles,
                                           const std::string& base_url) {
    auto selected =
        handles.state->read([](const shell::AppState& s) { return s.selected_server_id; })
            .value_or(std::string());
    if (selected.empty()) co_return;
    const ServerListsAccess access = list_access(handles, base_url);
    const ServerListsRequest request{
        .server_id = selected,
        // The user picked another server meanwhile: these lists are not for it.
        .before_write = [&](shell::AppState& s, const FetchedServerLists&) {
            return s.selected_server_id == selected;
        }};
    (void)co_await load_server_lists(access, request);
    push(handles);
}

// The servers joined while no connection was live, just subscribed: what changed in them before
// the subscription sent no event, so their lists are read again, and their open channel's history
// with them.
asio::awaitable<void> reload_servers_joined_offline(const SessionHandles& handles,
                                                    const std::string& base_url,
                                                    const std::vector<std::string>& servers) {
    const ServerListsAccess access = list_access(handles, base_url);
    for (const auto& server_id : servers) {
        const ServerListsRequest request{
            .server_id = server_id,
            .channels = true,
            .before_write = [&](shell::AppState& s, const FetchedServerLists& lists) {
                return shell::is_my_server(s, server_id) && lists.channels->ok();
            }};
        (void)co_await load_server_lists(access, request);
    }
    if (servers.empty()) co_return;
    (void)handles.state->write([&](shell::AppState& s) {
        for (const auto& [id, channel] : s.channel_map) {
            const bool joined = channel.server_id && std::find(servers.begin(), servers.end(),
                                                               *channel.server_id) != servers.end();
            if (!joined) continue;
            if (const auto loaded = s.history_loaded.find(id); loaded != s.history_loaded.end()) {
                s.history_loaded.erase(loaded);
            }
        }
    });
    push(handles);
}

// One read of my lists; false when the load missed events.
asio::awaitable<bool> load_my_lists_once(const SessionHandles& handles, const std::string& base_url,
                                         const std::string& token) {
    using namespace asio::experimental::awaitable_operators;
    const ListLoad load(*handles.state, *handles.gateway->list_guard);
    bool whole = true;
    auto read_states = base::detail::as_optional(
        get_json(fmt::format("{}/api/v1/users/@me/read-states", base_url), token, "okunma durumu"));
    auto mutes = base::detail::as_optional(
        get_json(fmt::format("{}/api/v1/users/@me/mutes", base_url), token, "sessiz liste"));
    auto blocks = base::detail::as_optional(
        get_json(fmt::format("{}/api/v1/users/@me/blocks", base_url), token, "engel listesi"));
    // Named references for the lambda below (clang 14 does not let a lambda capture a binding).
    auto replies = co_await (std::move(read_states) && std::move(mutes) && std::move(blocks));
    auto& read_reply = std::get<0>(replies);
    auto& mute_reply = std::get<1>(replies);
    auto& block_reply = std::get<2>(replies);

    auto written = handles.state->write([&](shell::AppState& s) {
        if (read_reply && read_reply->ok()) {
            shell::StringMap<shell::ReadPosition> positions;
            for (auto& entry : server::read_read_state_list(read_reply->value())) {
                positions.insert_or_assign(
                    std::move(entry.channel_id),
                    shell::ReadPosition{entry.last_read_id, entry.last_message_id,
                                        entry.unread_count});
            }
            s.read_states = std::move(positions);
        }
        if (mute_reply && mute_reply->ok()) {
            shell::StringSet muted;
            for (auto& id : server::read_unsigned_id_list(mute_reply->value()))
                muted.insert(std::move(id));
            s.muted_ids = std::move(muted);
        }
        if (block_reply && block_reply->ok()) {
            shell::StringSet blocked;
            for (auto& user : server::read_user_list(block_reply->value()))
                blocked.insert(std::move(user.id));
            s.blocked_ids = std::move(blocked);
        }
        // The lists were read before the events that came meanwhile.
        whole = load.replay(s);
        if (handles.hooks.mark_active_channel_read) handles.hooks.mark_active_channel_read(s);
    });
    if (written && read_reply && !read_reply->ok()) {
        base::log_linef("[core] okunma durumu alinamadi: {}",
                        server::rest_error_detail(read_reply->error()));
    }
    if (handles.hooks.deliver_pending) handles.hooks.deliver_pending();
    push(handles);
    co_return whole;
}

asio::awaitable<void> load_my_lists(const SessionHandles& handles, const std::string& base_url,
                                    const std::string& token) {
    // Read again when the load missed events (a storm past the guard's bound).
    bool whole = false;
    for (int read = 0; read < ListGuard::kReadsPerLoad && !whole; ++read) {
        whole = co_await load_my_lists_once(handles, base_url, token);
    }
}

asio::awaitable<base::Result<SessionStatus, RestError>> run_bootstrap(ConnectMode mode,
                                                                      std::string base_url,
                                                                      SessionHandles handles) {
    auto& state = *handles.state;
    auto& gw = *handles.gateway;

    if (auto old = take_live_conn(gw)) co_await close_gateway(std::move(*old));

    auto session_lock = co_await gw.session_lock.lock();

    std::optional<ConnectResult> connected_result;
    for (int start = 1;; ++start) {
        // Everything this start writes was read after this point; the events of its new
        // connection come after it too.
        const ListLoad session_load(state, *gw.list_guard);
        auto previous = read_previous(state);
        const std::vector<KnownServer> known_servers = previous.known_servers;
        ConnectInputs inputs{
            .known_servers = std::move(previous.known_servers),
            .resume = std::move(previous.resume),
            .mode = std::exchange(mode, SavedMode{}),
            .base_url = base_url,
            .store = handles.store,
            .executor = handles.executor,
            .reader = ReaderContext{.state = handles.state,
                                    .sink = handles.sink,
                                    .deliver_pending = handles.hooks.deliver_pending,
                                    .start_cache_work = handles.hooks.start_cache_work,
                                    .load_server_lists = handles.hooks.load_server_lists,
                                    .list_guard = gw.list_guard,
                                    .sent_messages = gw.sent_messages},
        };
        auto connected = co_await connect_flow(std::move(inputs));
        if (!connected) co_return base::err(std::move(connected).error());
        connected_result = std::move(*connected);
        ConnectResult& result = *connected_result;

        const bool login_unsaved = handles.store.holds_unsaved_session(base_url);
        bool whole = true;
        auto written = state.write([&](shell::AppState& s) {
            // In the same write as the result: a history the loader finished in between would
            // otherwise lose its mark and be fetched twice.
            s.history_loaded.clear();
            apply_connect_result(s, result, base_url, known_servers);
            // A new stream's lists hold every event recorded before this start.
            if (!result.resumed) gw.list_guard->supersede_before(session_load.ticket());
            whole = session_load.replay(s);
            (void)note_login_saved_state(s, login_unsaved);
        });
        if (!written) {
            co_await close_gateway(std::move(result.connection));
            co_return base::err(server::Yerel{std::string(shell::kStateLockPoisoned)});
        }
        // A new stream replays nothing: what older connections sent and saw no echo of can only
        // be looked for in the history, now that the session's token is in place.
        if (!result.resumed) gw.sent_messages->stream_replaced(result.connection.generation);
        if (whole || start == 2) break;
        // The start missed events past the guard's bound: it runs again, resuming the stream it
        // has just opened (saved by now), and reads its lists anew.
        base::log_linef("[core] oturum acilisi olaylari kacirdi; yeniden baslatiliyor");
        co_await close_gateway(std::move(result.connection));
    }
    ConnectResult& result = *connected_result;
    GatewayConn conn = result.connection;

    auto replaced = replace_live_conn(gw, conn);
    if (!replaced) {
        co_await close_gateway(std::move(conn));
        co_return base::err(std::move(replaced).error());
    }
    // Left there by a session start that overlapped this one.
    if (*replaced) co_await close_gateway(std::move(**replaced));
    const auto joined_offline = co_await subscribe_servers_joined_offline(gw, conn);
    // Joins from now on are newer than anything this connection brings.
    (void)state.write([](shell::AppState& s) { forget_joins_while_away(s); });

    if (auto pushed = shell::push_state_mirror(*handles.sink, state); !pushed) {
        co_return base::err(server::Yerel{shell::core_error_message(pushed.error())});
    }

    // Each step starts after the previous one has finished.
    if (auto token = shell::require_token(state))
        co_await load_my_profile(handles, base_url, *token);
    if (auto token = shell::require_token(state)) co_await load_notices(handles, base_url, *token);
    co_await reload_servers_joined_offline(handles, base_url, joined_offline);
    co_await load_selected_server(handles, base_url);
    if (auto token = shell::require_token(state)) co_await load_my_lists(handles, base_url, *token);

    auto server_count =
        state.read([](const shell::AppState& s) { return s.my_servers.size(); }).value_or(0);
    co_return SessionStatus{
        .user_id = result.user_id,
        .username = result.username,
        .server_count = static_cast<std::uint32_t>(server_count),
        .heartbeat_interval_ms = result.heartbeat_interval_ms,
        .stream_id = result.stream_id,
        .events_received = events_received(),
        .replayed = result.replayed,
        .resumed = result.resumed,
    };
}

}  // namespace

asio::awaitable<base::Result<SessionStatus, RestError>> bootstrap_session(ConnectMode mode,
                                                                          std::string base_url,
                                                                          SessionHandles handles) {
    // The time limits and the requests side by side cancel across their branches, which is safe
    // only while no two branches run at once: the whole start runs on a strand of its own.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto body = base::detail::as_optional(
        run_bootstrap(std::move(mode), std::move(base_url), std::move(handles)));
    auto outcome = co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
    co_return std::move(*outcome);
}

}  // namespace pelmaris::gateway
