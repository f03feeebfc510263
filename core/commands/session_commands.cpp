/*
 * Starts, resumes and ends login sessions, and answers each command through the resolver in its
 * call. Both ways into a session, the explicit connect and the start-up login, go through
 * connect_session with the handles that session_handles returns. Both ways out, logout and account
 * deletion, meet in local_logout, which works under the session lock. AppState is changed in short
 * write calls, followed by push_snapshot where the interface has to see the change besides the
 * reply. The handlers that need the services share one constant SessionServices.
 */
#include "core/commands/session_commands.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <utility>
#include <variant>

#include "core/base/log.h"
#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/gateway/access_refresh.h"
#include "core/gateway/connect_flow.h"
#include "core/gateway/session_end.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"
#include "core/server/token_refresh.h"
#include "core/shell/command_completion.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"
#include "core/shell/wire_format.h"

namespace pelmaris::commands {

using gateway::SessionStatus;
using server::Sunucu;
using server::Ulasilamadi;
using shell::PacketType;

namespace {

using Services = std::shared_ptr<const SessionServices>;
using SessionResult = base::Result<SessionStatus, RestError>;

// gateway_connect's label and reply type; its failures name "gateway baglantisi".
constexpr shell::CommandReply kGatewayConnectReply{"gateway baglantisi",
                                                   PacketType::GATEWAY_STATUS};

// Wraps the text as the local kind of RestError, so a command without handles fails through the
// same path as a failed request.
RestError store_not_open() {
    return RestError(Yerel{std::string(kStoreNotOpen)});
}

// The result is dropped because the callers answer their command whether or not the snapshot went
// out. sink and state are dereferenced unchecked, so both must be set before the commands are
// registered.
void push_snapshot(const SessionServices& services) {
    (void)shell::push_state_mirror(*services.sink, *services.state);
}

// Runs a command on a strand of its own. The dispatcher starts tasks on the runtime's threads
// without one, but requests wait with timers and side by side (awaitable operators), whose
// operands and cancellation must all stay on one strand.
asio::awaitable<void> on_own_strand(asio::awaitable<void> command) {
    // The strand is built on the executor this coroutine already has, so the command stays on the
    // runtime's threads. co_spawn with use_awaitable suspends here until the command has ended,
    // and rethrows here what it throws.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand, std::move(command), asio::use_awaitable);
}

// connect_session when the store is open.
asio::awaitable<SessionResult> start_session(const SessionServices& services,
                                             gateway::ConnectMode mode, std::string base_url) {
    // Asked for on each attempt, because the store may have been opened since the last one. The
    // handles are moved into connect_session below and are used up after that.
    auto handles = services.session_handles();
    if (!handles) co_return base::err(store_not_open());
    co_return co_await gateway::connect_session(std::move(mode), std::move(base_url),
                                                std::move(*handles));
}

// A missing key and a blank value both give an empty text, so connect_mode_from cannot tell them
// apart.
std::string optional_argument(const CommandCall& call, std::string_view key) {
    return call.args.optional_text(key).value_or(std::string());
}

// Picks the mode from the arguments, runs the session start and answers with either an error
// packet or the encoded status. services is taken by value, so the coroutine keeps its own share
// of it across each suspension.
asio::awaitable<void> gateway_connect(CommandCall call, Services services) {
    std::string base_url = call.args.text("baseUrl");
    auto mode = gateway::connect_mode_from(
        call.args.text("mode"), optional_argument(call, "handle"),
        optional_argument(call, "username"), optional_argument(call, "email"),
        optional_argument(call, "password"), optional_argument(call, "code"));
    // An explicit connect ends whatever the start-up login was showing.
    (void)services->state->write([](AppState& s) {
        s.auto_login.clear();
        s.store_set_aside = false;
    });

    // Noted before mode is moved away, since the failure branch still has to know whether a saved
    // session was being resumed.
    const bool saved_mode = std::holds_alternative<gateway::SavedMode>(mode);
    auto started = co_await start_session(*services, std::move(mode), std::move(base_url));
    if (!started) {
        // Both conditions are needed: a refused refresh speaks about the saved session only when
        // this attempt used it. After any other failure this code leaves has_saved_session as it
        // was.
        if (saved_mode && server::is_refused_refresh(started.error())) {
            // Its row is gone: the login card stops offering a session that cannot continue.
            (void)services->state->write([](AppState& s) { s.has_saved_session = false; });
            push_snapshot(*services);
        }
        call.resolver->resolve_bytes(
            shell::rest_error_reply(started.error(), kGatewayConnectReply));
        co_return;
    }
    call.resolver->resolve_bytes(
        shell::make_core_packet(PacketType::GATEWAY_STATUS, encode_gateway_status(*started)));
}

// The start-up login status for a failed attempt.
std::string auto_login_status(const RestError& error) {
    // This test has to come first. A refused refresh that is also a Sunucu error would otherwise
    // read "failed", and acilis_girisi deletes the saved row only on "expired". A Yerel error
    // matches none of the tests and ends as "failed" in the last line.
    if (server::is_refused_refresh(error)) return "expired";
    if (std::holds_alternative<Sunucu>(error)) return "failed";
    if (std::holds_alternative<Ulasilamadi>(error)) return "unreachable";
    return "failed";
}

// Tries the saved session and reports the outcome through auto_login in AppState, not through the
// reply, which is null on success and failure alike. auto_login goes from "connecting" to empty
// when the session runs, or else to "expired", "unreachable" or "failed".
asio::awaitable<void> acilis_girisi(CommandCall call, Services services) {
    const std::string base_url = call.args.text("baseUrl");
    // exchange sets the flag and returns its old value in one step, so of two calls arriving
    // together just one sees false and goes on.
    const bool first = !services->gateway->startup_login_done.exchange(true);
    if (!first) {
        // Once per process, even when the interface reloads: later calls change nothing.
        call.resolver->resolve_json(nullptr);
        co_return;
    }
    auto handles = services->session_handles();
    bool saved = false;
    if (handles) {
        auto loaded = co_await handles->store.load_session(base_url);
        // A load that fails counts as no saved session, the same as a load that finds none.
        saved = loaded.ok() && loaded->has_value();
    }
    // When the state cannot be read, the process is taken as not logged in.
    const bool authenticated =
        services->state->read([](const AppState& s) { return s.authenticated; }).value_or(false);

    // A running session is left alone, and without a saved one there is nothing to resume.
    // has_saved_session is cleared only when both are missing: with authenticated true and saved
    // false, the flag stays as it is.
    if (authenticated || !saved) {
        (void)services->state->write([&](AppState& s) {
            s.auto_login.clear();
            if (!saved && !authenticated) s.has_saved_session = false;
        });
        push_snapshot(*services);
        call.resolver->resolve_json(nullptr);
        co_return;
    }

    (void)services->state->write([](AppState& s) { s.auto_login = "connecting"; });
    // Pushed before the connection attempt is awaited, so that "connecting" can be shown while it
    // runs. Without this push the interface would be sent just the final status from here.
    push_snapshot(*services);

    // Copied before the handles are moved into connect_session, because delete_session below still
    // needs a store when the token turns out to be dead.
    server::store::Store store = handles->store;
    gateway::ConnectMode mode = gateway::SavedMode{};
    auto started =
        co_await gateway::connect_session(std::move(mode), base_url, std::move(*handles));
    // Stays empty when the session starts, and writing that empty text below is what clears
    // "connecting".
    std::string status;
    if (!started) {
        status = auto_login_status(started.error());
        base::log_linef("[core] acilis girisi: {}", server::rest_error_detail(started.error()));
    }
    if (status == "expired") {
        // The saved refresh token is dead: forget it, so the login screen shows at once next time.
        (void)co_await store.delete_session(base_url);
    }
    (void)services->state->write([&](AppState& s) {
        s.auto_login = status;
        if (status == "expired") s.has_saved_session = false;
    });
    push_snapshot(*services);
    call.resolver->resolve_json(nullptr);
}

// POST /api/v1/auth/resend-code without authorisation; the reply body matters only on failure.
asio::awaitable<base::Result<void, RestError>> request_verification_code(std::string base_url,
                                                                         std::string email,
                                                                         std::string password) {
    constexpr std::string_view label = "kod gonderme";
    server::HttpRequestSpec request;
    request.method = server::Method::Post;
    request.url = fmt::format("{}/api/v1/auth/resend-code", base_url);
    json::object body;
    body["email"] = email;
    body["password"] = password;
    server::set_json_body(request, body);
    auto reply = co_await server::send_request(std::move(request));
    if (!reply) co_return base::err(server::map_transport_error(reply.error(), label));
    // Both ends of the range count: 200 and 204 succeed, while 302 goes on to map_status_error.
    if (reply->status >= 200 && reply->status <= 299) co_return base::Result<void, RestError>();
    // Reading the body can fail on its own. An empty text then takes its place, so the status is
    // still reported.
    const std::string text = reply->body.ok() ? reply->body.value() : std::string();
    co_return base::err(server::map_status_error(text, label, reply->status));
}

// A server error is rejected with its own kod and mesaj, a local one as "yerel" with its text, and
// what remains as "ulasilamadi" with a fixed message. Only the local case is logged.
asio::awaitable<void> dogrulama_kodu_gonder(CommandCall call) {
    // Only the address is trimmed: blanks may be part of a password.
    auto sent = co_await request_verification_code(call.args.text("baseUrl"),
                                                   base::trim_white_space(call.args.text("email")),
                                                   call.args.text("password"));
    if (sent) {
        call.resolver->resolve_json(nullptr);
        co_return;
    }
    const RestError& error = sent.error();
    if (const auto* server_error = std::get_if<Sunucu>(&error)) {
        call.resolver->reject(error_reply_json(server_error->kod, server_error->mesaj));
    } else if (const auto* local = std::get_if<Yerel>(&error)) {
        base::log_linef("[core] kod gonderilemedi: {}", server::rest_error_detail(error));
        call.resolver->reject(error_reply_json("yerel", local->text));
    } else {
        call.resolver->reject(error_reply_json("ulasilamadi", "sunucuya ulasilamadi"));
    }
}

// DELETE /api/v1/users/@me with my password, renewing the token once when it has expired.
asio::awaitable<base::Result<json::value, RestError>> delete_account(
    const SessionServices& services, std::string base_url, std::string password) {
    // with_refresh takes the store for renewing the token, so a closed store ends the command
    // here, before anything is sent.
    auto handles = services.session_handles();
    if (!handles) co_return base::err(store_not_open());
    // Built now because base_url is moved into with_refresh at the end.
    const std::string url = fmt::format("{}/api/v1/users/@me", base_url);
    json::object body;
    body["password"] = password;
    const json::value body_value(std::move(body));
    // Called once for each attempt with the token to use, so it may run twice. It holds url and
    // body_value by reference: both must stay in this frame until with_refresh has ended, and
    // neither may be moved out, or the second attempt would lack them.
    auto request = [&](std::string token) {
        return server::send_api_request(server::Method::Delete, url, std::move(token), body_value,
                                        "hesap silme");
    };
    co_return co_await gateway::with_refresh(*services.state, *services.gateway, handles->store,
                                             std::move(base_url), request);
}

// The server comes first: a failed request returns before local_logout, so this function ends the
// local session only after the account is deleted.
asio::awaitable<void> hesabi_sil(CommandCall call, Services services) {
    // The base comes from AppState and not from the arguments, so the request goes to the server
    // of the current session.
    auto base_url = shell::require_base_url(*services->state);
    if (!base_url) {
        call.resolver->reject(
            error_reply_json("yerel", server::rest_error_message(base_url.error())));
        co_return;
    }
    auto deleted =
        co_await delete_account(*services, std::move(*base_url), call.args.text("parola"));
    if (!deleted) {
        const RestError& error = deleted.error();
        // Unlike dogrulama_kodu_gonder, an unreachable server has no kod of its own here: it is
        // logged and rejected as "yerel" together with the local errors.
        if (const auto* server_error = std::get_if<Sunucu>(&error)) {
            call.resolver->reject(error_reply_json(server_error->kod, server_error->mesaj));
        } else {
            base::log_linef("[core] hesap silinemedi: {}", server::rest_error_detail(error));
            call.resolver->reject(error_reply_json("yerel", server::rest_error_message(error)));
        }
        co_return;
    }
    std::optional<server::store::Store> store;
    // The account is already gone at this point, so a closed store is no reason to fail: store
    // stays empty and the local logout still runs.
    if (auto handles = services->session_handles()) store = std::move(handles->store);
    co_await local_logout(*services->state, *services->gateway, std::move(store));
    call.resolver->resolve_json(nullptr);
}

// No path rejects this call: neither a login nor an open store is asked for first, and the answer
// is USER_ACK either way.
asio::awaitable<void> logout(CommandCall call, Services services) {
    std::optional<server::store::Store> store;
    if (auto handles = services->session_handles()) store = std::move(handles->store);
    // The server is not told: the tokens simply stop being used and the saved row goes.
    co_await local_logout(*services->state, *services->gateway, std::move(store));
    call.resolver->resolve_bytes(shell::make_core_packet(PacketType::USER_ACK));
}

// Rejects with the plain text, not with the JSON of error_reply_json. The co_return is what makes
// this a coroutine, as on_task expects. It awaits nothing, so it is registered without a strand.
asio::awaitable<void> gelistirme_kopar(CommandCall call) {
    call.resolver->reject(std::string(kDevelopmentBuildOnly));
    co_return;
}

}  // namespace

// A Boost.JSON object keeps the order of insertion, so these two assignments fix the order of the
// keys. Quotes inside either text are escaped by serialize.
std::string error_reply_json(std::string_view kod, std::string_view mesaj) {
    json::object reply;
    reply["kod"] = kod;
    reply["mesaj"] = mesaj;
    return json::serialize(reply);
}

shell::Bytes encode_gateway_status(const SessionStatus& status) {
    // The field number is what tells the reader which value it has, so a number in use must not be
    // given to another value. Flags travel as varints, 1 or 0.
    return shell::encode_exact([&](shell::WireWriter& out) {
        out.varint_field(1, 1);  // connected: a reply is only sent for a running session
        out.bytes_field(2, status.user_id);
        out.bytes_field(3, status.username);
        out.varint_field(4, status.server_count);
        out.varint_field(5, status.heartbeat_interval_ms);
        out.bytes_field(6, status.stream_id);
        out.varint_field(7, status.events_received);
        out.varint_field(8, status.replayed);
        out.varint_field(9, status.resumed ? 1 : 0);
    });
}

// state and gw are references held across suspensions, so the caller must keep both alive until
// this ends. The commands above do so through their own share of the services.
asio::awaitable<void> local_logout(shell::SharedAppState& state, gateway::GatewayState& gw,
                                   std::optional<server::store::Store> store) {
    // A session start in flight (a reconnect attempt) would otherwise store a fresh connection
    // and save new tokens after this logout; under the session lock it either finishes first and
    // is undone here, or starts afterwards without a saved session.
    auto session_guard = co_await gw.session_lock.lock();
    // session_guard has to be alive for this whole call. It is released when the coroutine ends,
    // after the session has been taken down.
    co_await gateway::end_session_locked(state, gw, std::move(store), gateway::SessionEnd::logout);
}

// The services move into one shared constant object. Handlers copy the pointer and hand a further
// copy to each coroutine, so a running command keeps the object alive. That does not cover what
// state and sink point to.
void register_session_commands(shell::Dispatcher& dispatcher, SessionServices services) {
    auto shared = std::make_shared<const SessionServices>(std::move(services));
    // An Asio awaitable does not run until it is awaited, so creating gateway_connect here starts
    // nothing: even its first line runs on the new strand.
    dispatcher.on_task("gateway_connect", [shared](CommandCall call) {
        return on_own_strand(gateway_connect(std::move(call), shared));
    });
    dispatcher.on_task("acilis_girisi", [shared](CommandCall call) {
        return on_own_strand(acilis_girisi(std::move(call), shared));
    });
    dispatcher.on_task("dogrulama_kodu_gonder", [](CommandCall call) {
        return on_own_strand(dogrulama_kodu_gonder(std::move(call)));
    });
    dispatcher.on_task("hesabi_sil", [shared](CommandCall call) {
        return on_own_strand(hesabi_sil(std::move(call), shared));
    });
    dispatcher.on_task("logout", [shared](CommandCall call) {
        return on_own_strand(logout(std::move(call), shared));
    });
    dispatcher.on_task("gelistirme_kopar",
                       [](CommandCall call) { return gelistirme_kopar(std::move(call)); });
}

}  // namespace pelmaris::commands
