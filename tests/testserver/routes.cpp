/*
 * Puts the routes of the separate API areas on one router. The order matters only when two equally
 * literal patterns match the same method and path, because dispatch then keeps the one added
 * first.
 */
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

void add_all_routes(Router& router) {
    add_auth_routes(router);
    add_profile_routes(router);
    add_image_routes(router);
    add_server_routes(router);
    add_social_routes(router);
    add_account_routes(router);
    add_message_routes(router);
    add_history_routes(router);
    add_role_routes(router);
    add_channel_routes(router);
    add_invite_routes(router);
    add_relation_routes(router);
    add_layout_routes(router);
    add_server_settings_routes(router);
    add_voice_routes(router);
    add_own_profile_routes(router);
    add_moderation_routes(router);
    add_discord_routes(router);
}

}  // namespace pelmaris::testserver
