// The control surface's routes (control.h): each reads its JSON body, acts through the same
// objects the in-process tests use, and answers JSON.
#include "tests/testserver/control.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdint>
#include <string_view>

#include "tests/testserver/crypto.h"
#include "tests/testserver/router.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

HttpResponse ok(json::object body = {}) {
    return json_response(200, json::serialize(body));
}

// For a body that parsed but names an unknown user or lacks a usable field; a body that does not
// parse is answered from its own error instead.
HttpResponse bad(std::string_view message) {
    return error_response(400, "invalid_request", message);
}

// The user a body names, by "user_id" or by an access token; nothing for an unknown one.
std::optional<std::string> named_user(const Model& model, const json::object& body) {
    // A token decides alone: when it is unknown the result is empty, even if the body also holds a
    // valid "user_id".
    if (auto token = string_field(body, "token")) return model.user_for_access_token(*token);
    auto user_id = string_field(body, "user_id");
    if (user_id && model.account(*user_id)) return user_id;
    return std::nullopt;
}

// A non-negative whole number under the key; nothing when it is missing or anything else.
std::optional<std::uint64_t> count_field(const json::object& body, std::string_view key) {
    const json::value* value = body.if_contains(key);
    if (!value || !value->is_number()) return std::nullopt;
    boost::system::error_code error;
    // The overload with an error code reports a misfit instead of throwing: 250 gives 250, while
    // -1 and 1.5 set the error and end as nothing. The string "250" has already failed is_number.
    const auto number = value->to_number<std::uint64_t>(error);
    if (error) return std::nullopt;
    return number;
}

}  // namespace

// 24 random bytes become the 48 hex digits of the prefix. The three objects are kept by reference,
// so they must outlive this one.
Control::Control(Model& model, Gateway& gateway, Faults& faults)
    : model_(model), gateway_(gateway), faults_(faults), prefix_("/control/" + random_hex(24)) {}

// Checks go from the outside in: prefix, action name, HTTP method, JSON body, then the fields of
// the action. Nothing is changed until the fields an action needs have been accepted.
std::optional<HttpResponse> Control::answer(const HttpRequest& request) {
    const std::string_view path = request.path;
    // The added slash keeps a longer path that merely begins with the prefix from being taken;
    // nothing returned means the request is not for this surface.
    if (!path.starts_with(prefix_ + "/")) return std::nullopt;
    const std::string_view action = path.substr(prefix_.size() + 1);

    // Handled before the rest because it is the one action read with GET and has no body.
    if (action == "state") {
        if (request.method != "GET")
            return error_response(405, "invalid_request", "GET bekleniyor");
        // Optional: without it "live" is 0 and "voice" is empty, while "held" counts waiting
        // requests whatever their user.
        const auto user_id = request.query_param("user_id");
        return ok({{"held", faults_.held_now()},
                   {"live", user_id ? gateway_.live_connections(*user_id) : 0},
                   {"voice", user_id ? model_.voice_room_of(*user_id) : std::string()}});
    }
    // An unknown name gets 404 whatever its method. The end of this function relies on this list:
    // a new action added here without its own branch would run as "send".
    if (action != "drop" && action != "hold" && action != "release" && action != "emit" &&
        action != "send" && action != "forget" && action != "silence" && action != "heartbeat") {
        return error_response(404, "not_found", "bilinmeyen denetim");
    }
    if (request.method != "POST") return error_response(405, "invalid_request", "POST bekleniyor");
    auto parsed = json_object_body(request);
    if (!parsed) return to_response(parsed.error());
    const json::object& body = *parsed;

    if (action == "drop") {
        const auto user_id = named_user(model_, body);
        if (!user_id) return bad("bilinmeyen kullanici");
        const auto style = string_field(body, "style").value_or("reset");
        // Checked before the conversion below, which would otherwise turn any misspelt style into
        // a reset.
        if (style != "close" && style != "reset") return bad("style: close ya da reset");
        return ok({{"dropped", gateway_.drop_user(*user_id, style == "close" ? DropStyle::close
                                                                             : DropStyle::reset)}});
    }
    if (action == "heartbeat") {
        const auto interval = count_field(body, "interval_ms");
        // count_field lets zero through, so it is refused here.
        if (!interval || *interval == 0) return bad("eksik ya da gecersiz alan: interval_ms");
        gateway_.set_heartbeat_interval(std::chrono::milliseconds(*interval));
        return ok({});
    }
    if (action == "silence") {
        const auto user_id = named_user(model_, body);
        if (!user_id) return bad("bilinmeyen kullanici");
        const auto how = string_field(body, "how").value_or("both");
        if (how != "both" && how != "outgoing") return bad("how: both ya da outgoing");
        return ok(
            {{"silenced", gateway_.silence_user(
                              *user_id, how == "both" ? Silence::both_ways : Silence::outgoing)}});
    }
    if (action == "forget") {
        const auto user_id = named_user(model_, body);
        if (!user_id) return bad("bilinmeyen kullanici");
        const auto streams = gateway_.streams_of(*user_id);
        for (const auto& stream : streams) gateway_.forget_stream(stream);
        // The number of streams found, so a known user without streams gets 0 and not an error.
        return ok({{"forgotten", streams.size()}});
    }
    if (action == "hold") {
        const auto route_path = string_field(body, "path");
        if (!route_path || route_path->empty()) return bad("eksik alan: path");
        // One request by default, unlike Faults::script, whose own default of 0 holds for ever. A
        // "times" that is present but invalid is an error and does not fall back to 1.
        std::size_t times = 1;
        if (body.contains("times")) {
            const auto number = count_field(body, "times");
            if (!number) return bad("gecersiz times");
            times = *number;
        }
        // A missing method becomes the empty string, which Route::matches takes as any method.
        const FaultId id = faults_.script(
            {.method = string_field(body, "method").value_or(""), .path = *route_path},
            Fault::hold(), times);
        return ok({{"id", id}});
    }
    if (action == "release") {
        const auto id = count_field(body, "id");
        if (!id) return bad("eksik ya da gecersiz alan: id");
        // Released first, then counted: a released rule takes no more requests, so the number is
        // final. An id that no rule has gives 0 hits, not an error.
        faults_.release(*id);
        return ok({{"hits", faults_.hits(*id)}});
    }
    // Only "emit" and "send" get this far, and both need an "op". A missing "d" becomes an empty
    // object; a given one is passed on as it is, whatever its JSON type.
    const auto op = string_field(body, "op");
    if (!op || op->empty()) return bad("eksik alan: op");
    const json::value* d = body.if_contains("d");
    const json::value data = d ? *d : json::value(json::object{});
    if (action == "emit") {
        // A "server_id" wins over a user named in the same body.
        if (auto server_id = string_field(body, "server_id")) {
            return ok({{"reached", gateway_.emit_to_server(*server_id, *op, data)}});
        }
        const auto user_id = named_user(model_, body);
        if (!user_id) return bad("bilinmeyen kullanici ya da sunucu");
        return ok({{"reached", gateway_.emit_to_user(*user_id, *op, data)}});
    }
    // What is left is "send". The reply is an empty object, so it tells nothing of how the gateway
    // answered the frame.
    const auto user_id = named_user(model_, body);
    if (!user_id) return bad("bilinmeyen kullanici");
    gateway_.answer_as(*user_id, *op, data);
    return ok();
}

}  // namespace pelmaris::testserver
