// The voice area's REST route: GET /api/v1/voice/ice, the ICE servers with a TURN credential
// issued for the caller.
#include <boost/json/serialize.hpp>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

namespace json = boost::json;

void add_voice_routes(Router& router) {
    router.add("GET", "/api/v1/voice/ice", Access::bearer, [](RouteContext& context) {
        const json::value body{
            {"ice_servers", json::array{{{"urls", json::array{"stun:127.0.0.1:3478"}}},
                                        {{"urls", json::array{"turn:127.0.0.1:3478?transport=udp"}},
                                         {"username", "turn-" + context.user_id},
                                         {"credential", "kimlik-" + context.user_id}}}}};
        return json_response(200, json::serialize(body));
    });
}

}  // namespace pelmaris::testserver
