// My own profile: PATCH /api/v1/users/@me/profile (display_name, bio), PUT and DELETE
// /api/v1/users/@me/{avatar|banner} (raw image bytes). Each answers the whole updated profile and
// tells the user's sessions and servers with user_update, and the records that name the user
// elsewhere anew: friend_update to everyone with a relationship to the user, dm_create to the
// user's DM partners (user_update leaves friends and DM titles as they were).
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

namespace json = boost::json;

namespace {

// The {kind} routes match any single segment after @me, so this check is what limits them to the
// two image kinds.
bool is_image_kind(const std::string& kind) {
    return kind == "avatar" || kind == "banner";
}

// Uses context.gateway without a check, so the caller must have made sure there is one.
void tell_relations(RouteContext& context) {
    const Model& model = context.model;
    for (const auto& mine : model.relationships_of(context.user_id)) {
        // A relationship record is written from its holder's side. When A changes the profile and
        // B is related to A, B needs B's record about A, so B's list is searched for the entry
        // naming A. If there is none, B is sent nothing.
        for (const auto& theirs : model.relationships_of(mine.user_id)) {
            if (theirs.user_id != context.user_id) continue;
            context.gateway->emit_to_user(mine.user_id, "friend_update",
                                          relationship_json(model, theirs));
        }
    }
    for (const auto& dm : model.dms_of(context.user_id)) {
        // The peer is whichever of the two members is not the caller. The record is then built for
        // that peer, because each side sees the DM under the other's name.
        const std::string& peer =
            dm.member_ids[0] == context.user_id ? dm.member_ids[1] : dm.member_ids[0];
        context.gateway->emit_to_user(peer, "dm_create", dm_create_json(model, dm, peer));
    }
}

// The whole profile, and user_update to everyone who shows the user.
HttpResponse changed_profile(RouteContext& context) {
    // Must run after the change is stored: the account and the image hashes are read again here,
    // so the event and the answer both show the new state.
    const auto account = context.model.account(context.user_id);
    if (!account) return error_response(404, "not_found", "kullanici bulunamadi");
    if (context.gateway) {
        const auto images = context.model.profile_images(context.user_id);
        json::object event{{"user_id", account->id}, {"username", account->username}};
        // An image that is not set has no key in the event, just as in profile_json. After a
        // removal, clients learn of it from the missing key.
        if (!images.avatar_hash.empty()) event["avatar_hash"] = images.avatar_hash;
        if (!images.banner_hash.empty()) event["banner_hash"] = images.banner_hash;
        context.gateway->emit_to_user(context.user_id, "user_update", event);
        // One event goes out for each server the user is in, besides the one to the user's own
        // sessions.
        for (const auto& server : context.model.servers_of(context.user_id)) {
            context.gateway->emit_to_server(server.id, "user_update", event);
        }
        tell_relations(context);
    }
    return json_response(200, json::serialize(profile_json(context.model, *account)));
}

}  // namespace

// Kept outside the unnamed namespace because the GET profile route in routes_profile.cpp uses it
// too, which gives both answers the same fields. The image hashes are looked up separately, by
// account id, since they are not part of the account.
json::object profile_json(const Model& model, const Account& account) {
    json::object body;
    body["id"] = account.id;
    body["username"] = account.username;
    body["handle"] = account.handle;
    body["bio"] = account.bio;
    body["created_at"] = account.created_at;
    const auto images = model.profile_images(account.id);
    if (!images.avatar_hash.empty()) body["avatar_hash"] = images.avatar_hash;
    if (!images.banner_hash.empty()) body["banner_hash"] = images.banner_hash;
    return body;
}

void add_own_profile_routes(Router& router) {
    router.add("PATCH", "/api/v1/users/@me/profile", Access::bearer, [](RouteContext& context) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto display_name = string_field(*body, "display_name");
        const auto bio = string_field(*body, "bio");
        // At least one field must be present. Both optionals then go to the model as they are, so
        // a field that was not sent stays distinct from one sent as empty text.
        if (!display_name && !bio) return error_response(400, "invalid_request", "eksik alan");
        auto updated = context.model.update_profile(context.user_id, display_name, bio);
        if (!updated) return to_response(updated.error());
        return changed_profile(context);
    });
    router.add("PUT", "/api/v1/users/@me/{kind}", Access::bearer, [](RouteContext& context) {
        const std::string& kind = context.param("kind");
        // The kind is checked before the body, so an unknown kind gives 404 even when the body is
        // empty, and no image is stored for it.
        if (!is_image_kind(kind)) return error_response(404, "not_found", "bulunamadi");
        if (context.request.body.empty()) {
            return error_response(400, "invalid_request", "gorsel bos");
        }
        // store_image takes the raw bytes, and its result, not the bytes, is what the model keeps
        // for this kind.
        context.model.set_profile_image(context.user_id, kind, store_image(context.request.body));
        return changed_profile(context);
    });
    router.add("DELETE", "/api/v1/users/@me/{kind}", Access::bearer, [](RouteContext& context) {
        const std::string& kind = context.param("kind");
        if (!is_image_kind(kind)) return error_response(404, "not_found", "bulunamadi");
        // Goes through the same setter as the upload, with no image stored first. Removing an
        // image that was not set is not treated as an error here.
        context.model.set_profile_image(context.user_id, kind, "");
        return changed_profile(context);
    });
}

}  // namespace pelmaris::testserver
