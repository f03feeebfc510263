/*
 * Relays the Discord bridge commands to the chat server. Each command pairs a function that builds
 * a DiscordRequest from the call's arguments with a handler that reads the reply;
 * register_discord_commands ties the two to a name. relay sends the request through
 * run_discord_request and either rejects the call with the error text or passes the reply to the
 * handler, which must then answer the call itself. The profile handler also changes AppState, and
 * the link handler opens a page before it answers.
 */
#include "core/commands/discord.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <functional>
#include <memory>
#include <utility>

#include "core/commands/command_names.h"
#include "core/commands/own_profile.h"
#include "core/platform/desktop_probe.h"
#include "core/server/records_users.h"
#include "core/shell/desktop_commands.h"
#include "core/shell/dispatcher.h"
#include "core/shell/window_events.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;
using PageOpener = std::function<base::Result<void, std::string>(const std::string& url)>;

constexpr std::string_view kNoPageAddress = "discord adresi gelmedi";

// The member when the reply is an object holding it.
const json::value* reply_member(const json::value& reply, std::string_view key) {
    // A reply that is no object, such as the null of an empty body, counts as lacking the member.
    // The pointer leads into the reply and is valid only as long as it is.
    const auto* object = reply.if_object();
    return object ? object->if_contains(key) : nullptr;
}

const json::string* reply_text(const json::value& reply, std::string_view key) {
    const auto* member = reply_member(reply, key);
    // A member of another type is treated like a missing one.
    return member ? member->if_string() : nullptr;
}

// What a command makes of a successful reply; it answers the call itself.
using ReplyHandler = std::function<void(CommandCall& call, const json::value& reply)>;

// The request, then the rejection with the failure's text or the command's own answer.
asio::awaitable<void> relay(CommandCall call, Services services, DiscordRequest request,
                            ReplyHandler on_reply) {
    auto reply = co_await run_discord_request(*services, std::move(request));
    if (!reply) {
        call.resolver->reject(std::move(reply).error());
        co_return;
    }
    // The handler gets references into this frame, so it must answer before it returns and keep
    // neither of them.
    on_reply(call, *reply);
}

// Replies the interface reads itself: handed on as compact JSON text.
void answer_reply_text(CommandCall& call, const json::value& reply) {
    // The JSON is wrapped in a string: a reply of {"a":1} arrives as text of seven characters,
    // which the interface has to parse.
    call.resolver->resolve_json(json::string(json::serialize(reply)));
}

void answer_bridge_open(CommandCall& call, const json::value& reply) {
    const auto* open = reply_member(reply, "acik");
    // Only a real true counts as open. A missing member, the number 1 or the string "true" all
    // answer false, and none of them rejects the call.
    call.resolver->resolve_json(open && open->is_bool() && open->get_bool());
}

void answer_link_token(CommandCall& call, const json::value& reply, const PageOpener& open_page) {
    const auto* url = reply_text(reply, "url");
    if (!url) {
        call.resolver->reject(std::string(kNoPageAddress));
        return;
    }
    // The token is only handed out once its page is open.
    if (auto opened = open_page(std::string(*url)); !opened) {
        call.resolver->reject(std::move(opened).error());
        return;
    }
    // The page is already open at this point, so a missing token is answered with an empty string
    // and not with a rejection.
    const auto* durum = reply_text(reply, "durum");
    call.resolver->resolve_json(durum ? *durum : json::string());
}

void apply_copied_profile(CommandCall& call, const json::value& reply,
                          const CommandServices& services) {
    // A reply that is no profile changes nothing, but is no failure either.
    if (auto profile = server::read_profile(reply)) apply_my_profile(*services.state, *profile);
    // Pushed before the call is answered, and also when the reply held no profile.
    if (services.sink) (void)shell::push_state_mirror(*services.sink, *services.state);
    call.resolver->resolve_json(nullptr);
}

DiscordRequest profil_request(const CommandCall& call) {
    json::object body{{"durum", call.args.text("durum")},
                      {"avatar", call.args.boolean("avatar")},
                      {"banner", call.args.boolean("banner")},
                      {"ad", call.args.boolean("ad")}};
    return {Method::Post, "/api/v1/discord/profil", json::value(std::move(body))};
}

// The argument is unused, but the signature must match the function pointer that registration
// takes.
DiscordRequest durum_request(const CommandCall&) {
    return {Method::Get, "/api/v1/discord/durum", std::nullopt};
}

DiscordRequest baglanti_request(const CommandCall&) {
    return {Method::Post, "/api/v1/discord/baglanti", std::nullopt};
}

