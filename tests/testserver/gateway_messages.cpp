/*
 * Turns the data of one client frame into a posted message and its events. The data is checked for
 * shape, the model accepts or refuses the post, and the outcome leaves through the gateway's
 * emitters, which lock for themselves and number and buffer it for replay like other events.
 */
#include "tests/testserver/gateway_messages.h"

#include <boost/json/object.hpp>

#include "tests/testserver/gateway.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

namespace json = boost::json;

void answer_message_send(Gateway& gateway, Model& model, const std::string& user_id,
                         const json::value& d) {
    // Data that is not an object makes all the lookups null, so it ends in the invalid_request
    // answer instead of an exception.
    const json::object* data = d.if_object();
    const json::value* channel = data ? data->if_contains("channel_id") : nullptr;
    const json::value* content = data ? data->if_contains("content") : nullptr;
    // The sender's nonce comes back with the echo, or with the refusal, so the sender knows
    // which of its messages the answer is about.
    const json::value* nonce = data ? data->if_contains("nonce") : nullptr;
    // A nonce that is not a string is left out and does not cause a refusal.
    auto with_nonce = [&](json::object event) {
        if (nonce && nonce->is_string()) event["nonce"] = *nonce;
        return event;
    };
    if (!channel || !channel->is_string() || !content || !content->is_string()) {
        gateway.emit_to_user(user_id, "error",
                             with_nonce({{"code", "invalid_request"}, {"message", "eksik alan"}}));
        return;
    }
    auto posted = model.post_message(user_id, std::string(channel->as_string()),
                                     std::string(content->as_string()));
    if (!posted) {
        gateway.emit_to_user(
            user_id, "error",
            with_nonce({{"code", posted.error().code}, {"message", posted.error().message}}));
        return;
    }
    const MessageInfo& message = posted->message;
    const json::value event =
        with_nonce({{"id", message.id},
                    {"channel_id", message.channel_id},
                    {"author", {{"id", message.author_id}, {"username", posted->author_username}}},
                    {"content", message.content},
                    {"created_at", message.created_at}});
    // An empty server_id selects the direct message path, one emit per user. Otherwise only
    // subscribed streams get the event, so the sender's own stream sees the echo only if it has
    // subscribed.
    if (!posted->server_id.empty()) {
        gateway.emit_to_server(posted->server_id, "message_create", event);
        return;
    }
    for (const auto& user : posted->dm_users) gateway.emit_to_user(user, "message_create", event);
}

}  // namespace pelmaris::testserver
