// The Discord bridge under /api/v1/discord/: durum (is the bridge open), baglanti (a new link
// attempt and its Discord page), sonuc (the attempt's result), kanallar (a linked guild's text
// channels), profil (copies the Discord profile into the caller's own; user_update follows) and
// sunucu (imports a guild as a new server with an invite code). Rules in model_discord.cpp.
#include <boost/json/serialize.hpp>

#include "tests/testserver/crypto.h"
#include "tests/testserver/gateway.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

constexpr const char* kCdn = "https://cdn.discordapp.com";

// The address Discord would serve an image at; the bytes are never fetched.
json::value cdn_url(const char* kind, const std::string& owner, const std::string& bytes) {
    // An image without bytes becomes null instead of an address. Otherwise the file name is the
    // first 32 of the digest's 64 hex digits, so an icon of guild 42 gets "/icons/42/", those 32
    // digits and ".png". Other bytes give another address.
    if (bytes.empty()) return nullptr;
    return json::value(std::string(kCdn) + "/" + kind + "/" + owner + "/" +
                       sha256_hex(bytes).substr(0, 32) + ".png");
}

// Builds one of three shapes by stage. While waiting there is only hazir false; a failed attempt
// has hazir true with hata; any other stage has hazir true with profil and sunucular. So hazir
// true means finished, not successful, and a client has to look for hata before it reads the
// profile.
json::object result_json(const DiscordAttempt& attempt) {
    using Stage = DiscordAttempt::Stage;
    if (attempt.stage == Stage::waiting) return {{"hazir", false}};
    if (attempt.stage == Stage::failed) return {{"hazir", true}, {"hata", attempt.failure}};
    const DiscordAccount& account = attempt.account;
    json::array guilds;
    for (const auto& guild : account.guilds) {
        // The bot_ekle link is built for each guild, also where bot_var is already true. It
        // carries the guild's id so that Discord's page opens with that guild chosen.
        guilds.push_back(
            json::object{{"id", guild.id},
                         {"ad", guild.name},
                         {"simge", cdn_url("icons", guild.id, guild.icon)},
                         {"bot_var", guild.bot_present},
                         {"bot_ekle",
                          "https://discord.com/oauth2/authorize?client_id=pelmaris-test&scope=bot"
                          "&permissions=2048&guild_id=" +
                              guild.id + "&disable_guild_select=true"}});
    }
    return {{"hazir", true},
            {"profil",
             {{"avatar", cdn_url("avatars", account.id, account.avatar)},
              {"banner", cdn_url("banners", account.id, account.banner)},
              {"ad", account.name}}},
            {"sunucular", std::move(guilds)}};
}

// A query parameter the request must carry.
ModelResult<std::string> required_query(const RouteContext& context, std::string_view name) {
    // The error names the missing parameter, and callers hand it on through to_response. They
    // check one parameter at a time, so a request that lacks two hears about the first only.
    auto value = context.request.query_param(name);
    if (!value) {
        return base::err(ApiError{400, "invalid_request", "eksik alan: " + std::string(name)});
    }
    return std::move(*value);
}

std::optional<bool> bool_field(const json::object& object, std::string_view key) {
    const auto* found = object.if_contains(key);
    // Nothing is converted: 1 or "true" counts as missing. The optional keeps an explicit false
    // apart from an absent field, which copy_profile relies on.
    if (!found || !found->is_bool()) return std::nullopt;
    return found->get_bool();
}

HttpResponse bridge_status(RouteContext& context) {
    return json_response(200,
                         json::serialize(json::object{{"acik", context.model.discord_open()}}));
}

HttpResponse start_link(RouteContext& context) {
    // The durum in the reply is the key to this attempt. The client sends it back to ask for the
    // result, list channels, copy the profile or import a guild.
    auto attempt = context.model.start_discord_link(context.user_id);
    if (!attempt) return to_response(attempt.error());
    return json_response(
        201, json::serialize(json::object{{"url", attempt->url}, {"durum", attempt->durum}}));
}

HttpResponse link_result(RouteContext& context) {
    auto durum = required_query(context, "durum");
    if (!durum) return to_response(durum.error());
    // The attempt is looked up by caller and durum together. One that is still waiting or has
    // failed is answered with 200 too, and its state is in the body, so a client can ask
    // repeatedly until hazir is true.
    auto attempt = context.model.discord_attempt(context.user_id, *durum);
    if (!attempt) return to_response(attempt.error());
    return json_response(200, json::serialize(result_json(*attempt)));
}

