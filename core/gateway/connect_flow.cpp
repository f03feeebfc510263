#include "core/gateway/connect_flow.h"

#include <fmt/format.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "core/base/log.h"
#include "core/server/fetches.h"
#include "core/server/records_users.h"
#include "core/server/rest_client.h"
#include "core/server/token_refresh.h"
#include "core/shell/server_lists.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
namespace json = boost::json;
using server::RestError;
using server::store::SavedSession;

namespace {

template <class T>
using FlowResult = base::Result<T, RestError>;

// A POST to one of the auth routes that answer a token pair.
asio::awaitable<FlowResult<server::SessionResponse>> request_tokens(const std::string& base_url,
                                                                    std::string_view route,
                                                                    json::object body,
                                                                    std::string label) {
    co_return co_await server::request_session_tokens(
        fmt::format("{}/api/v1/auth/{}", base_url, route), std::move(body), std::move(label));
}

// Step 2: a fresh pair by whichever way the mode names. A saved session's renewed pair is saved
// at once, since the server may already have retired the old refresh token.
asio::awaitable<FlowResult<server::SessionResponse>> obtain_tokens(
    const ConnectMode& mode, const std::string& base_url, const server::store::Store& store,
    const std::optional<SavedSession>& saved) {
    if (std::holds_alternative<SavedMode>(mode)) {
        if (!saved) co_return base::err(server::Yerel{"kayitli oturum yok"});
        if (saved->refresh_token.empty()) {
            co_return base::err(server::Yerel{"kayitli oturumda yenileme jetonu yok"});
        }
        co_return co_await server::refresh_saved_session(store, *saved);
    }
    if (const auto* login = std::get_if<LoginMode>(&mode)) {
        json::object body{{"email", login->email}, {"password", login->password}};
        co_return co_await request_tokens(base_url, "login", std::move(body), "giris");
    }
    if (const auto* form = std::get_if<RegisterMode>(&mode)) {
        json::object body{{"handle", form->handle},
                          {"username", form->username},
                          {"email", form->email},
                          {"password", form->password}};
        co_return co_await request_tokens(base_url, "register", std::move(body), "kayit");
    }
    const auto& verify = std::get<VerifyMode>(mode);
    json::object body{
        {"email", verify.email}, {"password", verify.password}, {"code", verify.code}};
    co_return co_await request_tokens(base_url, "verify-email", std::move(body), "dogrulama");
}

// One subscribe per server, in order; the first failed send ends it.
asio::awaitable<FlowResult<void>> subscribe_servers(const GatewayConn& conn,
                                                    const std::vector<KnownServer>& servers) {
    for (const auto& entry : servers) {
        std::optional<json::value> data = json::value(json::object{{"server_id", entry.id}});
        auto sent = co_await send_gateway_frame(conn.frame_writer, "subscribe", std::move(data));
        if (!sent) co_return base::err(std::move(sent).error());
    }
    co_return FlowResult<void>();
}

// A list of mine from the server; any failure or a reply that is not an array is no entries.
template <class Record>
asio::awaitable<std::vector<Record>> my_list(const std::string& base_url, std::string_view route,
                                             const std::string& token, std::string label,
                                             std::vector<Record> (*read_list)(const json::array&)) {
    auto reply = co_await server::send_api_request(
        server::Method::Get, fmt::format("{}/api/v1/users/@me/{}", base_url, route), token,
        std::nullopt, std::move(label));
    if (!reply || !reply->is_array()) co_return std::vector<Record>();
    co_return read_list(reply->get_array());
}

// Among the first server's text channels the smallest id in byte order, the earlier on a tie.
std::string first_text_channel(const std::vector<ConnectChannel>& channels,
                               const std::string& server_id) {
    const ConnectChannel* best = nullptr;
    for (const auto& channel : channels) {
        if (channel.server_id != server_id || channel.type != "text") continue;
        if (!best || channel.id < best->id) best = &channel;
    }
    return best ? best->id : std::string();
}

// Whether the server has left my_servers since the flow read the known servers.
bool removed_meanwhile(shell::SharedAppState* state, const std::string& server_id) {
    if (!state) return false;
    return state->read([&](const shell::AppState& s) { return !shell::is_my_server(s, server_id); })
        .value_or(false);
}

// A reconnect's renewal has just retired the token the session's commands use. Left in place,
// each command would be refused, and its own renewal would wait on the session lock until this
// whole start ends, a stalled handshake included. The renewed token is the session's from now
// on, whether or not the start goes on to succeed: the pair is saved already.
void hand_over_renewed_token(const ConnectInputs& inputs, const SavedSession& saved,
                             const server::SessionResponse& tokens) {
    if (!inputs.reader.state) return;
    (void)inputs.reader.state->write([&](shell::AppState& s) {
        const bool same_session = !s.access_token.empty() && s.my_user_id == saved.user_id &&
                                  s.base_url == inputs.base_url;
        if (same_session) s.access_token = tokens.token;
    });
}

// Steps 4 to 9, on an open gateway. The caller closes the connection when this fails.
asio::awaitable<FlowResult<void>> complete_session(const ConnectInputs& inputs,
                                                   const std::optional<SavedSession>& saved,
                                                   const HandshakeOutcome& outcome,
                                                   ConnectResult& result) {
    const std::string& token = result.tokens.token;
    if (const auto* ready = std::get_if<ReadyOutcome>(&outcome)) {
        result.user_id = ready->my_user_id;
        result.username = ready->my_username;
        result.stream_id = ready->stream_id;
        result.heartbeat_interval_ms = ready->heartbeat_interval_ms;
        result.servers = ready->servers;
        result.icon_hashes = ready->icon_hashes;
        auto subscribed = co_await subscribe_servers(result.connection, result.servers);
        if (!subscribed) co_return base::err(std::move(subscribed).error());
    } else {
        const auto& resumed = std::get<ResumedOutcome>(outcome);
        if (saved) {
            result.user_id = saved->user_id;
            result.username = saved->username;
        }
        result.stream_id = resumed.stream_id;
        result.heartbeat_interval_ms = kDefaultHeartbeatIntervalMs;
        result.replayed = resumed.replayed;
        result.resumed = true;
        result.servers = inputs.known_servers;
    }

    for (const auto& entry : result.servers) {
        auto channels = co_await server::fetch_channels(inputs.base_url, entry.id, token);
        if (!channels) {
            // The resumed stream's replay removed it (I was kicked, or it was deleted, while
            // away): the server owes me no list, and the stream goes on without it.
            if (result.resumed && removed_meanwhile(inputs.reader.state, entry.id)) continue;
            co_return base::err(std::move(channels).error());
        }
        for (auto& channel : *channels) {
            result.channels.push_back({std::move(channel.id), std::move(channel.name),
                                       std::move(channel.type), entry.id});
        }
    }
    if (!result.servers.empty()) {
        auto members =
            co_await server::fetch_members(inputs.base_url, result.servers.front().id, token);
        if (members) result.members = std::move(*members);
    }
    result.dm_channels = co_await my_list<server::DmChannel>(
        inputs.base_url, "channels", token, "DM listesi", &server::read_dm_channel_list);
    result.relationships = co_await my_list<server::Relationship>(
        inputs.base_url, "friends", token, "arkadas listesi", &server::read_relationship_list);

    SavedSession row{.sunucu = inputs.base_url,
                     .user_id = result.user_id,
                     .username = result.username,
                     .token = result.tokens.token,
                     .refresh_token = result.tokens.refresh_token};
    if (!result.servers.empty()) {
        row.server_id = result.servers.front().id;
        row.channel_id = first_text_channel(result.channels, row.server_id);
    }
    // A new login never waits for the desktop key store: its row is written when the keys come,
    // and kept for this process only when there are none (the page then says the login will not
    // be remembered).
    const bool new_login = !std::holds_alternative<SavedMode>(inputs.mode);
    // Each awaited on its own: g++ 12 destroys an awaitable chosen by ?: twice.
    server::store::StoreResult<void> written;
    if (new_login) {
        written = co_await inputs.store.save_new_session(row);
    } else {
        written = co_await inputs.store.save_session(row);
    }
    if (!written) {
        // A renewed saved session that cannot be written (a full disk) goes on: its old pair is
        // retired already, so the store keeps the new one for this process and the page says the
        // login will not be remembered. A new login still fails here.
        if (new_login) co_return base::err(server::Yerel{std::move(written).error()});
        base::log_linef("[core] oturum diske yazilamadi: {}", written.error());
        inputs.store.keep_unsaved_session(std::move(row));
    }
    co_return FlowResult<void>();
}

}  // namespace

