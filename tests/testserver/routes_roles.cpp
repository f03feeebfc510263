// Roles, ranks and ownership of a server, with the events the service sends its subscribers:
//   POST   /api/v1/servers/{sid}/roles {"name","color"}            -> roles_update
//   PATCH  /api/v1/servers/{sid}/roles/{rid} {"name"?,"color"?}    -> roles_update
//   POST   /api/v1/servers/{sid}/roles/{rid}/move {"direction"}    -> roles_update
//   DELETE /api/v1/servers/{sid}/roles/{rid}                       -> roles_update, member_update
//   PUT/DELETE /api/v1/servers/{sid}/members/{uid}/roles/{rid}     -> member_update
//   PUT    /api/v1/servers/{sid}/members/{uid}/rank {"rank"}       -> member_update
//   POST   /api/v1/servers/{sid}/transfer {"user_id"}              -> member_update (both)
// Successful changes answer 204 without a body. Who may do what: model_roles.cpp.
#include <fmt/format.h>

#include <boost/json/array.hpp>

#include "core/base/unicode.h"
#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

HttpResponse missing_field(std::string_view name) {
    return error_response(400, "invalid_request", fmt::format("eksik alan: {}", name));
}

// The event carries every role in the vector it is given, not only the one that changed, so a
// subscriber can replace its list instead of merging. Without a gateway the change in the model
// stands and no event goes out.
void emit_roles(RouteContext& context, const std::vector<RoleInfo>& roles) {
    if (!context.gateway) return;
    json::array list;
    for (const auto& role : roles) {
        list.push_back(json::object{{"id", role.id},
                                    {"name", role.name},
                                    {"color", role.color},
                                    {"position", role.position}});
    }
    const std::string& server_id = context.param("sid");
    context.gateway->emit_to_server(server_id, "roles_update",
                                    json::object{{"server_id", server_id}, {"roles", list}});
}

// Sends one event for each member: a vector of three gives three member_update events, an empty
// one gives none.
void emit_members(RouteContext& context, const std::vector<MemberInfo>& members) {
    if (!context.gateway) return;
    const std::string& server_id = context.param("sid");
    for (const auto& member : members) {
        json::array role_ids(member.role_ids.begin(), member.role_ids.end());
        json::object d{{"server_id", server_id},
                       {"user_id", member.user_id},
                       {"role", member.rank},
                       {"role_ids", std::move(role_ids)}};
        // An absent timeout lifts one on the client: send it while it lasts.
        if (!member.timeout_until.empty()) d["timeout_until"] = member.timeout_until;
        context.gateway->emit_to_server(server_id, "member_update", std::move(d));
    }
}

// The roles after a change, or the model's error.
HttpResponse roles_changed(RouteContext& context, const ModelResult<std::vector<RoleInfo>>& roles) {
    // The error leaves before anything is emitted, so subscribers hear only of changes the model
    // accepted. The two helpers below keep the same order.
    if (!roles) return to_response(roles.error());
    emit_roles(context, *roles);
    return no_content_response();
}

HttpResponse members_changed(RouteContext& context,
                             const ModelResult<std::vector<MemberInfo>>& members) {
    if (!members) return to_response(members.error());
    emit_members(context, *members);
    return no_content_response();
}

// Wraps the one member in a vector so that emit_members stays the only place that builds a
// member_update.
HttpResponse member_changed(RouteContext& context, const ModelResult<MemberInfo>& member) {
    if (!member) return to_response(member.error());
    emit_members(context, {*member});
    return no_content_response();
}

// A colour as the client sends it: a JSON integer that fits 32 bits unsigned.
std::optional<std::uint32_t> color_field(const json::object& body) {
    // An absent colour and an unusable one both come back as nullopt. A caller that must tell them
    // apart has to look for the key itself, as edit_role does.
    const auto* value = body.if_contains("color");
    if (!value) return std::nullopt;
    // The Boost.JSON parser stores an integer as unsigned only when it is too large for a signed
    // 64-bit one, so a parsed colour in range takes the signed branch below. This branch serves
    // values that were built as unsigned.
    if (const auto* u = value->if_uint64(); u && *u <= 0xFFFFFFFFu) {
        return static_cast<std::uint32_t>(*u);
    }
    // The range check comes before the cast so that nothing is cut off: 4294967295 passes, while
    // -1 and 4294967296 give nullopt. A number written as 255.0 is a double and matches neither
    // branch.
    if (const auto* i = value->if_int64(); i && *i >= 0 && *i <= 0xFFFFFFFF) {
        return static_cast<std::uint32_t>(*i);
    }
    return std::nullopt;
}

