/*
 * Turns each moderation command into one REST request and answers the caller through the call's
 * resolver. A handler copies its arguments, hands run_envelope_command or run_command a build
 * callback that makes the ApiRequest from the current context, and for time-outs and message
 * deletion also an apply callback that feeds a synthetic event to the gateway reducer. Ids bound
 * for a URL go through server::path_segment first, and a failed id becomes the command's error
 * instead of a request. The list commands reshape the server's reply into flat JSON text. All
 * handlers share one CommandServices, created at registration.
 */
#include "core/commands/moderation.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <memory>
#include <utility>

#include "core/base/unicode.h"
#include "core/commands/command_names.h"
#include "core/gateway/event_reducer.h"
#include "core/server/records_moderation.h"
#include "core/server/records_rules.h"
#include "core/server/rest_path.h"
#include "core/shell/dispatcher.h"

namespace pelmaris::commands {

namespace {

using Services = std::shared_ptr<const CommandServices>;
using Field = std::pair<std::string_view, std::string>;

// One flat record: {"key":"value",...} with every value a JSON string.
void append_record(std::string& out, const std::array<Field, 6>& fields) {
    // The record is written by hand in array order, so the order of the Field entries in the
    // callers is the key order of the answer. Fields {"id","7"} and {"note",""} come out as
    // "id":"7","note":"", so an empty value keeps its key.
    out += '{';
    bool first = true;
    for (const auto& [key, value] : fields) {
        if (!first) out += ',';
        first = false;
        // Serializing through json::string adds the quotes and the escapes, so a username or
        // reason holding a quote or a line break still gives valid JSON.
        out += json::serialize(json::value(json::string(key)));
        out += ':';
        out += json::serialize(json::value(json::string(value)));
    }
    out += '}';
}

// "[" records "]" from the reply's elements that `read` accepts, in the server's order.
template <class Read>
std::string list_text(const json::value& reply, Read read) {
    // `read` returns an optional array of six fields; an empty optional drops the element from the
    // list.
    std::string out = "[";
    if (const auto* elements = reply.if_array()) {
        bool first = true;
        for (const auto& element : *elements) {
            auto fields = read(element);
            // The skip comes before the comma is written. With elements A, a rejected one, and C,
            // the output is [A,C], with no gap or doubled comma.
            if (!fields) continue;
            if (!first) out += ',';
            first = false;
            append_record(out, *fields);
        }
    }
    out += ']';
    return out;
}

// No reason means no request body at all, which suits the two DELETE requests that use this
// helper. The time-out and ban requests send "reason":"" instead and so do not use it.
std::optional<json::value> reason_body(const std::optional<std::string>& reason) {
    if (!reason) return std::nullopt;
    return json::value(json::object{{"reason", *reason}});
}

// Sets a time-out: the length is checked locally, the request is sent, and the end time from the
// server's reply is then mirrored into AppState as a member_update event.
asio::awaitable<void> uye_zaman_asimi(CommandCall call, Services services) {
    const std::string user_id = call.args.text("userId");
    const std::uint32_t seconds = call.args.u32("seconds");
    const auto& reply = shell::command_reply::uye_zaman_asimi;
    // Only the lengths in kTimeoutSeconds pass, so 300 goes on and 301 is answered here with
    // kBadTimeoutLength before a request is built. The error takes the same envelope as a server
    // error, so the caller handles one reply shape.
    if (!is_timeout_length(seconds)) {
        call.resolver->resolve_bytes(envelope_answer(
            *services,
            shell::CommandResult(
                base::err(RestError(server::Yerel{std::string(kBadTimeoutLength)}))),
            reply));
        co_return;
    }
    // The same normalized reason is captured by the build callback, so it has to be ready before
    // the command runs.
    const auto reason = normalize_reason(call.args.optional_text("reason"));
    // Filled in by build and read by apply. The event therefore names the server the request was
    // made for, not whichever one is selected when the reply arrives.
    std::string server_id;
    // Both callbacks capture locals by reference. That holds because the locals live in this
    // coroutine's frame and the co_await below finishes before the frame ends; handing the
    // callbacks to something that outlives this call would leave them dangling.
    const BuildRequest build = [&](const CommandContext& context) {
        server_id = context.server_id;
        return timeout_request(context, user_id, seconds, reason);
    };
    const ApplyReply apply = [&](shell::AppState& s, const json::value& answer) {
        // Stays null when the reply is not an object or has no timeout_until, so the event carries
        // the key in either case.
        json::value until = nullptr;
        if (const auto* object = answer.if_object()) {
            if (const auto* value = object->if_contains("timeout_until")) until = *value;
        }
        const json::value data =
            json::object{{"server_id", server_id}, {"user_id", user_id}, {"timeout_until", until}};
        // Going through the reducer keeps the member change on the same code path as a
        // member_update from the gateway, instead of a second way to edit the member list here.
        gateway::apply_event(s, "member_update", std::nullopt, &data);
    };
    call.resolver->resolve_bytes(
        co_await run_envelope_command(*services, reply, NeedsServer::yes, build, apply));
}

// Lifts a time-out. Passing no seconds makes timeout_request build the DELETE form, which has no
// body, so no reason is passed either.
asio::awaitable<void> uye_zaman_asimi_kaldir(CommandCall call, Services services) {
    const std::string user_id = call.args.text("userId");
    std::string server_id;
    const BuildRequest build = [&](const CommandContext& context) {
        server_id = context.server_id;
        return timeout_request(context, user_id, std::nullopt, std::nullopt);
    };
    // The reply is ignored: the two ids are known already, and this event has no timeout_until
    // key, unlike the one sent when a time-out is set.
    const ApplyReply apply = [&](shell::AppState& s, const json::value&) {
        const json::value data = json::object{{"server_id", server_id}, {"user_id", user_id}};
        gateway::apply_event(s, "member_update", std::nullopt, &data);
    };
    call.resolver->resolve_bytes(co_await run_envelope_command(
        *services, shell::command_reply::uye_zaman_asimi_kaldir, NeedsServer::yes, build, apply));
}

// Deletes one message. The channel and message ids in the arguments are enough to address it, so
// the command runs with NeedsServer::no and context.server_id is never read.
asio::awaitable<void> mesaj_sil(CommandCall call, Services services) {
    const std::string channel_id = call.args.text("channelId");
    const std::string message_id = call.args.text("messageId");
    const auto reason = normalize_reason(call.args.optional_text("reason"));
    const BuildRequest build = [&](const CommandContext& context) {
        return delete_message_request(context, channel_id, message_id, reason);
    };
    // The event is built from the ids that were sent, not from the reply, so an empty or
    // unexpected reply body does not matter here.
    const ApplyReply apply = [&](shell::AppState& s, const json::value&) {
        const json::value data = json::object{{"id", message_id}, {"channel_id", channel_id}};
        gateway::apply_event(s, "message_delete", std::nullopt, &data);
    };
    call.resolver->resolve_bytes(co_await run_envelope_command(
        *services, shell::command_reply::mesaj_sil, NeedsServer::no, build, apply));
}

// Kick or ban: only the server is asked; the member leaves the list when its member_remove
// event arrives.
asio::awaitable<void> remove_member(CommandCall call, Services services, Removal kind) {
    const std::string user_id = call.args.text("userId");
    const auto reason = normalize_reason(call.args.optional_text("reason"));
    const BuildRequest build = [&](const CommandContext& context) {
        return removal_request(context, kind, user_id, reason);
    };
    // The reply descriptor has to match the removal kind, since it decides how the answer is
    // labelled. Removal has two values, so anything but kick is a ban.
    const auto& reply =
        kind == Removal::kick ? shell::command_reply::uye_at : shell::command_reply::uye_yasakla;
    call.resolver->resolve_bytes(
        co_await run_envelope_command(*services, reply, NeedsServer::yes, build, {}));
}

// Lifts a ban. It uses run_command and answer_plain, so its answer is a plain success or failure
// rather than the envelope most other commands here return.
asio::awaitable<void> yasak_kaldir(CommandCall call, Services services) {
    const std::string user_id = call.args.text("userId");
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        // Each segment is checked before the URL is put together. The first bad id returns its
        // error, and no ApiRequest exists that could be sent.
        auto server = server::path_segment(context.server_id);
        if (!server) return base::err(std::move(server).error());
        auto user = server::path_segment(user_id);
        if (!user) return base::err(std::move(user).error());
        return ApiRequest{
            server::Method::Delete,
            fmt::format("{}/api/v1/servers/{}/bans/{}", context.base_url, *server, *user),
            std::nullopt, "yasak kaldirma"};
    };
    auto result = co_await run_command(*services, NeedsServer::yes, build, {});
    // A default Result<void> means success. The reply's JSON is dropped and only an error is
    // carried over, because answer_plain reports the outcome without a value.
    base::Result<void, RestError> outcome;
    if (!result) outcome = base::err(std::move(result).error());
    answer_plain(*call.resolver, outcome);
}

// Message and profile reports: {"category" as given, "note" trimmed or ""}.
asio::awaitable<void> report(CommandCall call, Services services, bool message) {
    const std::string category = call.args.text("category");
    // The note gets the same treatment as a moderation reason; an absent one stays empty here and
    // becomes "" in the body below.
    const auto note = normalize_reason(call.args.optional_text("note"));
    const auto& reply =
        message ? shell::command_reply::mesaj_bildir : shell::command_reply::profil_bildir;
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        // Reads call.args while the request is being built, so `call` must not be moved from
        // before the command has run.
        auto first = server::path_segment(call.args.text(message ? "channelId" : "userId"));
        if (!first) return base::err(std::move(first).error());
        std::string target = fmt::format("users/{}", *first);
        // A profile report for user 7 posts to users/7/reports. A message report with channelId 5
        // and messageId 9 replaces that target and posts to channels/5/messages/9/reports.
        if (message) {
            auto id = server::path_segment(call.args.text("messageId"));
            if (!id) return base::err(std::move(id).error());
            target = fmt::format("channels/{}/messages/{}", *first, *id);
        }
        // The request takes its label from the same descriptor as the answer, so errors name the
        // kind of report that was made.
        return ApiRequest{
            server::Method::Post, fmt::format("{}/api/v1/{}/reports", context.base_url, target),
            json::value(json::object{{"category", category}, {"note", note.value_or("")}}),
            std::string(reply.label)};
    };
    call.resolver->resolve_bytes(
        co_await run_envelope_command(*services, reply, NeedsServer::no, build, {}));
}