ConnectMode connect_mode_from(std::string_view mode, std::string handle, std::string username,
                              std::string email, std::string password, std::string code) {
    if (mode == "login") return LoginMode{std::move(email), std::move(password)};
    if (mode == "register") {
        return RegisterMode{std::move(handle), std::move(username), std::move(email),
                            std::move(password)};
    }
    if (mode == "verify") return VerifyMode{std::move(email), std::move(password), std::move(code)};
    return SavedMode{};
}

asio::awaitable<base::Result<ConnectResult, RestError>> connect_flow(ConnectInputs inputs) {
    // Every mode reads the row: a resumed stream takes my names from it. A store failure reads
    // as no saved session. Only the saved session's own connect waits for the token keys.
    std::optional<SavedSession> saved;
    if (std::holds_alternative<SavedMode>(inputs.mode)) {
        auto loaded = co_await inputs.store.load_session(inputs.base_url);
        if (loaded) saved = std::move(*loaded);
    } else {
        auto loaded = co_await inputs.store.load_session_without_waiting(inputs.base_url);
        if (loaded) saved = std::move(*loaded);
    }

    auto tokens = co_await obtain_tokens(inputs.mode, inputs.base_url, inputs.store, saved);
    if (!tokens) co_return base::err(std::move(tokens).error());
    if (std::holds_alternative<SavedMode>(inputs.mode)) {
        hand_over_renewed_token(inputs, *saved, *tokens);
    }

    GatewaySessionParams params{.base_url = inputs.base_url,
                                .token = tokens->token,
                                .resume = inputs.resume,
                                .executor = inputs.executor,
                                .reader = inputs.reader};
    auto opened = co_await gateway_connect_session(std::move(params));
    if (!opened) co_return base::err(std::move(opened).error());

    ConnectResult result{.tokens = std::move(*tokens), .connection = opened->conn};
    auto completed = co_await complete_session(inputs, saved, opened->outcome, result);
    if (!completed) {
        // Nobody else holds this connection: without the close its heartbeat and reader would
        // run on for ever.
        co_await close_gateway(std::move(opened->conn));
        co_return base::err(std::move(completed).error());
    }
    co_return std::move(result);
}

}  // namespace pelmaris::gateway
