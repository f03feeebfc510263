// Settings of a server, with the events the service sends the server's subscribers:
//   PATCH  /api/v1/servers/{sid} {"name"}          -> server_update; 200 {"id","name","icon_hash"}
//   PUT    /api/v1/servers/{sid}/icon (raw bytes)  -> server_update; 200 as above
//   DELETE /api/v1/servers/{sid}/icon              -> server_update; 200 as above (icon null)
//   DELETE /api/v1/servers/{sid} {"confirm_name"}  -> server_delete; 204
// The icon upload needs application/octet-stream and at least one byte (400 invalid_request);
// the bytes are served at /api/v1/images/{hash}. Who may do what: model_server_settings.cpp.
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

HttpResponse updated(RouteContext& context, const ModelResult<ServerInfo>& server) {
    if (!server) return to_response(server.error());
    json::object record{
        {"id", server->id}, {"name", server->name}, {"icon_hash", text_or_null(server->icon_hash)}};
    if (context.gateway) {
        context.gateway->emit_to_server(server->id, "server_update", record);
    }
    return json_response(200, json::serialize(record));
}

HttpResponse rename_server(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    if (!name) return error_response(400, "invalid_request", "eksik alan: name");
    return updated(context,
                   context.model.rename_server(context.user_id, context.param("sid"), *name));
}

HttpResponse upload_icon(RouteContext& context) {
    const auto type = context.request.header("Content-Type");
    if (!type || *type != "application/octet-stream") {
        return error_response(400, "invalid_request", "gorsel application/octet-stream olmali");
    }
    if (context.request.body.empty()) return error_response(400, "invalid_request", "gorsel bos");
    const std::string hash = store_image(context.request.body);
    return updated(context,
                   context.model.change_server_icon(context.user_id, context.param("sid"), hash));
}

HttpResponse remove_icon(RouteContext& context) {
    return updated(context,
                   context.model.change_server_icon(context.user_id, context.param("sid"), ""));
}

HttpResponse delete_server(RouteContext& context) {
    std::string confirm;
    if (!context.request.body.empty()) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        confirm = string_field(*body, "confirm_name").value_or("");
    }
    const std::string sid = context.param("sid");
    auto deleted = context.model.delete_server(context.user_id, sid, confirm);
    if (!deleted) return to_response(deleted.error());
    if (context.gateway)
        context.gateway->emit_to_server(sid, "server_delete", {{"server_id", sid}});
    return no_content_response();
}

}  // namespace

void add_server_settings_routes(Router& router) {
    router.add("PATCH", "/api/v1/servers/{sid}", Access::bearer, rename_server);
    router.add("PUT", "/api/v1/servers/{sid}/icon", Access::bearer, upload_icon);
    router.add("DELETE", "/api/v1/servers/{sid}/icon", Access::bearer, remove_icon);
    router.add("DELETE", "/api/v1/servers/{sid}", Access::bearer, delete_server);
}

}  // namespace pelmaris::testserver