// Closes a report on the selected server, with a flag for whether action was taken and a mandatory
// explanation.
asio::awaitable<void> sikayet_kapat(CommandCall call, Services services) {
    const std::string report_id = call.args.text("reportId");
    const bool actioned = call.args.boolean("actioned");
    // Trimming comes before the emptiness check, so a resolution of only spaces counts as missing.
    // The trimmed text is also what gets sent.
    const std::string resolution = base::trim_white_space(call.args.text("resolution"));
    if (resolution.empty()) {
        // A missing resolution rejects the call directly, with no request made and no envelope
        // around the text.
        call.resolver->reject(std::string(kResolutionRequired));
        co_return;
    }
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        auto server = server::path_segment(context.server_id);
        if (!server) return base::err(std::move(server).error());
        auto id = server::path_segment(report_id);
        if (!id) return base::err(std::move(id).error());
        return ApiRequest{
            server::Method::Post,
            fmt::format("{}/api/v1/servers/{}/reports/{}", context.base_url, *server, *id),
            json::value(json::object{{"actioned", actioned}, {"resolution", resolution}}),
            "sikayet kapatma"};
    };
    auto result = co_await run_command(*services, NeedsServer::yes, build, {});
    // As in yasak_kaldir, the reply's content is dropped and only success or the error reaches the
    // caller.
    base::Result<void, RestError> outcome;
    if (!result) outcome = base::err(std::move(result).error());
    answer_plain(*call.resolver, outcome);
}

