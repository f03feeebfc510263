// The caller's own lists under /api/v1/users/@me/: DM channels, friends, notices, read states,
// mutes and blocks.
#include <boost/json/serialize.hpp>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// The short form of a user that the DM, friend and block lists share. An id without an account
// still gives a record, with "?" as the username, and avatar_hash appears only when there is one.
json::object user_summary(const Model& model, const std::string& user_id) {
    const auto account = model.account(user_id);
    json::object summary{{"id", user_id}, {"username", account ? account->username : "?"}};
    const auto images = model.profile_images(user_id);
    if (!images.avatar_hash.empty()) summary["avatar_hash"] = images.avatar_hash;
    return summary;
}

json::object dm_json(const Model& model, const DmInfo& dm, const std::string& caller) {
    // The other users only, as chat servers list them: clients title a DM by its recipients.
    const auto& ids = dm.member_ids;
    // Expects two members. With ids {a, b}, caller b gets a and caller a gets b; a caller who is
    // neither would get the first.
    const std::string& other = ids[0] == caller ? ids[1] : ids[0];
    json::array recipients{user_summary(model, other)};
    return {{"id", dm.id}, {"recipients", std::move(recipients)}};
}

json::object notice_json(const NoticeInfo& notice) {
    return {{"id", notice.id},
            {"kind", notice.kind},
            {"body", notice.body},
            {"created_at", notice.created_at},
            {"read_at", text_or_null(notice.read_at)}};
}

// Carries both message ids and the count as the model gives them; nothing is worked out from the
// ids here.
json::object read_state_json(const ReadStateInfo& state) {
    return {{"channel_id", state.channel_id},
            {"last_read_id", state.last_read_id},
            {"last_message_id", state.last_message_id},
            {"unread_count", state.unread_count}};
}

// Unlike the list_response of the server routes it has no error branch: the model returns the
// caller's own lists as plain vectors, and an empty one gives [].
template <class T, class ToJson>
HttpResponse array_response(const std::vector<T>& list, ToJson to_json) {
    json::array body;
    for (const auto& item : list) body.push_back(to_json(item));
    return json_response(200, json::serialize(body));
}

}  // namespace

// The handle sits beside the user summary, not in it, and is empty when the account is not found.
// An accepted value of false is sent as "pending"; incoming is sent in both cases.
json::object relationship_json(const Model& model, const RelationshipInfo& relationship) {
    const auto account = model.account(relationship.user_id);
    return {{"user", user_summary(model, relationship.user_id)},
            {"handle", account ? account->handle : ""},
            {"online", relationship.online},
            {"status", relationship.accepted ? "accepted" : "pending"},
            {"incoming", relationship.incoming}};
}

json::object dm_create_json(const Model& model, const DmInfo& dm, const std::string& user) {
    // The other user first: the client titles the DM by the first member that is not itself.
    const auto& ids = dm.member_ids;
    // The same choice as in dm_json, with the same need for two members.
    const std::string& peer = ids[0] == user ? ids[1] : ids[0];
    // Both users are listed, where dm_json lists only the other one. With ids {a, b} and user a
    // the order is b, a.
    json::array members{user_summary(model, peer), user_summary(model, user)};
    return {{"channel", json::object{{"id", dm.id}}}, {"members", std::move(members)}};
}

// None of these paths has a parameter: context.user_id, the bearer's own id, picks the lists, so a
// caller cannot ask for another user's. The lambdas that capture the context by reference are used
// up before array_response returns.
void add_social_routes(Router& router) {
    router.add("GET", "/api/v1/users/@me/channels", Access::bearer, [](RouteContext& context) {
        return array_response(context.model.dms_of(context.user_id), [&](const DmInfo& dm) {
            return dm_json(context.model, dm, context.user_id);
        });
    });
    router.add("GET", "/api/v1/users/@me/friends", Access::bearer, [](RouteContext& context) {
        return array_response(context.model.relationships_of(context.user_id),
                              [&](const RelationshipInfo& relationship) {
                                  // The model is passed on because a relationship holds only the
                                  // other user's id; name, handle and avatar are looked up for
                                  // each entry.
                                  return relationship_json(context.model, relationship);
                              });
    });
    router.add("GET", "/api/v1/users/@me/notices", Access::bearer, [](RouteContext& context) {
        return array_response(context.model.notices_of(context.user_id), notice_json);
    });
    router.add("GET", "/api/v1/users/@me/read-states", Access::bearer, [](RouteContext& context) {
        return array_response(context.model.read_states_of(context.user_id), read_state_json);
    });
    router.add("GET", "/api/v1/users/@me/mutes", Access::bearer, [](RouteContext& context) {
        // Mutes go out as bare id strings, while the blocks below are expanded into user
        // summaries.
        return array_response(context.model.mutes_of(context.user_id),
                              [](const std::string& id) { return json::value(id); });
    });
    router.add("GET", "/api/v1/users/@me/blocks", Access::bearer, [](RouteContext& context) {
        return array_response(context.model.blocks_of(context.user_id), [&](const std::string& id) {
            return user_summary(context.model, id);
        });
    });
}

}  // namespace pelmaris::testserver
