/*
 * Opens and closes a user's profile card and changes my own name, bio, avatar or banner over REST.
 * A changing command wraps its request in a function of the base URL and hands it to
 * change_my_profile, which runs the guards, sends through send_with_renewal and stores the
 * returned profile in AppState. State changes only after a successful reply, so a failed command
 * leaves the old profile in place. Each handler then answers its resolver through envelope_answer,
 * with success and errors taking the same way out.
 */
#include "core/commands/profile.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/commands/own_profile.h"
#include "core/commands/session_commands.h"
#include "core/gateway/access_refresh.h"
#include "core/server/fetches.h"
#include "core/server/rest_client.h"
#include "core/server/rest_mapping.h"
#include "core/shell/dispatcher.h"

namespace pelmaris::commands {

using server::UserProfile;

namespace {

using Services = std::shared_ptr<const CommandServices>;
using ProfileResult = base::Result<UserProfile, RestError>;

constexpr std::string_view kKindHeader = "x-pelm-tur";

// How a failed send turns into an error: the upload reports every send failure as its own
// local text, the other commands map it.
enum class SendFailures { mapped, upload };

// Sends the request with the token and reads the profile of the reply.
asio::awaitable<ProfileResult> send_profile_request(server::HttpRequestSpec request,
                                                    std::string token, std::string label,
                                                    SendFailures failures) {
    // The request is this call's own copy, so the token set here does not reach the caller's
    // request, which stays ready for a repeat.
    request.bearer_token = std::move(token);
    auto reply = co_await server::send_request(std::move(request));
    if (!reply) {
        if (failures == SendFailures::upload) {
            co_return base::err(server::local_error(
                fmt::format("gorsel yukleme basarisiz: {}", reply.error().description)));
        }
        co_return base::err(server::map_transport_error(reply.error(), label));
    }
    // SendFailures plays no part once a reply has arrived: uploads and the other commands read it
    // the same way.
    co_return server::read_profile_reply(*reply, label);
}

// The request with the guards' token; on "unauthorized" one renewal and one repeat with the same
// request, whose result is final.
asio::awaitable<ProfileResult> send_with_renewal(const CommandServices& services,
                                                 const CommandContext& context,
                                                 const server::HttpRequestSpec& request,
                                                 const std::string& label, SendFailures failures) {
    auto first = co_await send_profile_request(request, context.token, label, failures);
    // Only "unauthorized" is worth a repeat; success and every other error go back after one
    // attempt.
    if (first.ok() || !shell::is_unauthorized(first.error())) co_return first;
    std::optional<server::store::Store> store;
    if (services.store) store = services.store();
    // With no open store nothing can be renewed, and the caller gets the store error in place of
    // the first "unauthorized".
    if (!store) co_return base::err(server::local_error(std::string(kStoreNotOpen)));
    // The refused token comes from the guards' context and not from AppState, which may hold a
    // different one by now.
    auto renewed = co_await gateway::refresh_access_token(
        context.token, *services.state, std::move(*store), *services.gateway, context.base_url);
    if (!renewed) co_return base::err(std::move(renewed).error());
    co_return co_await send_profile_request(request, std::move(*renewed), label, failures);
}

// Guards, the request built from the base URL, and on success the profile applied to my own.
asio::awaitable<shell::CommandResult> change_my_profile(
    const CommandServices& services, const shell::CommandReply& reply,
    const std::function<server::HttpRequestSpec(const std::string& base_url)>& build,
    SendFailures failures, bool copy_name) {
    // The reference parameters are used across the awaits below, so they must outlive this
    // coroutine. The callers keep services and build in their own frames and await the result at
    // once; a detached start would leave the references dangling.
    auto context = command_guards(*services.state, NeedsServer::no);
    if (!context) co_return base::err(std::move(context).error());
    const std::string label(reply.label);
    auto profile =
        co_await send_with_renewal(services, *context, build(context->base_url), label, failures);
    if (!profile) co_return base::err(std::move(profile).error());
    apply_my_profile(*services.state, *profile);
    // my_username is a field of its own that apply_my_profile does not touch, so the name change
    // has to copy it. The value is the username of the stored profile, not the text the user
    // typed.
    if (copy_name) {
        apply_change(*services.state, [](shell::AppState& s) {
            // This write is separate from the one that stored the profile, so my_profile is
            // checked again under the lock before it is read.
            if (s.my_profile) s.my_username = s.my_profile->username;
        });
    }
    co_return shell::CommandResult();
}

// Only the keys in body are sent: the name command sends display_name alone and the bio command
// bio alone, so neither request mentions the other field.
server::HttpRequestSpec patch_profile(const std::string& base_url, const json::value& body) {
    server::HttpRequestSpec request;
    request.method = server::Method::Patch;
    request.url = fmt::format("{}/api/v1/users/@me/profile", base_url);
    server::set_json_body(request, body);
    return request;
}

// Fetches one user's profile and shows it as the open card. It repeats the single renewal of
// send_with_renewal around fetch_profile, which takes a token and not a prepared request. On any
// error the card that was open before stays.
asio::awaitable<shell::CommandResult> open_card(const CommandServices& services,
                                                std::string user_id) {
    auto context = command_guards(*services.state, NeedsServer::no);
    if (!context) co_return base::err(std::move(context).error());
    auto profile = co_await server::fetch_profile(context->base_url, user_id, context->token);
    if (!profile && shell::is_unauthorized(profile.error())) {
        std::optional<server::store::Store> store;
        if (services.store) store = services.store();
        if (!store) co_return base::err(server::local_error(std::string(kStoreNotOpen)));
        auto renewed = co_await gateway::refresh_access_token(context->token, *services.state,
                                                              std::move(*store), *services.gateway,
                                                              context->base_url);
        if (!renewed) co_return base::err(std::move(renewed).error());
        // The second result replaces the first, so the check below judges the last attempt:
        // "unauthorized" and then success opens the card, while a second "unauthorized" is
        // returned as the error.
        profile = co_await server::fetch_profile(context->base_url, user_id, *renewed);
    }
    if (!profile) co_return base::err(std::move(profile).error());
    apply_change(*services.state,
                 [&](shell::AppState& s) { s.open_profile = std::move(*profile); });
    co_return shell::CommandResult();
}

// Call and services are taken by value, so the coroutine frame keeps both alive while open_card,
// which holds only a reference to the services, is suspended.
asio::awaitable<void> profil_ac(CommandCall call, Services services) {
    const auto result = co_await open_card(*services, call.args.text("userId"));
    call.resolver->resolve_bytes(
        envelope_answer(*services, result, shell::command_reply::profil_ac));
}

// Closing is purely local: it needs no guards and no request, and it answers with success even
// when no card was open.
asio::awaitable<void> profil_kapat(CommandCall call, Services services) {
    apply_change(*services->state, [](shell::AppState& s) { s.open_profile.reset(); });
    call.resolver->resolve_bytes(
        envelope_answer(*services, shell::CommandResult(), shell::command_reply::profil_kapat));
    // Nothing is awaited in this function, so this statement is what makes it a coroutine.
    co_return;
}

// The name is sent without surrounding white space: " Ada " goes out as "Ada". A blank name
// becomes an empty display_name and is still sent, since nothing here rejects it.
asio::awaitable<void> profil_ad_yaz(CommandCall call, Services services) {
    const auto& reply = shell::command_reply::profil_ad_yaz;
    // Trimming never fails, so it may come after the base URL guard in command_guards.
    const json::value body{{"display_name", base::trim_white_space(call.args.text("ad"))}};
    // The lambda refers to body in this frame, which lives until change_my_profile has finished.
    const std::function<server::HttpRequestSpec(const std::string&)> build =
        [&](const std::string& base_url) { return patch_profile(base_url, body); };
    const auto result =
        co_await change_my_profile(*services, reply, build, SendFailures::mapped, true);
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply));
}