// Chooses both the endpoint to fetch and the formatter for its reply. A new value must be added in
// both places of moderation_list: the request falls through to the audit log while the formatting
// falls through to reports, so a forgotten value would have its audit reply read as reports.
enum class ModerationList { bans, reports, audit };

// Fetches one of the selected server's moderation lists and answers its JSON text.
asio::awaitable<void> moderation_list(CommandCall call, Services services, ModerationList list) {
    const BuildRequest build =
        [&](const CommandContext& context) -> base::Result<ApiRequest, RestError> {
        auto server = server::path_segment(context.server_id);
        if (!server) return base::err(std::move(server).error());
        const std::string prefix = fmt::format("{}/api/v1/servers/{}", context.base_url, *server);
        switch (list) {
            case ModerationList::bans:
                return ApiRequest{server::Method::Get, prefix + "/bans", std::nullopt,
                                  "yasak listesi"};
            case ModerationList::reports:
                return ApiRequest{server::Method::Get, prefix + "/reports", std::nullopt,
                                  "sikayetler"};
            // Leaves the switch so that the audit request can be the final return, which gives the
            // lambda a return value on every path.
            case ModerationList::audit:
                break;
        }
        return ApiRequest{server::Method::Get, prefix + "/audit-log?limit=100", std::nullopt,
                          "denetim kaydi"};
    };
    auto reply = co_await run_command(*services, NeedsServer::yes, build, {});
    // Starts as a successful empty string only so that it has a value; each branch below replaces
    // it with an error or with the list text.
    base::Result<std::string, RestError> text = std::string();
    if (!reply) {
        text = base::err(std::move(reply).error());
    } else if (list == ModerationList::bans) {
        // The formatter has to match the endpoint chosen in build, since each one looks for its
        // own element fields.
        text = ban_list_text(*reply);
    } else if (list == ModerationList::audit) {
        text = audit_log_text(*reply);
    } else {
        // Authors by name from the members loaded now; none when the lock is poisoned.
        auto names = services->state->read([](const shell::AppState& s) {
            // Copies ids and usernames out of the state, so the text below is built without
            // holding references into AppState. It happens after the reply has arrived and thus
            // uses the newest loaded members.
            std::map<std::string, std::string> out;
            for (const auto& member : s.server_members) out[member.id] = member.username;
            return out;
        });
        // A failed state read does not fail the command: the reports are still listed, with every
        // author "".
        text = report_list_text(*reply, names.ok() ? *names : std::map<std::string, std::string>{});
    }
    answer_json_text(*call.resolver, text);
}

}  // namespace

