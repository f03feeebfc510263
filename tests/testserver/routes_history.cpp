// GET /api/v1/channels/{cid}/messages?limit=n: the newest n (1-100, default 50) messages of a
// channel the caller can see, newest first.
#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>

#include "tests/testserver/routes.h"

namespace pelmaris::testserver {

void add_history_routes(Router& router) {
    router.add("GET", "/api/v1/channels/{cid}/messages", Access::bearer, [](RouteContext& context) {
        std::size_t limit = 50;
        if (auto given = context.request.query_param("limit")) {
            // The value is forced into range, not refused: "500" gives 100 and "0" gives 1. Text
            // that is not a number parses as 0 and so also gives 1, not the default of 50, which
            // applies only when the parameter is absent.
            limit = std::clamp<std::size_t>(std::strtoull(given->c_str(), nullptr, 10), 1, 100);
        }
        auto history = context.model.channel_history(context.user_id, context.param("cid"), limit);
        if (!history) return to_response(history.error());
        boost::json::array list;
        // Keeps the order in which the model returned the messages.
        for (const auto& entry : *history) {
            const auto& message = entry.message;
            boost::json::object author{{"id", message.author_id},
                                       {"username", entry.author_username}};
            // Looked up for each message at the time of the request, so old messages show the
            // author's present avatar. Without an avatar the key is left out.
            auto images = context.model.profile_images(message.author_id);
            if (!images.avatar_hash.empty()) author["avatar_hash"] = images.avatar_hash;
            list.push_back(boost::json::object{{"id", message.id},
                                               {"channel_id", message.channel_id},
                                               {"author", std::move(author)},
                                               {"content", message.content},
                                               {"created_at", message.created_at}});
        }
        return json_response(200, boost::json::serialize(list));
    });
}

}  // namespace pelmaris::testserver
