// DELETE /api/v1/users/@me {"password"}: deletes the caller's account. A wrong password gets
// 403 wrong_password; an owner of servers gets 409 owns_servers with the servers named after the
// message's first ": "; success answers 204 without a body.
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

void add_account_routes(Router& router) {
    router.add("DELETE", "/api/v1/users/@me", Access::bearer, [](RouteContext& context) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto password = string_field(*body, "password");
        if (!password) return error_response(400, "invalid_request", "eksik alan: password");
        auto deleted = context.model.delete_account(context.user_id, *password);
        if (!deleted) return to_response(deleted.error());
        HttpResponse response;
        response.status = 204;
        response.content_type.clear();
        return response;
    });
}

}  // namespace pelmaris::testserver