// An exact match against the offered lengths, not a range check: 600 is accepted, while 0, 601 and
// 7200 are not.
bool is_timeout_length(std::uint32_t seconds) {
    return std::find(kTimeoutSeconds.begin(), kTimeoutSeconds.end(), seconds) !=
           kTimeoutSeconds.end();
}

// Builds both forms of the time-out request; whether `seconds` holds a value decides between
// setting and lifting. The length is not checked here, so callers must run is_timeout_length
// first, as uye_zaman_asimi does.
base::Result<ApiRequest, RestError> timeout_request(const CommandContext& context,
                                                    std::string_view user_id,
                                                    std::optional<std::uint32_t> seconds,
                                                    const std::optional<std::string>& reason) {
    auto server = server::path_segment(context.server_id);
    if (!server) return base::err(std::move(server).error());
    auto user = server::path_segment(user_id);
    if (!user) return base::err(std::move(user).error());
    const std::string url =
        fmt::format("{}/api/v1/servers/{}/members/{}/timeout", context.base_url, *server, *user);
    // This branch must come before the PUT below, which dereferences `seconds`. Any reason passed
    // along with an empty length is ignored.
    if (!seconds) {
        return ApiRequest{server::Method::Delete, url, std::nullopt,
                          std::string(shell::command_reply::uye_zaman_asimi_kaldir.label)};
    }
    // For 600 seconds without a reason the body is {"seconds":600,"reason":""}: the length is a
    // JSON number and the reason key is present even when empty.
    return ApiRequest{
        server::Method::Put, url,
        json::value(json::object{{"seconds", *seconds}, {"reason", reason.value_or("")}}),
        std::string(shell::command_reply::uye_zaman_asimi.label)};
}

