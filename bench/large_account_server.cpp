#include "bench/large_account_server.h"

#include <map>
#include <stdexcept>

#include "bench/large_account.h"
#include "core/shell/app_state.h"
#include "tests/testserver/routes.h"

namespace pelmaris::bench {

namespace {

constexpr const char* kPassword = "bench-parola-42";

std::string add_user(testserver::Model& model, const std::string& handle,
                     const std::string& username) {
    return model.add_account({.email = handle + "@bench.test",
                              .password = kPassword,
                              .handle = handle,
                              .username = username,
                              .verified = true});
}

// A one-pixel PNG; the owner's id after its end makes each avatar or icon an image of its own, as
// real ones are, while decoders stop at the end chunk.
std::string avatar_of(const std::string& owner) {
    static constexpr char kPixel[] =
        "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00"
        "\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0cIDAT\x78\x9c\x63\x70\x68\x38\x00\x00\x02\x84"
        "\x01\x81\x26\x97\xa7\x2b\x00\x00\x00\x00IEND\xae\x42\x60\x82";
    static_assert(sizeof kPixel - 1 == 69, "a hex escape ran into the next character");
    return std::string(kPixel, sizeof kPixel - 1) + owner;
}

void give_avatar(testserver::Model& model, const std::string& user) {
    model.set_profile_image(user, "avatar", testserver::store_image(avatar_of(user)));
}

// Seeds the shape (large_account or small_community, built with the default ids); the server
// gives its own ids.
SeededAccount seed_account(testserver::Model& model, const shell::AppState& shape) {
    const LargeAccountIds ids;

    SeededAccount seeded;
    seeded.email = "ben@bench.test";
    seeded.password = kPassword;
    const std::string me = add_user(model, "ben", shape.my_username);

    std::map<std::string, std::string> user_ids;  // the shape's member id -> the server's
    user_ids[ids.me] = me;
    for (const auto& member : shape.server_members) {
        if (member.id == ids.me) continue;
        user_ids[member.id] = add_user(model, "b" + member.id, member.username);
        if (member.avatar_hash) give_avatar(model, user_ids[member.id]);
    }

    for (const auto& entry : shape.my_servers) {
        const std::string server_id = model.create_server(me, entry.name);
        if (entry.icon_hash) {
            model.set_server_icon(server_id, testserver::store_image(avatar_of(server_id)));
        }
        if (entry.id != ids.server) {
            // Each server's own channels, beside the "genel" every new server has.
            for (int i = 1; i < 10; ++i)
                model.add_channel(server_id, "genel-" + std::to_string(i));
            continue;
        }
        seeded.server_id = server_id;
        std::map<std::string, std::string> categories;
        for (const auto& category : shape.server_categories) {
            categories[category.id] =
                model.add_category(server_id, category.name + " " + category.id);
        }
        // The channel map is keyed by id; the viewed channel is its first entry.
        for (const auto& [channel_id, channel] : shape.channel_map) {
            if (channel.server_id != ids.server) continue;
            const std::string made =
                model.add_channel(server_id, channel.name, channel.kind,
                                  channel.category_id ? categories.at(*channel.category_id) : "");
            if (channel_id == ids.channel) seeded.channel_id = made;
        }
        std::map<std::string, std::string> roles;
        for (const auto& role : shape.server_roles)
            roles[role.id] = model.add_role(server_id, role.name, role.color, role.position);
        for (const auto& member : shape.server_members) {
            if (member.id == ids.me) continue;
            const std::string& user = user_ids.at(member.id);
            model.add_member(server_id, user, member.role);
            for (const auto& role : member.role_ids) model.give_role(server_id, user, roles.at(role));
        }
    }

    // 200 messages of history from the first 50 members, as the snapshot shows at most 200. A
    // community with fewer members has the same history from those it has ("u<n>" writes as
    // member n modulo their number).
    const auto writer = [&](const std::string& sender) -> const std::string& {
        if (const auto found = user_ids.find(sender); found != user_ids.end()) return found->second;
        const std::size_t n = std::stoul(sender.substr(1)) % shape.server_members.size();
        return user_ids.at(shape.server_members.get()[n].id);
    };
    const auto& messages = shape.message_cache.at(ids.channel);
    const std::size_t first = messages.size() > 200 ? messages.size() - 200 : 0;
    for (std::size_t i = first; i < messages.size(); ++i) {
        auto posted = model.post_message(writer(messages[i].sender_id), seeded.channel_id,
                                         "Gecmis " + messages[i].content);
        if (!posted) throw std::runtime_error("seeding a message failed: " + posted.error().message);
    }

    for (const auto& [friend_id, relationship] : shape.relationships) {
        const std::string user = add_user(model, "b" + friend_id, relationship.username);
        if (relationship.avatar_hash) give_avatar(model, user);
        if (relationship.kind == server::RelationshipKind::Incoming) {
            model.request_friend(user, me);
        } else {
            model.befriend(me, user);
        }
    }
    seeded.poster = user_ids.at("u1");
    return seeded;
}

}  // namespace

SeededAccount seed_large_account(testserver::Model& model) {
    return seed_account(model, large_account());
}

SeededAccount seed_small_community(testserver::Model& model) {
    return seed_account(model, small_community());
}

}  // namespace pelmaris::bench