// The bio goes out as typed, without the trimming the name gets, and my_username is left alone
// because the flag at the end is false.
asio::awaitable<void> profil_bio_yaz(CommandCall call, Services services) {
    const auto& reply = shell::command_reply::profil_bio_yaz;
    const json::value body{{"bio", call.args.text("bio")}};
    const std::function<server::HttpRequestSpec(const std::string&)> build =
        [&](const std::string& base_url) { return patch_profile(base_url, body); };
    const auto result =
        co_await change_my_profile(*services, reply, build, SendFailures::mapped, false);
    call.resolver->resolve_bytes(envelope_answer(*services, result, reply));
}

// The kind becomes part of the path without escaping, so callers pass only what parse_image_kind
// accepted: "avatar" gives /api/v1/users/@me/avatar.
server::HttpRequestSpec image_request(server::Method method, const std::string& base_url,
                                      const std::string& kind) {
    server::HttpRequestSpec request;
    request.method = method;
    request.url = fmt::format("{}/api/v1/users/@me/{}", base_url, kind);
    return request;
}

// The call itself is checked before the guards and before any request: first the kind, then that
// the body is raw, then that it holds bytes. The first failure decides the error, so an unknown
// kind with an empty body reports the kind.
asio::awaitable<shell::CommandResult> upload_image(const CommandServices& services,
                                                   const host::Headers& headers,
                                                   const host::CallBody& body) {
    auto kind = parse_image_kind(image_kind_header(headers));
    if (!kind) co_return base::err(std::move(kind).error());
    // Null when the body came in another form. Otherwise it points into the caller's body, which
    // the handler's frame keeps until the upload is done.
    const auto* raw = std::get_if<host::RawBody>(&body);
    if (!raw) co_return base::err(server::local_error("gorsel ham govdeyle gelmeli"));
    if (raw->bytes.empty()) co_return base::err(server::local_error("gorsel bos"));
    // Each attempt gets its own copy of the bytes, so a repeat uploads the same image.
    const std::function<server::HttpRequestSpec(const std::string&)> build =
        [&](const std::string& base_url) {
            auto request = image_request(server::Method::Put, base_url, *kind);
            server::set_octet_stream_type(request);
            request.body = raw->bytes;
            return request;
        };
    co_return co_await change_my_profile(services, shell::command_reply::profil_gorsel_yukle, build,
                                         SendFailures::upload, false);
}

