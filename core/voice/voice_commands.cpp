/*
 * Turns the interface's voice commands into gateway frames or a REST request and resolves each
 * call with the outcome. Every handler is a coroutine that takes its call and a shared pointer to
 * the services by value, so both last across its waits. Leaving and flag changes need a current
 * room, go through send_voice_state, which sends and then records, and answer through finish.
 * Signals are checked against the room's members and sent without changing the state. The ICE
 * request may renew the access token once and then repeats.
 */
#include "core/voice/voice_commands.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <memory>
#include <utility>

#include "core/base/json.h"
#include "core/base/log.h"
#include "core/gateway/access_refresh.h"
#include "core/server/rest_client.h"
#include "core/shell/command_completion.h"
#include "core/shell/dispatcher.h"
#include "core/shell/guards.h"

namespace pelmaris::voice {

namespace asio = boost::asio;
namespace json = boost::json;
using server::RestError;
using server::Yerel;
using shell::CommandCall;

namespace {

using Services = std::shared_ptr<const VoiceServices>;

constexpr std::string_view kStoreNotOpen = "yerel depo acik degil";
constexpr shell::CommandReply kSignalReply{"sinyal gonderme", shell::PacketType::WEBRTC_SIGNAL};

// Builds the reply and gives finish_command a callback that pushes the state mirror. Without a
// sink or a state the callback does nothing, and the push's own result is dropped, so a failed
// push does not change the reply.
shell::Bytes finish(const VoiceServices& services, const shell::CommandResult& result,
                    const shell::CommandReply& reply) {
    return shell::finish_command(result, reply, [&] {
        if (services.sink && services.state) {
            (void)shell::push_state_mirror(*services.sink, *services.state);
        }
    });
}

// The reference to the services holds because the awaiting handler's frame keeps the shared
// pointer. Starting this without awaiting it would lose that guarantee; the same goes for the
// other helpers that take the services by reference.
asio::awaitable<shell::CommandResult> leave(const VoiceServices& services) {
    auto room = shell::require_voice_room(*services.state);
    if (!room) co_return base::err(std::move(room).error());
    co_return co_await send_voice_state(std::move(*room), VoiceFlags{}, true, *services.state,
                                        *services.gateway);
}

// The frame carries all four flags at once, so the current ones are read first and only the chosen
// pair is replaced. Sending just the new pair would reset the other one.
asio::awaitable<shell::CommandResult> set_flags(const VoiceServices& services, FlagPair pair,
                                                bool first, bool second) {
    auto room = shell::require_voice_room(*services.state);
    if (!room) co_return base::err(std::move(room).error());
    // The flags are copied out of the state here, so nothing refers into it while the send below
    // waits.
    auto mine = services.state->read([](const shell::AppState& s) { return my_voice_flags(s); });
    if (!mine) co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    co_return co_await send_voice_state(std::move(*room), merge_flags(*mine, pair, first, second),
                                        false, *services.state, *services.gateway);
}

asio::awaitable<base::Result<void, RestError>> send_signal(const VoiceServices& services,
                                                           std::string peer, std::string kind,
                                                           std::string payload) {
    // The payload is parsed before the state or the connection is consulted, so text that is not
    // JSON fails with its own message even outside a room.
    auto data = signal_frame_data(peer, kind, payload);
    if (!data) co_return base::err(server::local_error(std::move(data).error()));
    auto allowed =
        services.state->read([&](const shell::AppState& s) { return check_signal_peer(s, peer); });
    // Two results are nested: the outer one fails when the state cannot be read, the inner one
    // carries the refusal from check_signal_peer.
    if (!allowed) co_return base::err(server::local_error(std::string(shell::kStateLockPoisoned)));
    if (!*allowed) co_return base::err(server::local_error(std::move(*allowed).error()));
    auto writer = gateway::live_frame_writer(*services.gateway);
    if (!writer) co_return base::err(std::move(writer).error());
    std::optional<base::json::value> frame(std::move(*data));
    co_return co_await gateway::send_gateway_frame(std::move(*writer), "webrtc_signal_send",
                                                   std::move(frame));
}

asio::awaitable<base::Result<std::string, RestError>> ice_servers(const VoiceServices& services,
                                                                  std::string base_url) {
    // Both requests and the renewal use the address this guard returns, not the one the interface
    // passed in.
    auto allowed = shell::require_session_base_url(*services.state, base_url);
    if (!allowed) co_return base::err(std::move(allowed).error());
    auto token = shell::require_token(*services.state);
    if (!token) co_return base::err(std::move(token).error());
    // The token is copied into the request because the renewal below still needs it.
    auto first = co_await fetch_ice_servers(*allowed, *token);
    // Only an unauthorized answer leads on to the renewal; success and every other error go back
    // as they are.
    if (first.ok() || !shell::is_unauthorized(first.error())) co_return first;
    // The store is asked for only now, so the list can be fetched without an open store as long as
    // the token is accepted.
    std::optional<server::store::Store> store;
    if (services.store) store = services.store();
    if (!store) co_return base::err(server::local_error(std::string(kStoreNotOpen)));
    auto renewed = co_await gateway::refresh_access_token(
        std::move(*token), *services.state, std::move(*store), *services.gateway, *allowed);
    if (!renewed) co_return base::err(std::move(renewed).error());
    // The repeat is final, whatever it answers.
    co_return co_await fetch_ice_servers(*allowed, std::move(*renewed));
}

// A failed leave is also resolved, as bytes made by finish, and not rejected; the two flag
// commands do the same.
asio::awaitable<void> voice_leave(CommandCall call, Services services) {
    const auto result = co_await leave(*services);
    call.resolver->resolve_bytes(finish(*services, result, shell::command_reply::voice_leave));
}

asio::awaitable<void> voice_set_mute(CommandCall call, Services services) {
    const bool mute = call.args.boolean("selfMute");
    const bool deaf = call.args.boolean("selfDeaf");
    const auto result = co_await set_flags(*services, FlagPair::mute_deaf, mute, deaf);
    call.resolver->resolve_bytes(finish(*services, result, shell::command_reply::voice_set_mute));
}

asio::awaitable<void> voice_set_media(CommandCall call, Services services) {
    const bool video = call.args.boolean("selfVideo");
    const bool stream = call.args.boolean("selfStream");
    const auto result = co_await set_flags(*services, FlagPair::video_stream, video, stream);
    call.resolver->resolve_bytes(finish(*services, result, shell::command_reply::voice_set_media));
}

asio::awaitable<void> voice_signal_send(CommandCall call, Services services) {
    const auto sent = co_await send_signal(*services, call.args.text("peerUserId"),
                                           call.args.text("kind"), call.args.text("data"));
    // A signal answers without a snapshot: it changes nothing the interface shows.
    if (sent) {
        call.resolver->resolve_bytes(shell::make_core_packet(shell::PacketType::WEBRTC_SIGNAL));
    } else {
        // Logged as the interface reads it, with the command's label.
        const auto error = shell::core_error_from_rest(sent.error(), kSignalReply);
        base::log_linef("[core] {}", shell::core_error_message(error));
        call.resolver->resolve_bytes(shell::encode_error_packet(error));
    }
}

// The list goes out as a JSON string whose content is itself JSON text, so the receiver has to
// parse it once more. Failures here reject the call, unlike in the other handlers, which resolve
// with an error packet.
asio::awaitable<void> voice_ice_servers(CommandCall call, Services services) {
    const auto result = co_await ice_servers(*services, call.args.text("baseUrl"));
    if (result) {
        call.resolver->resolve_json(json::string(*result));
    } else {
        call.resolver->reject(server::rest_error_message(result.error()));
    }
}

}  // namespace

// Works on its own copy of the flags. With the camera on, mute_deaf with true and false gives
// muted, not deafened, and the camera still on.
VoiceFlags merge_flags(VoiceFlags mine, FlagPair pair, bool first, bool second) {
    if (pair == FlagPair::mute_deaf) {
        mine.self_mute = first;
        mine.self_deaf = second;
    } else {
        mine.self_video = first;
        mine.self_stream = second;
    }
    return mine;
}

// The payload becomes a nested value, not a quoted string: the text {"a":1} ends up as
// "data":{"a":1}.
base::Result<json::object, std::string> signal_frame_data(std::string_view peer_user_id,
                                                          std::string_view kind,
                                                          std::string_view payload) {
    // The core's reader, not Boost's: a number it cannot hold is refused here rather than sent
    // on as text the server cannot read.
    auto data = base::parse_json(payload);
    if (!data) return base::err(fmt::format("sinyal yuku JSON degil: {}", data.error()));
    json::object frame;
    frame["target_user_id"] = peer_user_id;
    frame["kind"] = kind;
    frame["data"] = std::move(*data);
    return frame;
}

// Reads the room from the state it is given, so it has to run while that state is held for
// reading.
base::Result<void, std::string> check_signal_peer(const shell::AppState& state,
                                                  std::string_view peer_user_id) {
    if (!state.current_voice_room) return base::err(std::string("ses kanalinda degilsin"));
    const auto room = state.voice_rooms.find(*state.current_voice_room);
    // The order matters: the member lookup at the end uses the room iterator and is reached only
    // once the room is known to exist. An empty id, my own id and a peer in another room all get
    // the same refusal.
    const bool present = room != state.voice_rooms.end() && !peer_user_id.empty() &&
                         peer_user_id != state.my_user_id &&
                         room->second.find(peer_user_id) != room->second.end();
    if (!present) return base::err(fmt::format("kullanici ses odasinda degil: {}", peer_user_id));
    return {};
}

// Both strings are taken by value so that the coroutine's frame owns them during the request,
// whatever the caller does with its own.
asio::awaitable<base::Result<std::string, RestError>> fetch_ice_servers(std::string base_url,
                                                                        std::string token) {
    auto reply = co_await server::send_api_request(server::Method::Get,
                                                   fmt::format("{}/api/v1/voice/ice", base_url),
                                                   std::move(token), std::nullopt, "ICE listesi");
    if (!reply) co_return base::err(std::move(reply).error());
    co_return json::serialize(*reply);
}

// The services are moved into one shared, constant object. Each handler passes its coroutine a
// copy of the pointer, so a command still running keeps the object alive. The state and sink
// behind its raw pointers are not owned by it and must outlive such commands too.
void register_voice_commands(shell::Dispatcher& dispatcher, VoiceServices services) {
    auto shared = std::make_shared<const VoiceServices>(std::move(services));
    dispatcher.on_task("voice_leave",
                       [shared](CommandCall call) { return voice_leave(std::move(call), shared); });
    dispatcher.on_task("voice_set_mute", [shared](CommandCall call) {
        return voice_set_mute(std::move(call), shared);
    });
    dispatcher.on_task("voice_set_media", [shared](CommandCall call) {
        return voice_set_media(std::move(call), shared);
    });
    dispatcher.on_task("voice_signal_send", [shared](CommandCall call) {
        return voice_signal_send(std::move(call), shared);
    });
    dispatcher.on_task("voice_ice_servers", [shared](CommandCall call) {
        return voice_ice_servers(std::move(call), shared);
    });
}

}  // namespace pelmaris::voice
