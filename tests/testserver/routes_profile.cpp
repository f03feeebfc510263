// GET /api/v1/users/{uid}/profile ("@me" for the caller): the UserProfile record.
#include <boost/json/serialize.hpp>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

void add_profile_routes(Router& router) {
    router.add("GET", "/api/v1/users/{uid}/profile", Access::bearer, [](RouteContext& context) {
        // user_param is used instead of param so that "@me" leads to the caller's own account. An
        // id without an account ends in the 404 below.
        const auto account = context.model.account(context.user_param("uid"));
        if (!account) return error_response(404, "not_found", "kullanici bulunamadi");
        return json_response(200, boost::json::serialize(profile_json(context.model, *account)));
    });
}

}  // namespace pelmaris::testserver
