// Read marks, mutes and notices (decision 25 in model.h): PUT /api/v1/channels/{cid}/ack
// (read_state to the user's sessions), PUT and DELETE /api/v1/users/@me/mutes/{target},
// POST /api/v1/users/@me/notices/read.
#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

// Status 204 carries no body, so the content type is cleared as well.
HttpResponse no_content() {
    HttpResponse response;
    response.status = 204;
    response.content_type.clear();
    return response;
}

// Shared by the PUT and DELETE mute routes, which differ only in the flag. The event goes out
// after the model has accepted the change, and its muted value tells the user's sessions which way
// it went.
HttpResponse set_mute(RouteContext& context, bool muted) {
    const std::string& target = context.param("target");
    auto changed = context.model.set_muted(context.user_id, target, muted);
    if (!changed) return to_response(changed.error());
    if (context.gateway) {
        context.gateway->emit_to_user(context.user_id, "mute_update",
                                      {{"target_id", target}, {"muted", muted}});
    }
    return no_content();
}

}  // namespace

void add_message_routes(Router& router) {
    router.add("PUT", "/api/v1/channels/{cid}/ack", Access::bearer, [](RouteContext& context) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto message_id = string_field(*body, "message_id");
        if (!message_id) return error_response(400, "invalid_request", "eksik alan: message_id");
        // The model decides where the mark ends up. The event below therefore carries
        // acked->last_read_id and not the message_id from the request.
        auto acked = context.model.ack_channel(context.user_id, context.param("cid"), *message_id);
        if (!acked) return to_response(acked.error());
        // The user's other sessions hear of the raised mark, as the service tells them.
        if (context.gateway) {
            context.gateway->emit_to_user(
                context.user_id, "read_state",
                {{"channel_id", acked->channel_id}, {"last_read_id", acked->last_read_id}});
        }
        return no_content();
    });
    // The path names the target and the method gives the direction, so neither mute route reads a
    // body.
    router.add("PUT", "/api/v1/users/@me/mutes/{target}", Access::bearer,
               [](RouteContext& context) { return set_mute(context, true); });
    router.add("DELETE", "/api/v1/users/@me/mutes/{target}", Access::bearer,
               [](RouteContext& context) { return set_mute(context, false); });
    router.add("POST", "/api/v1/users/@me/notices/read", Access::bearer, [](RouteContext& context) {
        // Covers the caller's notices in one call, with no ids in the request. There is no error
        // branch and no gateway event, so the answer is 204.
        context.model.mark_notices_read(context.user_id);
        return no_content();
    });
}

}  // namespace pelmaris::testserver