// The channel is checked before the message, so when both ids are bad the caller gets the
// channel's error.
base::Result<ApiRequest, RestError> delete_message_request(
    const CommandContext& context, std::string_view channel_id, std::string_view message_id,
    const std::optional<std::string>& reason) {
    auto channel = server::path_segment(channel_id);
    if (!channel) return base::err(std::move(channel).error());
    auto message = server::path_segment(message_id);
    if (!message) return base::err(std::move(message).error());
    return ApiRequest{
        server::Method::Delete,
        fmt::format("{}/api/v1/channels/{}/messages/{}", context.base_url, *channel, *message),
        reason_body(reason), std::string(shell::command_reply::mesaj_sil.label)};
}

base::Result<ApiRequest, RestError> removal_request(const CommandContext& context, Removal kind,
                                                    std::string_view user_id,
                                                    const std::optional<std::string>& reason) {
    auto server = server::path_segment(context.server_id);
    if (!server) return base::err(std::move(server).error());
    // A ban names the user in the JSON body, so user_id skips path_segment and this branch returns
    // before that check. A kick puts the same id in the URL and therefore needs it.
    if (kind == Removal::ban) {
        return ApiRequest{
            server::Method::Post,
            fmt::format("{}/api/v1/servers/{}/bans", context.base_url, *server),
            json::value(json::object{{"user_id", user_id}, {"reason", reason.value_or("")}}),
            std::string(shell::command_reply::uye_yasakla.label)};
    }
    auto user = server::path_segment(user_id);
    if (!user) return base::err(std::move(user).error());
    return ApiRequest{
        server::Method::Delete,
        fmt::format("{}/api/v1/servers/{}/members/{}", context.base_url, *server, *user),
        reason_body(reason), std::string(shell::command_reply::uye_at.label)};
}

// Elements that read_ban_entry rejects are left out. The answer's keys differ from the entry's
// field names: user_id becomes userId and created_at becomes at.
std::string ban_list_text(const json::value& reply) {
    return list_text(reply, [](const json::value& element) -> std::optional<std::array<Field, 6>> {
        auto ban = server::read_ban_entry(element);
        if (!ban) return std::nullopt;
        return std::array<Field, 6>{Field{"userId", ban->user_id}, Field{"username", ban->username},
                                    Field{"avatar", ban->avatar},  Field{"initial", ban->initial},
                                    Field{"reason", ban->reason},  Field{"at", ban->created_at}};
    });
}

