// POST /api/v1/servers (a new server owned by the caller), POST /api/v1/servers/{sid}/invites
// (a new invite code) and POST /api/v1/invites/{code} (join with a code; the server's members
// hear of the newcomer through member_add). Decisions 20 and 24 in model.h.
#include <boost/json/serialize.hpp>

#include "core/base/unicode.h"
#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// Compared with base::scalar_length of the trimmed name, not with its size in bytes.
constexpr std::size_t kServerNameLimit = 64;

// Used for both creating and joining, so a client reads the same server record from either reply.
// A server without an icon has icon_hash null.
json::object server_json(const ServerInfo& server) {
    return {{"id", server.id},
            {"name", server.name},
            {"owner_id", server.owner_id},
            {"icon_hash", text_or_null(server.icon_hash)}};
}

HttpResponse create_server(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    if (!name) return error_response(400, "invalid_request", "eksik alan: name");
    // Trimming comes before measuring: a name of spaces alone has length 0 and is refused, and
    // spaces around a name of 64 characters do not push it over the limit. The trimmed form is
    // also the one that is stored.
    const std::string trimmed = base::trim_white_space(*name);
    const std::size_t length = base::scalar_length(trimmed);
    if (length == 0 || length > kServerNameLimit) {
        return error_response(400, "invalid_request", "sunucu adi 1-64 karakter olmali");
    }
    const std::string id = context.model.create_server(context.user_id, trimmed);
    // create_server gives back only an id, so the record and the channels for the reply are read
    // from the model afterwards. The channels are those listed for the caller, who owns the new
    // server.
    const auto server = context.model.server(id);
    const auto channels = context.model.channels_of(context.user_id, id);
    if (!server || !channels) return error_response(500, "internal", "sunucu hatasi");
    json::array channel_list;
    for (const auto& channel : *channels) {
        channel_list.push_back(
            json::object{{"id", channel.id}, {"name", channel.name}, {"type", channel.type}});
    }
    json::object reply{{"server", server_json(*server)}, {"channels", std::move(channel_list)}};
    return json_response(201, json::serialize(reply));
}

HttpResponse make_invite(RouteContext& context) {
    // The model decides whether this caller may invite to the server; a refusal is passed on as
    // its error.
    const auto code = context.model.create_invite(context.user_id, context.param("sid"));
    if (!code) return to_response(code.error());
    json::object reply{{"code", *code}, {"server_id", context.param("sid")}};
    return json_response(201, json::serialize(reply));
}

HttpResponse join_invite(RouteContext& context) {
    const auto joined = context.model.join_invite(context.user_id, context.param("code"));
    if (!joined) return to_response(joined.error());
    // When added is false the join brought no new member: no event is sent, but the reply is the
    // same 200 with the server, so using a code again does no harm to the client.
    const auto& [server, added] = *joined;
    if (added && context.gateway) {
        const auto account = context.model.account(context.user_id);
        // Built by hand in the shape of a member list entry, with the fixed role "member". If the
        // account cannot be found, the name falls back to "?" and the event still goes out.
        json::object member{{"server_id", server.id},
                            {"id", context.user_id},
                            {"username", account ? account->username : "?"},
                            {"role", "member"},
                            {"is_guest", false}};
        // The joining member's avatar, as the member list carries it.
        const auto images = context.model.profile_images(context.user_id);
        // Left out when empty, unlike icon_hash in server_json, which is sent as null.
        if (!images.avatar_hash.empty()) member["avatar_hash"] = images.avatar_hash;
        context.gateway->emit_to_server(server.id, "member_add", member);
    }
    json::object reply{{"server", server_json(server)}};
    return json_response(200, json::serialize(reply));
}

}  // namespace

// The caller becomes the owner, the inviter or the new member, so each route needs the bearer
// check to supply user_id.
void add_invite_routes(Router& router) {
    router.add("POST", "/api/v1/servers", Access::bearer, create_server);
    router.add("POST", "/api/v1/servers/{sid}/invites", Access::bearer, make_invite);
    router.add("POST", "/api/v1/invites/{code}", Access::bearer, join_invite);
}

}  // namespace pelmaris::testserver
