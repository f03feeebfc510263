// The session entry of the commands and the background task that restores a lost session.
//
// How the loop keeps up with the live connection: it waits on the closed signal of the
// connection it watches, and every connection that leaves live_conn (taken by a logout or a
// session start, or replaced) has that signal notified as well (connection.cpp). On every
// wake-up the loop compares live_conn with what it watched: the same connection means the
// socket died and the session is restored; another connection is followed; none (logged out,
// or a session start under way that will start or keep a loop itself) ends the loop. So the
// loop never waits on a dead or abandoned connection, and it ends after a logout.
//
// Failed attempts are retried for ever, except one whose saved refresh token the server refused:
// that token can never succeed, so the session ends there as expired (session_end.h).
#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/base/timeout.h"
#include "core/gateway/session.h"
#include "core/gateway/session_end.h"
#include "core/server/token_refresh.h"

namespace pelmaris::gateway {

namespace asio = boost::asio;
using server::RestError;

std::chrono::milliseconds reconnect_delay(std::uint32_t failures) {
    if (failures == 0) return std::chrono::milliseconds(0);
    const std::uint32_t exponent = std::min<std::uint32_t>(failures - 1, 20);
    return std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << exponent, 30));
}

namespace {

// The voice room I was in when the connection was lost, with my flags there.
struct RememberedVoice {
    std::string room_id;
    VoiceFlags flags;
};

bool logged_in(const shell::SharedAppState& state) {
    return state.read([](const shell::AppState& s) { return s.authenticated; }).value_or(false);
}

bool has_live_conn(const GatewayState& gw) {
    return gw.live_conn
        .read([](const std::optional<GatewayConn>& conn) { return conn.has_value(); })
        .value_or(false);
}

void push(const SessionHandles& handles) {
    (void)shell::push_state_mirror(*handles.sink, *handles.state);
}

asio::awaitable<void> wait_before_attempt(const SessionHandles& handles,
                                          std::chrono::milliseconds delay) {
    if (handles.hooks.sleep) {
        co_await handles.hooks.sleep(delay);
    } else if (delay.count() > 0) {
        co_await base::sleep_for(delay);
    }
}

// Waits until the watched connection is lost while it is still the live one. False when the
// loop should end: no live connection or a poisoned lock.
asio::awaitable<bool> wait_for_loss(GatewayState& gw) {
    for (;;) {
        auto watched =
            gw.live_conn.read([](const std::optional<GatewayConn>& conn) { return conn; });
        if (!watched || !*watched) co_return false;
        const GatewayConn conn = std::move(**watched);
        if (!conn.closed_signal) co_return false;
        co_await conn.closed_signal->wait();

        enum class Now { lost, replaced, gone };
        auto now = gw.live_conn.read([&](const std::optional<GatewayConn>& live) {
            if (!live) return Now::gone;
            return same_connection(*live, conn) ? Now::lost : Now::replaced;
        });
        if (!now || *now == Now::gone) co_return false;
        if (*now == Now::lost) co_return true;
        // Replaced: follow the new connection.
    }
}

std::optional<RememberedVoice> remember_voice(const SessionHandles& handles) {
    auto remembered =
        handles.state->read([&](const shell::AppState& s) -> std::optional<RememberedVoice> {
            if (!s.current_voice_room) return std::nullopt;
            RememberedVoice voice{.room_id = *s.current_voice_room, .flags = {}};
            if (handles.hooks.my_voice_flags)
                voice.flags = handles.hooks.my_voice_flags(s, voice.room_id);
            return voice;
        });
    return remembered ? std::move(*remembered) : std::nullopt;
}

asio::awaitable<void> rejoin_voice(const SessionHandles& handles,
                                   const std::optional<RememberedVoice>& voice) {
    if (!voice) co_return;
    const bool still_there =
        handles.state
            ->read([&](const shell::AppState& s) { return s.current_voice_room == voice->room_id; })
            .value_or(false);
    if (still_there && handles.hooks.send_voice_state) {
        auto sent = co_await handles.hooks.send_voice_state(voice->room_id, voice->flags, false);
        if (!sent) {
            base::log_linef("[core] ses odasina geri katilinamadi: {}",
                            server::rest_error_message(sent.error()));
        }
    }
    push(handles);
}

// The saved refresh token was refused: no attempt can succeed, so the session ends and the
// login screen says it expired, unless the user logged out meanwhile.
asio::awaitable<void> end_expired_session(const SessionHandles& handles) {
    auto session = co_await handles.gateway->session_lock.lock();
    if (!logged_in(*handles.state)) co_return;
    base::log_line("[core] yenileme jetonu reddedildi; oturum sona erdi");
    co_await end_session_locked(*handles.state, *handles.gateway, handles.store,
                                SessionEnd::expired);
}

// Watches and restores until there is nothing to watch or the user is logged out.
asio::awaitable<void> watch_and_restore(const std::string& base_url, SessionHandles& handles) {
    auto& gw = *handles.gateway;
    for (;;) {
        if (!co_await wait_for_loss(gw)) co_return;
        if (!logged_in(*handles.state)) co_return;

        (void)handles.state->write([](shell::AppState& s) { s.gateway_connected = false; });
        push(handles);
        base::log_line("[core] gateway baglantisi koptu, yeniden baglanilacak");

        const auto voice = remember_voice(handles);

        std::uint32_t failures = 0;
        for (;;) {
            if (!logged_in(*handles.state)) co_return;
            co_await wait_before_attempt(handles, reconnect_delay(failures));
            auto restored = co_await bootstrap_session(SavedMode{}, base_url, handles);
            if (restored) break;
            ++failures;
            base::log_linef("[core] yeniden baglanma basarisiz ({}): {}", failures,
                            server::rest_error_message(restored.error()));
            if (server::is_refused_refresh(restored.error())) {
                co_await end_expired_session(handles);
                co_return;
            }
        }
        base::log_linef("[core] yeniden baglanildi ({}. denemede)", failures + 1);

        co_await rejoin_voice(handles, voice);
    }
}

}  // namespace

asio::awaitable<void> reconnect_loop(std::string base_url, SessionHandles handles) {
    auto& gw = *handles.gateway;
    for (;;) {
        co_await watch_and_restore(base_url, handles);
        gw.reconnect_running.store(false);
        // A session start that finished while this loop was ending saw the flag still set and
        // started no loop of its own: carry on watching its connection.
        if (!has_live_conn(gw) || !logged_in(*handles.state)) co_return;
        if (gw.reconnect_running.exchange(true)) co_return;
    }
}

asio::awaitable<base::Result<SessionStatus, RestError>> connect_session(ConnectMode mode,
                                                                        std::string base_url,
                                                                        SessionHandles handles) {
    auto status = co_await bootstrap_session(std::move(mode), base_url, handles);
    if (status && !handles.gateway->reconnect_running.exchange(true)) {
        asio::any_io_executor executor = handles.executor;
        if (!executor) executor = co_await asio::this_coro::executor;
        (void)TaskHandle::spawn(executor, reconnect_loop(base_url, std::move(handles)),
                                "yeniden baglanma");
    }
    co_return status;
}

}  // namespace pelmaris::gateway
