// Channel changes of a server, with the events the service sends its subscribers:
//   POST   /api/v1/servers/{sid}/channels {"name","type","category_id"} -> channel_create;
//          answers the channel {"id","server_id","name","type","category_id","position"}
//   PATCH  /api/v1/servers/{sid}/channels/{cid} {"name"}                -> channel_update
//   DELETE /api/v1/servers/{sid}/channels/{cid}                         -> channel_delete
// Renames and deletions answer 204 without a body. Who may do what: model_channels.cpp.
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// Takes the server from the {sid} path parameter, so it works only for routes whose pattern has
// that name. Without a gateway the event is dropped and the request still succeeds. The object is
// taken by value, which lets create_channel pass its record and still use it for the reply.
void emit(RouteContext& context, std::string_view op, json::object d) {
    if (context.gateway) {
        context.gateway->emit_to_server(context.param("sid"), std::string(op), std::move(d));
    }
}

HttpResponse create_channel(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    const auto type = string_field(*body, "type");
    // Only presence and the string type are checked here; a name or type the model refuses comes
    // back as the model's own error.
    if (!name || !type) return error_response(400, "invalid_request", "eksik alan: name, type");
    // A category that is missing, null or not a string becomes "", meaning none. On the way out
    // text_or_null turns an empty category_id back into null.
    const auto category = string_field(*body, "category_id").value_or("");
    auto created =
        context.model.create_channel(context.user_id, context.param("sid"), *name, *type, category);
    if (!created) return to_response(created.error());
    // These names refer into created, which therefore has to stay alive until the record is built.
    const auto& [channel, position] = *created;
    json::object record{{"id", channel.id},
                        {"server_id", channel.server_id},
                        {"name", channel.name},
                        {"type", channel.type},
                        {"category_id", text_or_null(channel.category_id)},
                        {"position", position}};
    // Sent only after the model has accepted the change, so subscribers do not hear of a refused
    // one. The event and the reply carry the same record.
    emit(context, "channel_create", record);
    return json_response(200, json::serialize(record));
}

HttpResponse rename_channel(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    if (!name) return error_response(400, "invalid_request", "eksik alan: name");
    auto renamed = context.model.rename_channel(context.user_id, context.param("sid"),
                                                context.param("cid"), *name);
    if (!renamed) return to_response(renamed.error());
    // The id and name come from the model's result and not from the request, so the event tells
    // what the model returned.
    emit(context, "channel_update", {{"id", renamed->id}, {"name", renamed->name}});
    return no_content_response();
}

HttpResponse delete_channel(RouteContext& context) {
    // No body is read: the caller and the two path parameters say everything. The event carries
    // just the channel's id, taken from the path.
    auto deleted =
        context.model.delete_channel(context.user_id, context.param("sid"), context.param("cid"));
    if (!deleted) return to_response(deleted.error());
    emit(context, "channel_delete", {{"id", context.param("cid")}});
    return no_content_response();
}

}  // namespace

// All three are bearer routes, since the handlers pass context.user_id to the model as the one who
// acts. PATCH and DELETE share a path pattern and are told apart by method alone.
void add_channel_routes(Router& router) {
    router.add("POST", "/api/v1/servers/{sid}/channels", Access::bearer, create_channel);
    router.add("PATCH", "/api/v1/servers/{sid}/channels/{cid}", Access::bearer, rename_channel);
    router.add("DELETE", "/api/v1/servers/{sid}/channels/{cid}", Access::bearer, delete_channel);
}

}  // namespace pelmaris::testserver