HttpResponse create_role(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    // Only a missing name is refused here. A name of blanks alone is trimmed to an empty string
    // below and goes to the model, which decides on it.
    const auto name = string_field(*body, "name");
    if (!name) return missing_field("name");
    // A colour that is absent or that color_field does not accept becomes 0.
    return roles_changed(context, context.model.create_role(context.user_id, context.param("sid"),
                                                            base::trim_white_space(*name),
                                                            color_field(*body).value_or(0)));
}

HttpResponse edit_role(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    // Stays nullopt when the body gives no name, which tells the model apart "no name given" from
    // a name that is empty after trimming.
    std::optional<std::string> name;
    if (auto given = string_field(*body, "name")) name = base::trim_white_space(*given);
    // Separates the two meanings of nullopt from color_field: {"color":-1} is answered with 400,
    // while a body without the key goes on to the model with no colour.
    if (body->contains("color") && !color_field(*body)) {
        return error_response(400, "invalid_request", "gecersiz renk");
    }
    return roles_changed(context,
                         context.model.edit_role(context.user_id, context.param("sid"),
                                                 context.param("rid"), name, color_field(*body)));
}

HttpResponse move_role(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto direction = string_field(*body, "direction");
    // Both words are checked here because the call below passes only whether the direction is
    // "up"; any other text would otherwise count as "down". The test for a missing field comes
    // first, since comparing reads the optional.
    if (!direction || (*direction != "up" && *direction != "down")) {
        return error_response(400, "invalid_request", "yon 'up' veya 'down' olmali");
    }
    return roles_changed(context,
                         context.model.move_role(context.user_id, context.param("sid"),
                                                 context.param("rid"), *direction == "up"));
}

HttpResponse delete_role(RouteContext& context) {
    // On success the result is a pair: the roles that remain, and the members to announce.
    auto deleted =
        context.model.delete_role(context.user_id, context.param("sid"), context.param("rid"));
    if (!deleted) return to_response(deleted.error());
    // The role list goes out before the member events, so a subscriber has already dropped the
    // deleted role when the members' new role_ids arrive.
    emit_roles(context, deleted->first);
    emit_members(context, deleted->second);
    return no_content_response();
}

// Serves both PUT (give is true) and DELETE (give is false). The path names the member and the
// role, so no body is read.
HttpResponse member_role(RouteContext& context, bool give) {
    return member_changed(
        context, context.model.set_member_role(context.user_id, context.param("sid"),
                                               context.param("uid"), context.param("rid"), give));
}

HttpResponse member_rank(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto rank = string_field(*body, "rank");
    if (!rank) return missing_field("rank");
    // The rank goes on as plain text. Only its presence is checked here; whether the word is a
    // rank and whether the caller may grant it is the model's decision.
    return member_changed(context, context.model.set_rank(context.user_id, context.param("sid"),
                                                          context.param("uid"), *rank));
}

HttpResponse transfer(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto user_id = string_field(*body, "user_id");
    if (!user_id) return missing_field("user_id");
    // The caller is the one handing over, and the body names the receiver. One member_update
    // follows for each member the model returns.
    return members_changed(
        context, context.model.transfer_ownership(context.user_id, context.param("sid"), *user_id));
}

}  // namespace

// The names in braces must match what the handlers pass to context.param: sid, rid and uid. The
// two member role routes use lambdas because a handler takes only the context, so the give flag
// has to be fixed here.
void add_role_routes(Router& router) {
    router.add("POST", "/api/v1/servers/{sid}/roles", Access::bearer, create_role);
    router.add("PATCH", "/api/v1/servers/{sid}/roles/{rid}", Access::bearer, edit_role);
    router.add("POST", "/api/v1/servers/{sid}/roles/{rid}/move", Access::bearer, move_role);
    router.add("DELETE", "/api/v1/servers/{sid}/roles/{rid}", Access::bearer, delete_role);
    router.add("PUT", "/api/v1/servers/{sid}/members/{uid}/roles/{rid}", Access::bearer,
               [](RouteContext& context) { return member_role(context, true); });
    router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}/roles/{rid}", Access::bearer,
               [](RouteContext& context) { return member_role(context, false); });
    router.add("PUT", "/api/v1/servers/{sid}/members/{uid}/rank", Access::bearer, member_rank);
    router.add("POST", "/api/v1/servers/{sid}/transfer", Access::bearer, transfer);
}

}  // namespace pelmaris::testserver
