// Friend requests, DM channels and blocks (decision 26 in model.h): POST
// /api/v1/users/@me/friends, POST .../friends/{uid}/accept, DELETE .../friends/{uid}, POST
// /api/v1/users/@me/channels, PUT and DELETE /api/v1/users/@me/blocks/{uid}. Every change is
// told to both users on the gateway.
#include <boost/json/serialize.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// The id is kept even when the account cannot be found; the name then falls back to "?", so the
// record has both fields in either case.
json::object user_json(const Model& model, const std::string& user_id) {
    const auto account = model.account(user_id);
    return {{"id", user_id}, {"username", account ? account->username : "?"}};
}

// Each user gets the relationship from their own side: a receives a_view and b receives b_view.
// Swapping the views would show each user a record about themselves.
void tell_both(RouteContext& context, const FriendChange& change) {
    if (!context.gateway) return;
    context.gateway->emit_to_user(change.a, "friend_update",
                                  relationship_json(context.model, change.a_view));
    context.gateway->emit_to_user(change.b, "friend_update",
                                  relationship_json(context.model, change.b_view));
}

// The ids are crossed on purpose, since each side must be told who disappeared from its list. For
// users 1 and 2, user 1 gets {"user_id": 2} and user 2 gets {"user_id": 1}.
void tell_removed(RouteContext& context, const std::string& a, const std::string& b) {
    if (!context.gateway) return;
    context.gateway->emit_to_user(a, "friend_remove", json::object{{"user_id", b}});
    context.gateway->emit_to_user(b, "friend_remove", json::object{{"user_id", a}});
}

// Serves both block routes. The model's value tells whether the change also ended a relationship
// between the two users.
HttpResponse set_blocked(RouteContext& context, bool blocked) {
    const std::string target = context.param("uid");
    auto ended = context.model.set_blocked(context.user_id, target, blocked);
    if (!ended) return to_response(ended.error());
    if (context.gateway) {
        // Goes to the caller's sessions only. The target is not sent the block itself.
        context.gateway->emit_to_user(context.user_id, "block_update",
                                      json::object{{"user_id", target}, {"blocked", blocked}});
    }
    // Both sides hear friend_remove, but only if something ended. Blocking someone with no
    // relationship to the caller sends block_update alone.
    if (*ended) tell_removed(context, context.user_id, target);
    return no_content_response();
}

}  // namespace

void add_relation_routes(Router& router) {
    router.add("POST", "/api/v1/users/@me/friends", Access::bearer, [](RouteContext& context) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto username = string_field(*body, "username");
        if (!username) return error_response(400, "invalid_request", "eksik alan: username");
        // The request names the other user by username, while the other friend routes take an id.
        // The model's change carries both ids and views, which is what tell_both needs.
        auto change = context.model.send_friend_request(context.user_id, *username);
        if (!change) return to_response(change.error());
        tell_both(context, *change);
        return json_response(200, "{}");
    });
    router.add("POST", "/api/v1/users/@me/friends/{uid}/accept", Access::bearer,
               [](RouteContext& context) {
                   // The uid is the other user, and the caller is the one who accepts. The result
                   // has the same form as for a new request, so both sides are updated in the same
                   // way.
                   auto change = context.model.accept_friend(context.user_id, context.param("uid"));
                   if (!change) return to_response(change.error());
                   tell_both(context, *change);
                   return no_content_response();
               });
    router.add("DELETE", "/api/v1/users/@me/friends/{uid}", Access::bearer,
               [](RouteContext& context) {
                   const std::string other = context.param("uid");
                   auto removed = context.model.remove_friend(context.user_id, other);
                   if (!removed) return to_response(removed.error());
                   // The model returns no views here, so the two ids are enough for the events.
                   tell_removed(context, context.user_id, other);
                   return no_content_response();
               });
    router.add("POST", "/api/v1/users/@me/channels", Access::bearer, [](RouteContext& context) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto other = string_field(*body, "user_id");
        if (!other) return error_response(400, "invalid_request", "eksik alan: user_id");
        auto opened = context.model.open_dm_with(context.user_id, *other);
        if (!opened) return to_response(opened.error());
        // The result pairs the DM with a flag that tells whether this call created it. Both names
        // refer into opened, which must stay alive until the answer is built.
        const auto& [dm, made] = *opened;
        // Opening a DM that already exists gives the same 200 with its id but sends no event, so
        // repeating the request does not announce the channel again.
        if (made && context.gateway) {
            for (const auto& user : dm.member_ids) {
                // The record is built once per member, because its content depends on who receives
                // it.
                context.gateway->emit_to_user(user, "dm_create",
                                              dm_create_json(context.model, dm, user));
            }
        }
        // Lists only the other user, not the caller, so the array has one entry.
        json::array recipients{user_json(context.model, *other)};
        return json_response(
            200, json::serialize(json::object{{"id", dm.id}, {"recipients", recipients}}));
    });
    // The direction comes from the method alone; neither block route reads a body.
    router.add("PUT", "/api/v1/users/@me/blocks/{uid}", Access::bearer,
               [](RouteContext& context) { return set_blocked(context, true); });
    router.add("DELETE", "/api/v1/users/@me/blocks/{uid}", Access::bearer,
               [](RouteContext& context) { return set_blocked(context, false); });
}

}  // namespace pelmaris::testserver
