// Moderation, with the events the service sends:
//   PUT    /api/v1/servers/{sid}/members/{uid}/timeout {"seconds","reason"} -> 200
//          {"timeout_until"}, member_update (with timeout_until) to the server's subscribers
//   DELETE /api/v1/servers/{sid}/members/{uid}/timeout   -> 204, member_update (without it)
//   DELETE /api/v1/channels/{cid}/messages/{mid} [{"reason"}] -> 204, message_delete {id,
//          channel_id} to the server's subscribers or both DM users
//   DELETE /api/v1/servers/{sid}/members/{uid} [{"reason"}]   -> 204, member_remove
//   POST   /api/v1/servers/{sid}/bans {"user_id","reason"}    -> 204, member_remove (a member)
//   DELETE /api/v1/servers/{sid}/bans/{uid}                   -> 204
//   POST   /api/v1/channels/{cid}/messages/{mid}/reports {"category","note"} -> 204
//   POST   /api/v1/users/{uid}/reports {"category","note"}    -> 204
//   POST   /api/v1/servers/{sid}/reports/{rid} {"actioned","resolution"} -> 204
//   GET    /api/v1/servers/{sid}/bans, /reports, /audit-log?limit=n -> JSON arrays
// Who may do what, and the texts: model_moderation.cpp. An absent body means no reason.
#include <fmt/format.h>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// The optional body's text field: "" when the body is empty or has no such string.
ModelResult<std::string> optional_text(const HttpRequest& request, std::string_view key) {
    if (request.body.empty()) return std::string();
    auto body = json_object_body(request);
    if (!body) return base::err(body.error());
    return string_field(*body, key).value_or("");
}

void emit_member_removed(RouteContext& context, const std::string& server_id,
                         const std::string& user_id) {
    if (!context.gateway) return;
    const json::object d{{"server_id", server_id}, {"user_id", user_id}};
    context.gateway->emit_to_server(server_id, "member_remove", d);
}

HttpResponse timeout(RouteContext& context, bool set) {
    std::optional<std::int64_t> seconds;
    std::string reason;
    if (set) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto* value = body->if_contains("seconds");
        if (!value || !value->is_number()) {
            return error_response(400, "invalid_request", "gecersiz sure");
        }
        if (value->is_int64()) seconds = value->as_int64();
        if (value->is_uint64()) seconds = static_cast<std::int64_t>(value->as_uint64());
        if (!seconds) seconds = -1;  // a fraction: refused by the model
        reason = string_field(*body, "reason").value_or("");
    }
    const std::string& server_id = context.param("sid");
    auto member = context.model.set_member_timeout(context.user_id, server_id, context.param("uid"),
                                                   seconds, reason);
    if (!member) return to_response(member.error());
    if (context.gateway) {
        json::object d{{"server_id", server_id}, {"user_id", member->user_id}};
        if (!member->timeout_until.empty()) d["timeout_until"] = member->timeout_until;
        context.gateway->emit_to_server(server_id, "member_update", d);
    }
    if (!set) return no_content_response();
    return json_response(200,
                         json::serialize(json::object{{"timeout_until", member->timeout_until}}));
}

HttpResponse delete_message(RouteContext& context) {
    auto reason = optional_text(context.request, "reason");
    if (!reason) return to_response(reason.error());
    auto deleted = context.model.delete_message(context.user_id, context.param("cid"),
                                                context.param("mid"), *reason);
    if (!deleted) return to_response(deleted.error());
    if (context.gateway) {
        const json::object d{{"id", deleted->message.id},
                             {"channel_id", deleted->message.channel_id}};
        if (deleted->server_id.empty()) {
            for (const auto& user : deleted->dm_users) {
                context.gateway->emit_to_user(user, "message_delete", d);
            }
        } else {
            context.gateway->emit_to_server(deleted->server_id, "message_delete", d);
        }
    }
    return no_content_response();
}

HttpResponse remove(RouteContext& context, const std::string& user_id, const std::string& reason,
                    bool ban) {
    const std::string& server_id = context.param("sid");
    auto was_member = context.model.remove_member(context.user_id, server_id, user_id, reason, ban);
    if (!was_member) return to_response(was_member.error());
    if (*was_member) emit_member_removed(context, server_id, user_id);
    return no_content_response();
}

HttpResponse kick(RouteContext& context) {
    auto reason = optional_text(context.request, "reason");
    if (!reason) return to_response(reason.error());
    return remove(context, context.param("uid"), *reason, false);
}

HttpResponse ban(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto user_id = string_field(*body, "user_id");
    if (!user_id) return error_response(400, "invalid_request", "eksik alan: user_id");
    return remove(context, *user_id, string_field(*body, "reason").value_or(""), true);
}

HttpResponse unban(RouteContext& context) {
    auto done = context.model.unban(context.user_id, context.param("sid"), context.param("uid"));
    return done ? no_content_response() : to_response(done.error());
}

}  // namespace

void add_moderation_routes(Router& router) {
    router.add("PUT", "/api/v1/servers/{sid}/members/{uid}/timeout", Access::bearer,
               [](RouteContext& context) { return timeout(context, true); });
    router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}/timeout", Access::bearer,
               [](RouteContext& context) { return timeout(context, false); });
    router.add("DELETE", "/api/v1/channels/{cid}/messages/{mid}", Access::bearer, delete_message);
    router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}", Access::bearer, kick);
    router.add("POST", "/api/v1/servers/{sid}/bans", Access::bearer, ban);
    router.add("DELETE", "/api/v1/servers/{sid}/bans/{uid}", Access::bearer, unban);
}

}  // namespace pelmaris::testserver
