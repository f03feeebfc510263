// GET /api/v1/servers/{sid}/{channels,members,roles,layout}: the lists of one server, for its
// members only (decision 19 in model.h).
#include <boost/json/serialize.hpp>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

json::object channel_json(const ChannelInfo& channel) {
    return {{"id", channel.id}, {"name", channel.name}, {"type", channel.type}};
}

// The member record holds only an id and server data; the username and avatar are looked up in the
// model for each member. A member without an account is still listed, with "?" as the username.
json::object member_json(const Model& model, const MemberInfo& member) {
    const auto account = model.account(member.user_id);
    json::array role_ids;
    for (const auto& id : member.role_ids) role_ids.emplace_back(id);
    json::object body{{"id", member.user_id},
                      {"username", account ? account->username : "?"},
                      {"role", member.rank},
                      {"is_guest", member.is_guest},
                      {"role_ids", std::move(role_ids)},
                      {"timeout_until", text_or_null(member.timeout_until)}};
    // Member lists carry each member's avatar, as chat servers list them.
    const auto images = model.profile_images(member.user_id);
    // The avatar_hash key is left out when there is no avatar, while timeout_until is a key in
    // each record.
    if (!images.avatar_hash.empty()) body["avatar_hash"] = images.avatar_hash;
    return body;
}

// Uses the same four keys as the roles in the roles_update event, so a client can read the list
// and the event with the same code. Change both together.
json::object role_json(const RoleInfo& role) {
    return {
        {"id", role.id}, {"name", role.name}, {"color", role.color}, {"position", role.position}};
}

// A list of records as a JSON array reply, or the model's error.
template <class T, class ToJson>
HttpResponse list_response(const ModelResult<std::vector<T>>& list, ToJson to_json) {
    // An error from the model becomes the whole reply, so no partial list is sent. An empty list
    // is a success and gives [].
    if (!list) return to_response(list.error());
    json::array body;
    for (const auto& item : *list) body.push_back(to_json(item));
    return json_response(200, json::serialize(body));
}

}  // namespace

// Stands outside the unnamed namespace so that other sources can link to it. Categories and
// channels are two flat arrays in the layout's own order, and a channel points to its category by
// id instead of being nested in it.
boost::json::object layout_json(const Layout& layout) {
    json::array categories;
    for (const auto& category : layout.categories) {
        categories.push_back(json::object{{"id", category.id}, {"name", category.name}});
    }
    json::array channels;
    for (const auto& channel : layout.channels) {
        // Only the id and the category are given here; a channel's name and type come from the
        // channels route, joined by id.
        channels.push_back(
            json::object{{"id", channel.id}, {"category_id", text_or_null(channel.category_id)}});
    }
    return {{"server_id", layout.server_id},
            {"categories", std::move(categories)},
            {"channels", std::move(channels)}};
}

// Each handler passes the caller's id along with the server's, so the model decides whether this
// caller may see the list.
void add_server_routes(Router& router) {
    router.add("GET", "/api/v1/servers/{sid}/channels", Access::bearer, [](RouteContext& context) {
        return list_response(context.model.channels_of(context.user_id, context.param("sid")),
                             channel_json);
    });
    router.add("GET", "/api/v1/servers/{sid}/members", Access::bearer, [](RouteContext& context) {
        // Capturing the context by reference is sound because list_response calls the lambda only
        // before it returns.
        return list_response(context.model.members_of(context.user_id, context.param("sid")),
                             [&](const MemberInfo& m) { return member_json(context.model, m); });
    });
    router.add("GET", "/api/v1/servers/{sid}/roles", Access::bearer, [](RouteContext& context) {
        return list_response(context.model.roles_of(context.user_id, context.param("sid")),
                             role_json);
    });
    router.add("GET", "/api/v1/servers/{sid}/layout", Access::bearer, [](RouteContext& context) {
        // A layout is a single object, not a vector of records, so it does the error check itself
        // instead of using list_response.
        const auto layout = context.model.layout_of(context.user_id, context.param("sid"));
        if (!layout) return to_response(layout.error());
        return json_response(200, json::serialize(layout_json(*layout)));
    });
}

}  // namespace pelmaris::testserver
