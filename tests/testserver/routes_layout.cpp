// Categories and the channel layout of a server, with the "layout" event the service sends the
// server's subscribers after each change:
//   POST   /api/v1/servers/{sid}/categories {"name"}      -> 200 {"id","name"}
//   PATCH  /api/v1/servers/{sid}/categories/{cid} {"name"} -> 204
//   DELETE /api/v1/servers/{sid}/categories/{cid}          -> 204
//   PUT    /api/v1/servers/{sid}/layout {"category_ids": [..], "channels": [{"id","category_id"}]}
//          -> 200 with the layout as GET .../layout answers it
//   PUT    /api/v1/servers/{sid}/channel-order {"channel_ids": [..]}
//          -> 200 with the layout; the subscribers get channel_order with the whole new order
//          (the reorder another client makes; this client writes the layout instead)
// Who may do what, and the layout rules: model_layout.cpp.
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// Sends the layout the model has just returned, so callers run it after the model call has
// succeeded and a refused change reaches no subscriber. The server is taken from the route's sid,
// which means it fits handlers under /servers/{sid}. Without a gateway it does nothing and the
// HTTP answer stays the same.
void emit_layout(RouteContext& context, const Layout& layout) {
    if (context.gateway) {
        context.gateway->emit_to_server(context.param("sid"), "layout", layout_json(layout));
    }
}

// Builds the 400 answer for a body of the wrong shape. Refusals by the model take the other path,
// to_response(error), which keeps the model's own error.
HttpResponse invalid(std::string_view message) {
    return error_response(400, "invalid_request", message);
}

// Checks the body first, then lets the model create the category, tells the subscribers and
// answers with the new record alone.
HttpResponse create_category(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    if (!name) return invalid("eksik alan: name");
    auto layout = context.model.create_category(context.user_id, context.param("sid"), *name);
    if (!layout) return to_response(layout.error());
    emit_layout(context, *layout);
    // The model returns the whole layout, not the new category. Its last entry is taken as the one
    // just created, so this relies on the model appending new categories at the end. The reference
    // points into layout, which must outlive the answer built below.
    const CategoryInfo& created = layout->categories.back();
    return json_response(200,
                         json::serialize(json::object{{"id", created.id}, {"name", created.name}}));
}

// Same steps as create_category, but the model also gets the cid from the path and the answer has
// no body. The new name reaches clients through the layout event.
HttpResponse rename_category(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto name = string_field(*body, "name");
    if (!name) return invalid("eksik alan: name");
    auto layout = context.model.rename_category(context.user_id, context.param("sid"),
                                                context.param("cid"), *name);
    if (!layout) return to_response(layout.error());
    emit_layout(context, *layout);
    return no_content_response();
}

// Reads no body. The model answers with the layout left after the deletion, and that is what the
// subscribers get.
HttpResponse delete_category(RouteContext& context) {
    auto layout =
        context.model.delete_category(context.user_id, context.param("sid"), context.param("cid"));
    if (!layout) return to_response(layout.error());
    emit_layout(context, *layout);
    return no_content_response();
}

// Checks only the shape of the two lists and copies them into plain vectors. Whether the ids exist
// and the arrangement is allowed is left to the model, which sees both lists in one call.
HttpResponse write_layout(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto* category_list = body->if_contains("category_ids");
    const auto* channel_list = body->if_contains("channels");
    // if_contains gives a null pointer for a missing key, so each pointer is tested before
    // is_array. Empty arrays pass this check and go on to the model.
    if (!category_list || !category_list->is_array() || !channel_list ||
        !channel_list->is_array()) {
        return invalid("eksik alan: category_ids, channels");
    }
    std::vector<std::string> category_ids;
    for (const auto& id : category_list->get_array()) {
        // One entry of the wrong type refuses the whole request. With ["a", 5] the first id is
        // already copied, but the model has not been called yet, so nothing changes.
        if (!id.is_string()) return invalid("category_ids metin listesi olmali");
        category_ids.emplace_back(id.get_string());
    }
    std::vector<std::pair<std::string, std::string>> channels;
    for (const auto& item : channel_list->get_array()) {
        const auto* channel = item.if_object();
        // An item that is not an object gives a null pointer here, and both fields then become
        // nullopt. This way a bare number and an object without an id end in the same 400.
        const auto id = channel ? string_field(*channel, "id") : std::nullopt;
        const auto category = channel ? string_field(*channel, "category_id") : std::nullopt;
        if (!id || !category) return invalid("channels ogeleri {id, category_id} olmali");
        // The request's order is kept: {"id": "c1", "category_id": "k1"} becomes the pair ("c1",
        // "k1") at the same position.
        channels.emplace_back(*id, *category);
    }
    auto layout =
        context.model.write_layout(context.user_id, context.param("sid"), category_ids, channels);
    if (!layout) return to_response(layout.error());
    emit_layout(context, *layout);
    return json_response(200, json::serialize(layout_json(*layout)));
}

// Parses like write_layout but takes a single flat list. It does not call emit_layout, because the
// subscribers get a channel_order event here.
HttpResponse order_channels(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto* list = body->if_contains("channel_ids");
    if (!list || !list->is_array()) return invalid("eksik alan: channel_ids");
    std::vector<std::string> channel_ids;
    for (const auto& id : list->get_array()) {
        if (!id.is_string()) return invalid("channel_ids metin listesi olmali");
        channel_ids.emplace_back(id.get_string());
    }
    auto layout = context.model.order_channels(context.user_id, context.param("sid"), channel_ids);
    if (!layout) return to_response(layout.error());
    if (context.gateway) {
        json::array order;
        // The ids come from the layout the model returned, not from the request, so the event
        // shows the order as the model holds it.
        for (const auto& channel : layout->channels) order.emplace_back(channel.id);
        context.gateway->emit_to_server(
            context.param("sid"), "channel_order",
            json::object{{"server_id", context.param("sid")}, {"channel_ids", std::move(order)}});
    }
    return json_response(200, json::serialize(layout_json(*layout)));
}

}  // namespace

// The handlers pass context.user_id to the model as the one who acts, so all of these routes ask
// for bearer access.
void add_layout_routes(Router& router) {
    router.add("POST", "/api/v1/servers/{sid}/categories", Access::bearer, create_category);
    router.add("PATCH", "/api/v1/servers/{sid}/categories/{cid}", Access::bearer, rename_category);
    router.add("DELETE", "/api/v1/servers/{sid}/categories/{cid}", Access::bearer, delete_category);
    router.add("PUT", "/api/v1/servers/{sid}/layout", Access::bearer, write_layout);
    router.add("PUT", "/api/v1/servers/{sid}/channel-order", Access::bearer, order_channels);
}

}  // namespace pelmaris::testserver
