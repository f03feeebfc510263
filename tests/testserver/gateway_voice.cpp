/*
 * Checks the JSON of two kinds of voice frame and turns an accepted one into events sent through
 * the Gateway. A state update goes to the Model first, and the change it returns decides which
 * servers hear of it; a signal does not touch the model and goes straight to the user it names. No
 * state is kept here: rooms live in the Model, and connections are reached by user or server id.
 * Both handlers stop at the first failed check, so a refusal produces one error event and no
 * other.
 */
#include "tests/testserver/gateway_voice.h"

#include <array>
#include <string_view>

#include "tests/testserver/gateway.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

namespace json = boost::json;

namespace {

void refuse(Gateway& gateway, const std::string& user_id, std::string_view code,
            std::string_view message) {
    gateway.emit_to_user(user_id, "error", {{"code", code}, {"message", message}});
}

// A field that is absent or not a JSON boolean reads as false, so a frame may leave flags out; the
// number 1 or the text "true" does not set one.
bool flag(const json::object& data, std::string_view name) {
    const json::value* value = data.if_contains(name);
    return value && value->is_bool() && value->as_bool();
}

}  // namespace

json::value voice_state_event(const std::string& channel_id, const std::string& user_id,
                              const std::string& username, bool left,
                              const VoiceFlags& flags) {
    return {{"channel_id", channel_id},
            {"user_id", user_id},
            {"left", left},
            {"username", username},
            {"self_mute", !left && flags.self_mute},
            {"self_deaf", !left && flags.self_deaf},
            {"self_video", !left && flags.self_video},
            {"self_stream", !left && flags.self_stream}};
}

void answer_voice_state_update(Gateway& gateway, Model& model, const std::string& user_id,
                               const json::value& d) {
    const json::object* data = d.if_object();
    const json::value* channel = data ? data->if_contains("channel_id") : nullptr;
    // One test covers a frame that is not an object, a missing field and a non-string id. Past it
    // data is non-null, which the dereferences below rely on.
    if (!channel || !channel->is_string()) {
        refuse(gateway, user_id, "invalid_request", "eksik alan");
        return;
    }
    const std::string channel_id(channel->as_string());
    const bool left = flag(*data, "left");
    const VoiceFlags flags{flag(*data, "self_mute"), flag(*data, "self_deaf"),
                                  flag(*data, "self_video"), flag(*data, "self_stream")};
    auto changed = model.update_voice(user_id, channel_id, left, flags);
    if (!changed) {
        refuse(gateway, user_id, changed.error().code, changed.error().message);
        return;
    }
    if (changed->server_id.empty()) return;  // a leave of an unknown room
    // A move between rooms is told as a leave, then a join. The old room may belong to another
    // server, so each event goes to its own room's server.
    if (!changed->previous_channel_id.empty()) {
        gateway.emit_to_server(changed->previous_server_id, "voice_state",
                               voice_state_event(changed->previous_channel_id, user_id,
                                                 changed->username, true, {}));
    }
    gateway.emit_to_server(changed->server_id, "voice_state",
                           voice_state_event(channel_id, user_id, changed->username, left, flags));
}

void answer_webrtc_signal_send(Gateway& gateway, const std::string& user_id, const json::value& d) {
    static constexpr std::array<std::string_view, 5> kKinds{"offer", "answer", "ice", "restart",
                                                            "video"};
    const json::object* data = d.if_object();
    const json::value* target = data ? data->if_contains("target_user_id") : nullptr;
    const json::value* kind = data ? data->if_contains("kind") : nullptr;
    if (!target || !target->is_string() || !kind || !kind->is_string()) {
        refuse(gateway, user_id, "invalid_request", "eksik alan");
        return;
    }
    bool known = false;
    // The match is exact, so "Offer" is refused while "offer" passes.
    for (const auto accepted : kKinds) known = known || kind->as_string() == accepted;
    if (!known) {
        refuse(gateway, user_id, "invalid_request", "gecersiz sinyal turu");
        return;
    }
    const json::value* payload = data->if_contains("data");
    // The sender's id comes from the user_id argument, not from the frame. The payload is relayed
    // unread, and a missing one becomes null so that the "data" key is present either way.
    gateway.emit_to_user(std::string(target->as_string()), "webrtc_signal",
                         {{"from_user_id", user_id},
                          {"kind", kind->as_string()},
                          {"data", payload ? *payload : json::value(nullptr)}});
}

}  // namespace pelmaris::testserver
