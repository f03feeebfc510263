#include "tests/testserver/gateway_messages.h"

#include "tests/testserver/gateway.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {

namespace json = boost::json;

void answer_message_send(Gateway& gateway, Model& model, const std::string& user_id,
                         const json::value& d) {
    const json::object* data = d.if_object();
    const json::value* channel = data ? data->if_contains("channel_id") : nullptr;
    const json::value* content = data ? data->if_contains("content") : nullptr;
    if (!channel || !channel->is_string() || !content || !content->is_string()) {
        gateway.emit_to_user(user_id, "error",
                             {{"code", "invalid_request"}, {"message", "eksik alan"}});
        return;
    }
    auto posted = model.post_message(user_id, std::string(channel->as_string()),
                                     std::string(content->as_string()));
    if (!posted) {
        gateway.emit_to_user(user_id, "error",
                             {{"code", posted.error().code}, {"message", posted.error().message}});
        return;
    }
    const MessageInfo& message = posted->message;
    const json::value event{
        {"id", message.id},
        {"channel_id", message.channel_id},
        {"author", {{"id", message.author_id}, {"username", posted->author_username}}},
        {"content", message.content},
        {"created_at", message.created_at}};
    if (!posted->server_id.empty()) {
        gateway.emit_to_server(posted->server_id, "message_create", event);
        return;
    }
    for (const auto& user : posted->dm_users) gateway.emit_to_user(user, "message_create", event);
}

}  // namespace pelmaris::testserver