HttpResponse guild_channels(RouteContext& context) {
    auto durum = required_query(context, "durum");
    if (!durum) return to_response(durum.error());
    auto guild_id = required_query(context, "sunucu_id");
    if (!guild_id) return to_response(guild_id.error());
    auto account = context.model.linked_discord_account(context.user_id, *durum);
    if (!account) return to_response(account.error());
    // Only guilds of the linked account are searched. A guild found without text channels answers
    // an empty list; the 404 after the loop is for an id that is not among them.
    for (const auto& guild : account->guilds) {
        if (guild.id != *guild_id) continue;
        json::array channels;
        for (const auto& channel : guild.channels) {
            if (channel.type == "text") {
                channels.push_back(json::object{{"id", channel.id}, {"ad", channel.name}});
            }
        }
        return json_response(200, json::serialize(channels));
    }
    return error_response(404, "not_found", "discord sunucusu bulunamadi");
}

HttpResponse copy_profile(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto durum = string_field(*body, "durum");
    const auto avatar = bool_field(*body, "avatar");
    const auto banner = bool_field(*body, "banner");
    const auto name = bool_field(*body, "ad");
    // This tests that the fields are there, not their values: {"avatar": false} is a valid way to
    // leave the avatar alone, while leaving the field out is a 400.
    if (!durum || !avatar || !banner || !name) {
        return error_response(400, "invalid_request", "eksik alan");
    }
    // Resolved before anything is changed, so a durum the model refuses leaves the profile as it
    // was.
    auto account = context.model.linked_discord_account(context.user_id, *durum);
    if (!account) return to_response(account.error());
    if (*name) {
        // The name goes first because it is the one change whose result is checked: if it is
        // refused, the handler returns before an image is copied.
        auto renamed = context.model.update_profile(context.user_id, account->name, std::nullopt);
        if (!renamed) return to_response(renamed.error());
    }
    // An image Discord does not have leaves the user's own in place.
    if (*avatar && !account->avatar.empty()) {
        // store_image puts the bytes in the shared image store and returns their hash, and that
        // hash is what the profile receives. The image can then be fetched through the images
        // route.
        context.model.set_profile_image(context.user_id, "avatar", store_image(account->avatar));
    }
    if (*banner && !account->banner.empty()) {
        context.model.set_profile_image(context.user_id, "banner", store_image(account->banner));
    }
    // Read again after the changes, so that the reply and the event show the new name and hashes.
    const auto mine = context.model.account(context.user_id);
    if (!mine) return error_response(404, "not_found", "kullanici bulunamadi");
    const json::object profile = profile_json(context.model, *mine);
    if (context.gateway) {
        json::object event{{"user_id", mine->id}, {"username", mine->username}};
        for (const char* key : {"avatar_hash", "banner_hash"}) {
            // Copies the hash as profile_json wrote it, and leaves the key out of the event when
            // the profile has none.
            if (const auto* hash = profile.if_contains(key)) event[key] = *hash;
        }
        // The same event goes to the user and then to every server the model lists for them. It is
        // sent even when all three flags were false.
        context.gateway->emit_to_user(context.user_id, "user_update", event);
        for (const auto& server : context.model.servers_of(context.user_id)) {
            context.gateway->emit_to_server(server.id, "user_update", event);
        }
    }
    return json_response(200, json::serialize(profile));
}

HttpResponse import_guild(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto durum = string_field(*body, "durum");
    const auto guild_id = string_field(*body, "sunucu_id");
    const auto announce = string_field(*body, "duyuru_kanali");
    // The announcement channel has to be sent as a string, but an empty one passes this check and
    // reaches the model.
    if (!durum || !guild_id || !announce) {
        return error_response(400, "invalid_request", "eksik alan");
    }
    auto made = context.model.import_discord_guild(context.user_id, *durum, *guild_id, *announce);
    if (!made) return to_response(made.error());
    // Served from now on like any uploaded image; the model named it by the same digest.
    if (auto account = context.model.linked_discord_account(context.user_id, *durum)) {
        for (const auto& guild : account->guilds) {
            if (guild.id == *guild_id && !guild.icon.empty()) store_image(guild.icon);
        }
    }
    json::object reply{
        {"davet", made->invite}, {"kanal_sayisi", made->channels}, {"rol_sayisi", made->roles}};
    // Without an announcement the member is left out, not sent as null.
    if (!made->announcement.empty()) reply["duyuru"] = made->announcement;
    return json_response(200, json::serialize(reply));
}

}  // namespace

// All are bearer routes, so dispatch has filled in user_id before a handler uses it to find the
// caller's own link attempt.
void add_discord_routes(Router& router) {
    router.add("GET", "/api/v1/discord/durum", Access::bearer, bridge_status);
    router.add("POST", "/api/v1/discord/baglanti", Access::bearer, start_link);
    router.add("GET", "/api/v1/discord/sonuc", Access::bearer, link_result);
    router.add("GET", "/api/v1/discord/kanallar", Access::bearer, guild_channels);
    router.add("POST", "/api/v1/discord/profil", Access::bearer, copy_profile);
    router.add("POST", "/api/v1/discord/sunucu", Access::bearer, import_guild);
}

}  // namespace pelmaris::testserver