// Deletes the avatar or banner with a request that has no body. The reply is still read as my
// whole profile, and when it carries no avatar hash, apply_my_profile drops my entry from the
// avatar map.
asio::awaitable<shell::CommandResult> remove_image(const CommandServices& services,
                                                   std::string tur) {
    auto kind = parse_image_kind(tur);
    if (!kind) co_return base::err(std::move(kind).error());
    const std::function<server::HttpRequestSpec(const std::string&)> build =
        [&](const std::string& base_url) {
            return image_request(server::Method::Delete, base_url, *kind);
        };
    co_return co_await change_my_profile(services, shell::command_reply::profil_gorsel_kaldir,
                                         build, SendFailures::mapped, false);
}

// The body of this call is the image itself, so the kind comes from a header; the removal reads it
// from the arguments.
asio::awaitable<void> profil_gorsel_yukle(CommandCall call, Services services) {
    const auto result = co_await upload_image(*services, call.headers, call.body);
    call.resolver->resolve_bytes(
        envelope_answer(*services, result, shell::command_reply::profil_gorsel_yukle));
}

asio::awaitable<void> profil_gorsel_kaldir(CommandCall call, Services services) {
    const auto result = co_await remove_image(*services, call.args.text("tur"));
    call.resolver->resolve_bytes(
        envelope_answer(*services, result, shell::command_reply::profil_gorsel_kaldir));
}

}  // namespace

// The comparison is case-sensitive, so "Avatar" and the empty kind are errors. The accepted text
// goes into a URL path as it is; a new kind added here must suit image_request too.
base::Result<std::string, RestError> parse_image_kind(std::string_view kind) {
    if (kind == "avatar" || kind == "banner") return std::string(kind);
    return base::err(server::local_error(fmt::format("bilinmeyen gorsel turu: {}", kind)));
}

std::string image_kind_header(const host::Headers& headers) {
    const auto found = headers.find(std::string(kKindHeader));
    if (found == headers.end()) return {};
    // Read as unsigned, a UTF-8 byte such as 0xC3 is 195 and fails the upper bound. One such byte
    // empties the whole value, which parse_image_kind then reports as an unknown kind.
    for (const unsigned char c : found->second) {
        if (c != '\t' && (c < 32 || c > 126)) return {};
    }
    return found->second;
}

// All handlers share one const copy of the services. Each lambda passes its shared_ptr by value
// into the coroutine it starts, so a command that is still running does not depend on the lambda
// staying alive.
void register_profile_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    dispatcher.on_task("profil_ac",
                       [shared](CommandCall call) { return profil_ac(std::move(call), shared); });
    dispatcher.on_task("profil_kapat", [shared](CommandCall call) {
        return profil_kapat(std::move(call), shared);
    });
    dispatcher.on_task("profil_ad_yaz", [shared](CommandCall call) {
        return profil_ad_yaz(std::move(call), shared);
    });
    dispatcher.on_task("profil_bio_yaz", [shared](CommandCall call) {
        return profil_bio_yaz(std::move(call), shared);
    });
    dispatcher.on_task("profil_gorsel_yukle", [shared](CommandCall call) {
        return profil_gorsel_yukle(std::move(call), shared);
    });
    dispatcher.on_task("profil_gorsel_kaldir", [shared](CommandCall call) {
        return profil_gorsel_kaldir(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
