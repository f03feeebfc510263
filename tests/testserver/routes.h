#pragma once
// Every area of the REST API adds its routes here, one file each.

#include <boost/json/object.hpp>

#include "tests/testserver/model.h"
#include "tests/testserver/router.h"

namespace pelmaris::testserver {

void add_auth_routes(Router& router);     // routes_auth.cpp: /api/v1/auth/...
void add_profile_routes(Router& router);  // routes_profile.cpp: /api/v1/users/{uid}/profile
void add_image_routes(Router& router);    // routes_images.cpp: /api/v1/images/{hash}; store_image()
// Adds an image to the images every test server serves; returns its hash.
std::string store_image(std::string bytes);
void add_server_routes(Router& router);  // routes_servers.cpp: /api/v1/servers/{sid}/<lists>
// A server layout as GET .../layout answers it and the "layout" event carries it.
boost::json::object layout_json(const Layout& layout);
void add_social_routes(Router& router);  // routes_social.cpp: /api/v1/users/@me/<lists>
// A relationship record as GET .../friends lists it and friend_update carries it.
boost::json::object relationship_json(const Model& model, const RelationshipInfo& relationship);
// The dm_create event of a DM for one of its two users.
boost::json::object dm_create_json(const Model& model, const DmInfo& dm, const std::string& user);
void add_account_routes(Router& router);   // routes_account.cpp: DELETE /api/v1/users/@me
void add_message_routes(Router& router);   // routes_messages.cpp: acks, mutes, notices read
void add_history_routes(Router& router);   // routes_history.cpp: GET channel messages
void add_role_routes(Router& router);      // routes_roles.cpp: roles, ranks, ownership
void add_channel_routes(Router& router);   // routes_channels.cpp: channel changes
void add_invite_routes(Router& router);    // routes_invites.cpp: new servers, invites, joining
void add_relation_routes(Router& router);  // routes_relations.cpp: friends, DMs, blocks
void add_layout_routes(Router& router);    // routes_layout.cpp: categories and the layout
void add_server_settings_routes(Router& router);  // routes_server_settings.cpp
void add_voice_routes(Router& router);            // routes_voice.cpp: /api/v1/voice/ice
// routes_own_profile.cpp: PATCH /api/v1/users/@me/profile, PUT/DELETE /api/v1/users/@me/{kind}
void add_own_profile_routes(Router& router);
// The UserProfile record of an account, with its image hashes.
boost::json::object profile_json(const Model& model, const Account& account);
void add_moderation_routes(Router& router);  // routes_moderation.cpp: time-outs, bans, reports
void add_discord_routes(Router& router);     // routes_discord.cpp: /api/v1/discord/...

// The whole API.
void add_all_routes(Router& router);

}  // namespace pelmaris::testserver