// The value is pasted into the query string, where an "&" or "=" of its own would start or split a
// parameter; the filter removes both.
DiscordRequest sonuc_request(const CommandCall& call) {
    return {Method::Get,
            fmt::format("/api/v1/discord/sonuc?durum={}",
                        sanitize_query_token(call.args.text("durum"))),
            std::nullopt};
}

DiscordRequest kanallar_request(const CommandCall& call) {
    return {Method::Get,
            fmt::format("/api/v1/discord/kanallar?durum={}&sunucu_id={}",
                        sanitize_query_token(call.args.text("durum")),
                        sanitize_query_token(call.args.text("sunucuId"))),
            std::nullopt};
}

// Body values go as given; only query strings are filtered.
DiscordRequest sunucu_request(const CommandCall& call) {
    // Without an announcement channel the key is still sent, with an empty string as its value.
    json::object body{{"durum", call.args.text("durum")},
                      {"sunucu_id", call.args.text("sunucuId")},
                      {"duyuru_kanali", call.args.optional_text("duyuruKanali").value_or("")}};
    return {Method::Post, "/api/v1/discord/sunucu", json::value(std::move(body))};
}

}  // namespace

std::string sanitize_query_token(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        // The ranges are spelled out so the result does not depend on the locale. Bytes of
        // non-ASCII characters fall outside all of them and are dropped.
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        // For example, "ab&x=1" becomes "abx1". Input without a single allowed character gives an
        // empty string, so the query then carries the parameter with no value.
        if (letter || digit || c == '_' || c == '-') kept.push_back(c);
    }
    return kept;
}

ApiRequest build_discord_request(std::string_view base_url, const DiscordRequest& request) {
    // Nothing is put between the two parts: the path brings its own leading slash.
    return ApiRequest{request.method, fmt::format("{}{}", base_url, request.path), request.body,
                      std::string(kDiscordLabel)};
}

asio::awaitable<base::Result<json::value, std::string>> run_discord_request(
    const CommandServices& services, DiscordRequest request) {
    // The lambda refers to the request parameter, which lives in this coroutine's frame until
    // run_command is done.
    const BuildRequest build =
        [&request](const CommandContext& context) -> base::Result<ApiRequest, server::RestError> {
        return build_discord_request(context.base_url, request);
    };
    // Left empty on purpose: run_command then skips the state change, and a handler that wants one
    // makes it itself.
    const ApplyReply no_change;
    // The bridge's paths do not name the selected server, so these commands work without a
    // selection.
    auto reply = co_await run_command(services, NeedsServer::no, build, no_change);
    if (!reply) co_return base::err(server::rest_error_message(reply.error()));
    co_return std::move(reply).value();
}

void register_discord_commands(shell::Dispatcher& dispatcher, CommandServices services,
                               shell::DesktopShell& desktop) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    // The desktop is held by reference and used at each call, so it must outlive the registered
    // handlers. The launcher may still be null then and is passed on as such.
    PageOpener open_page = [&desktop](const std::string& url) {
        // The launcher is attached on the main thread; attached() makes it visible here.
        shell::ProcessLauncher* launcher = desktop.attached() ? desktop.launcher() : nullptr;
        return shell::open_discord_page(url, platform::process_environment(), launcher);
    };
    // Each request is built before its task starts: no temporary lives across a co_await.
    const auto on = [&dispatcher, shared](std::string_view name,
                                          DiscordRequest (*build)(const CommandCall&),
                                          ReplyHandler on_reply) {
        // The inner lambda runs long after this function has returned, so it copies what it needs;
        // the dispatcher is used only while registering.
        dispatcher.on_task(name, [shared, build, on_reply](CommandCall call) {
            // Must come before the move on the next line, since the builder reads the arguments
            // out of the call.
            auto request = build(call);
            return relay(std::move(call), shared, std::move(request), on_reply);
        });
    };
    on("discord_durum", durum_request, answer_bridge_open);
    on("discord_baglan", baglanti_request,
       [open_page](CommandCall& call, const json::value& reply) {
           answer_link_token(call, reply, open_page);
       });
    on("discord_sonuc", sonuc_request, answer_reply_text);
    on("discord_kanallari", kanallar_request, answer_reply_text);
    // The shared pointer is captured, not a plain reference, to keep the services alive for as
    // long as the handler exists.
    on("discord_profil", profil_request, [shared](CommandCall& call, const json::value& reply) {
        apply_copied_profile(call, reply, *shared);
    });
    on("discord_sunucu", sunucu_request, answer_reply_text);
}

}  // namespace pelmaris::commands