// Unlike the other two lists, the fields are read one by one here. Only a missing id drops the
// report; the other fields go through read_text_field with a TextKind chosen for each.
std::string report_list_text(const json::value& reply,
                             const std::map<std::string, std::string>& member_names) {
    return list_text(reply, [&](const json::value& element) -> std::optional<std::array<Field, 6>> {
        using server::read_text_field;
        using server::TextKind;
        const auto id = server::id_member(element, "id");
        if (!id) return std::nullopt;
        std::string author;
        // With member_names {"7":"ada"}, a message_author of "7" gives "ada" and "8" gives "". A
        // missing message_author is looked up as "", which finds nothing unless the map has an
        // empty key.
        if (const auto found = member_names.find(
                std::string(server::id_member(element, "message_author").value_or("")));
            found != member_names.end()) {
            author = found->second;
        }
        return std::array<Field, 6>{
            Field{"id", std::string(*id)},
            Field{"category", read_text_field(element, "category", TextKind::Label)},
            Field{"note", read_text_field(element, "note", TextKind::Reason)},
            Field{"excerpt", read_text_field(element, "message_excerpt", TextKind::Excerpt)},
            Field{"author", std::move(author)},
            Field{"at", read_text_field(element, "created_at", TextKind::Label)}};
    });
}

// Shows the actor's username and the target's label from the entry itself, so unlike the report
// list it needs no member map.
std::string audit_log_text(const json::value& reply) {
    return list_text(reply, [](const json::value& element) -> std::optional<std::array<Field, 6>> {
        auto entry = server::read_audit_entry(element);
        if (!entry) return std::nullopt;
        return std::array<Field, 6>{
            Field{"id", entry->id},         Field{"actor", entry->actor_username},
            Field{"action", entry->action}, Field{"target", entry->target_label},
            Field{"reason", entry->reason}, Field{"at", entry->created_at}};
    });
}

// Binds each command name to its coroutine. The services are moved into one shared, const object,
// and every handler holds a reference count on it, so it lives as long as a handler or a running
// command needs it.
void register_moderation_commands(shell::Dispatcher& dispatcher, CommandServices services) {
    auto shared = std::make_shared<const CommandServices>(std::move(services));
    // Both arguments are passed by value into the coroutine's frame, so they stay valid after this
    // lambda has returned and the command is suspended.
    dispatcher.on_task("uye_zaman_asimi", [shared](CommandCall call) {
        return uye_zaman_asimi(std::move(call), shared);
    });
    dispatcher.on_task("uye_zaman_asimi_kaldir", [shared](CommandCall call) {
        return uye_zaman_asimi_kaldir(std::move(call), shared);
    });
    dispatcher.on_task("mesaj_sil",
                       [shared](CommandCall call) { return mesaj_sil(std::move(call), shared); });
    dispatcher.on_task("uye_at", [shared](CommandCall call) {
        // Kick and ban share one coroutine and differ only in the Removal value bound here.
        return remove_member(std::move(call), shared, Removal::kick);
    });
    dispatcher.on_task("uye_yasakla", [shared](CommandCall call) {
        return remove_member(std::move(call), shared, Removal::ban);
    });
    dispatcher.on_task("mesaj_bildir", [shared](CommandCall call) {
        // The flag picks the arguments the handler reads: true needs channelId and messageId,
        // false needs userId.
        return report(std::move(call), shared, true);
    });
    dispatcher.on_task("profil_bildir", [shared](CommandCall call) {
        return report(std::move(call), shared, false);
    });
    dispatcher.on_task("sikayet_kapat", [shared](CommandCall call) {
        return sikayet_kapat(std::move(call), shared);
    });
    dispatcher.on_task("sunucu_yasaklari", [shared](CommandCall call) {
        // The three list commands read the server from the command context, so they take no server
        // id as an argument.
        return moderation_list(std::move(call), shared, ModerationList::bans);
    });
    dispatcher.on_task("sunucu_sikayetleri", [shared](CommandCall call) {
        return moderation_list(std::move(call), shared, ModerationList::reports);
    });
    dispatcher.on_task("denetim_kaydi", [shared](CommandCall call) {
        return moderation_list(std::move(call), shared, ModerationList::audit);
    });
    dispatcher.on_task("yasak_kaldir", [shared](CommandCall call) {
        return yasak_kaldir(std::move(call), shared);
    });
}

}  // namespace pelmaris::commands
