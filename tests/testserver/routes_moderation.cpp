// Moderation, with the events the service sends:
//   PUT    /api/v1/servers/{sid}/members/{uid}/timeout {"seconds","reason"} -> 200
//          {"timeout_until"}, member_update (with timeout_until) to the server's subscribers
//   DELETE /api/v1/servers/{sid}/members/{uid}/timeout   -> 204, member_update (without it)
//   DELETE /api/v1/channels/{cid}/messages/{mid} [{"reason"}] -> 204, message_delete {id,
//          channel_id} to the server's subscribers or both DM users
//   DELETE /api/v1/servers/{sid}/members/{uid} [{"reason"}]   -> 204, member_remove (after a
//          voice_state leave when the member sat in one of the server's rooms)
//   POST   /api/v1/servers/{sid}/bans {"user_id","reason"}    -> 204, the same for a member
//   DELETE /api/v1/servers/{sid}/bans/{uid}                   -> 204
//   POST   /api/v1/channels/{cid}/messages/{mid}/reports {"category","note"} -> 204
//   POST   /api/v1/users/{uid}/reports {"category","note"}    -> 204
//   POST   /api/v1/servers/{sid}/reports/{rid} {"actioned","resolution"} -> 204
//   GET    /api/v1/servers/{sid}/bans, /reports, /audit-log?limit=n -> JSON arrays
// Who may do what, and the texts: model_moderation.cpp. An absent body means no reason.
//
// What moderation does to someone reaches them as an unread notice (GET /users/@me/notices), as
// the service does: a time-out (member_timed_out), a kick (member_kicked), a ban
// (member_banned), a message deleted by someone else (content_removed), and a closed report,
// to its reporter (report_resolved). The body is the server's name, then ": " and the reason
// when one was given. Lifting a time-out or deleting one's own message notifies nobody.
#include <fmt/format.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <cstdlib>

#include "tests/testserver/gateway.h"
#include "tests/testserver/gateway_voice.h"
#include "tests/testserver/routes.h"

namespace pelmaris::testserver {
namespace {

namespace json = boost::json;

// The optional body's text field: "" when the body is empty or has no such string.
ModelResult<std::string> optional_text(const HttpRequest& request, std::string_view key) {
    // This test must come before the parse: a DELETE may arrive with no body at all, and that
    // counts as no reason. A body that is present but cannot be read as a JSON object is still an
    // error, which the caller turns into the answer.
    if (request.body.empty()) return std::string();
    auto body = json_object_body(request);
    if (!body) return base::err(body.error());
    return string_field(*body, key).value_or("");
}

// Stores the notice in the model and emits no gateway event. Callers run it after the model has
// accepted the action, so a refused action leaves no notice.
void notify(RouteContext& context, const std::string& user_id, const std::string& kind,
            const std::string& server_id, const std::string& reason) {
    std::string body;
    if (const auto server = context.model.server(server_id)) body = server->name;
    // The separator is added only when there is a name before it. Server "Chess" with reason
    // "spam" gives "Chess: spam"; with no reason it gives "Chess"; if the server is not found, the
    // reason stands alone.
    if (!reason.empty()) body += body.empty() ? reason : ": " + reason;
    context.model.add_notice(user_id, kind, body);
}

// A member put out of the server also leaves its voice room there, as everyone in it hears.
void emit_member_removed(RouteContext& context, const std::string& server_id,
                         const std::string& user_id) {
    // The return also skips the update_voice calls below, so without a gateway this function
    // leaves the voice seats as they are.
    if (!context.gateway) return;
    for (const auto& seat : context.model.voice_seats(server_id)) {
        if (seat.user_id != user_id) continue;
        // The seat is released in the model first, and the event follows only if that worked. The
        // same true goes into both calls, so the model and the subscribers agree that the user
        // left. The room and the username come from the seat.
        if (!context.model.update_voice(user_id, seat.channel_id, true, {})) continue;
        context.gateway->emit_to_server(
            server_id, "voice_state",
            voice_state_event(seat.channel_id, user_id, seat.username, true, {}));
    }
    // Sent after the loop, once for the member, whether or not a seat was found.
    const json::object d{{"server_id", server_id}, {"user_id", user_id}};
    context.gateway->emit_to_server(server_id, "member_remove", d);
}

// Serves both time-out routes. With set it reads a length and a reason from the body; without it
// the body is ignored and seconds stays empty, which is how the model is asked to lift the
// time-out.
HttpResponse timeout(RouteContext& context, bool set) {
    std::optional<std::int64_t> seconds;
    std::string reason;
    if (set) {
        auto body = json_object_body(context.request);
        if (!body) return to_response(body.error());
        const auto* value = body->if_contains("seconds");
        // is_number accepts integers and fractions alike, so only a missing or non-numeric value
        // is refused here. The range is left to the model.
        if (!value || !value->is_number()) {
            return error_response(400, "invalid_request", "gecersiz sure");
        }
        if (value->is_int64()) seconds = value->as_int64();
        // The JSON parser uses the unsigned kind only for integers too large for int64. The cast
        // turns such a value negative: 9223372036854775808 becomes the lowest int64.
        if (value->is_uint64()) seconds = static_cast<std::int64_t>(value->as_uint64());
        // Leaving seconds empty would make a PUT look like a DELETE to the model. With 90.5
        // neither integer branch applies, so -1 is passed on in place of "no value".
        if (!seconds) seconds = -1;  // a fraction: refused by the model
        reason = string_field(*body, "reason").value_or("");
    }
    const std::string& server_id = context.param("sid");
    auto member = context.model.set_member_timeout(context.user_id, server_id, context.param("uid"),
                                                   seconds, reason);
    if (!member) return to_response(member.error());
    // Only setting a time-out notifies the member. The id is taken from the record the model
    // returned.
    if (set) notify(context, member->user_id, "member_timed_out", server_id, reason);
    if (context.gateway) {
        json::object d{{"server_id", server_id}, {"user_id", member->user_id}};
        // The key is left out when no time-out is in force, so clients must read a member_update
        // without timeout_until as "not timed out".
        if (!member->timeout_until.empty()) d["timeout_until"] = member->timeout_until;
        context.gateway->emit_to_server(server_id, "member_update", d);
    }
    if (!set) return no_content_response();
    return json_response(200,
                         json::serialize(json::object{{"timeout_until", member->timeout_until}}));
}

// The model returns the deleted message together with where it was, which is all the notice and
// the event need once the message is gone.
HttpResponse delete_message(RouteContext& context) {
    auto reason = optional_text(context.request, "reason");
    if (!reason) return to_response(reason.error());
    auto deleted = context.model.delete_message(context.user_id, context.param("cid"),
                                                context.param("mid"), *reason);
    if (!deleted) return to_response(deleted.error());
    // Compares the author with the caller, so deleting one's own message leaves no notice.
    if (deleted->message.author_id != context.user_id) {
        notify(context, deleted->message.author_id, "content_removed", deleted->server_id,
               *reason);
    }
    if (context.gateway) {
        const json::object d{{"id", deleted->message.id},
                             {"channel_id", deleted->message.channel_id}};
        // An empty server_id marks a DM. There are no server subscribers then, so each DM user is
        // addressed separately.
        if (deleted->server_id.empty()) {
            for (const auto& user : deleted->dm_users) {
                context.gateway->emit_to_user(user, "message_delete", d);
            }
        } else {
            context.gateway->emit_to_server(deleted->server_id, "message_delete", d);
        }
    }
    return no_content_response();
}

// Common end of kick and ban. The model's result has two layers: an error means the action was
// refused, while the value tells whether the user was a member when it happened.
HttpResponse remove(RouteContext& context, const std::string& user_id, const std::string& reason,
                    bool ban) {
    const std::string& server_id = context.param("sid");
    auto was_member = context.model.remove_member(context.user_id, server_id, user_id, reason, ban);
    if (!was_member) return to_response(was_member.error());
    // A ban can hit someone who is not in the server. That user still gets the notice, but no
    // member_remove follows, since no member left. A kick that finds no member causes neither.
    if (*was_member || ban) {
        notify(context, user_id, ban ? "member_banned" : "member_kicked", server_id, reason);
    }
    // Here *was_member reads the value; testing was_member alone would only say that the call
    // succeeded.
    if (*was_member) emit_member_removed(context, server_id, user_id);
    return no_content_response();
}

// The body is optional for a kick, and the user comes from the path.
HttpResponse kick(RouteContext& context) {
    auto reason = optional_text(context.request, "reason");
    if (!reason) return to_response(reason.error());
    return remove(context, context.param("uid"), *reason, false);
}

// Unlike kick, this needs a body, because the user to ban is named there and not in the path. A
// missing reason is accepted.
HttpResponse ban(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto user_id = string_field(*body, "user_id");
    if (!user_id) return error_response(400, "invalid_request", "eksik alan: user_id");
    return remove(context, *user_id, string_field(*body, "reason").value_or(""), true);
}

HttpResponse unban(RouteContext& context) {
    auto done = context.model.unban(context.user_id, context.param("sid"), context.param("uid"));
    return done ? no_content_response() : to_response(done.error());
}

// One handler for message and profile reports. A missing category or note is not refused here but
// passed on as the fallback text, so the model decides whether it will do.
HttpResponse report(RouteContext& context, bool message) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const std::string category = string_field(*body, "category").value_or("");
    const std::string note = string_field(*body, "note").value_or("");
    // Just one of the two model calls runs. The message route supplies cid and mid, the profile
    // route supplies uid, and reading the other route's parameters would not fit the path that was
    // matched.
    auto done = message ? context.model.report_message(context.user_id, context.param("cid"),
                                                       context.param("mid"), category, note)
                        : context.model.report_profile(context.user_id, context.user_param("uid"),
                                                       category, note);
    return done ? no_content_response() : to_response(done.error());
}

HttpResponse close_report(RouteContext& context) {
    auto body = json_object_body(context.request);
    if (!body) return to_response(body.error());
    const auto* actioned = body->if_contains("actioned");
    // actioned must be a real JSON boolean; "true" in quotes or 1 is refused. There is no default,
    // so a report cannot be closed without an explicit outcome.
    if (!actioned || !actioned->is_bool()) {
        return error_response(400, "invalid_request", "eksik alan: actioned");
    }
    const std::string& server_id = context.param("sid");
    const std::string resolution = string_field(*body, "resolution").value_or("");
    // Who reported it, read while it is still open.
    std::string reporter;
    // A failure to list the reports is not answered here. The reporter then stays empty, and
    // close_report below decides the answer with its own checks. The same happens when no open
    // report has the given rid.
    if (const auto open = context.model.open_reports_of(context.user_id, server_id)) {
        for (const auto& report : *open) {
            if (report.id == context.param("rid")) reporter = report.reporter_id;
        }
    }
    auto done = context.model.close_report(context.user_id, server_id, context.param("rid"),
                                           actioned->as_bool(), resolution);
    if (!done) return to_response(done.error());
    // Runs after the close has succeeded, so a refused close tells the reporter nothing. The
    // resolution takes the place of the reason in the notice text.
    if (!reporter.empty()) notify(context, reporter, "report_resolved", server_id, resolution);
    return no_content_response();
}

// Turns a model result into a JSON array: an error becomes the error answer, and otherwise row
// converts each item in the model's order. No rows give an empty array with status 200, not an
// error.
template <class Rows, class Row>
HttpResponse list_reply(const ModelResult<Rows>& rows, Row row) {
    if (!rows) return to_response(rows.error());
    json::array list;
    for (const auto& item : *rows) list.push_back(row(item));
    return json_response(200, json::serialize(list));
}

}  // namespace

// Routes that differ only in direction or in kind of target share a handler through a small lambda
// that fixes the flag; the three GET lists share list_reply and differ in their row lambda.
void add_moderation_routes(Router& router) {
    router.add("PUT", "/api/v1/servers/{sid}/members/{uid}/timeout", Access::bearer,
               [](RouteContext& context) { return timeout(context, true); });
    router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}/timeout", Access::bearer,
               [](RouteContext& context) { return timeout(context, false); });
    router.add("DELETE", "/api/v1/channels/{cid}/messages/{mid}", Access::bearer, delete_message);
    router.add("DELETE", "/api/v1/servers/{sid}/members/{uid}", Access::bearer, kick);
    router.add("POST", "/api/v1/servers/{sid}/bans", Access::bearer, ban);
    router.add("DELETE", "/api/v1/servers/{sid}/bans/{uid}", Access::bearer, unban);
    router.add("POST", "/api/v1/channels/{cid}/messages/{mid}/reports", Access::bearer,
               [](RouteContext& context) { return report(context, true); });
    router.add("POST", "/api/v1/users/{uid}/reports", Access::bearer,
               [](RouteContext& context) { return report(context, false); });
    router.add("POST", "/api/v1/servers/{sid}/reports/{rid}", Access::bearer, close_report);
    router.add("GET", "/api/v1/servers/{sid}/bans", Access::bearer, [](RouteContext& context) {
        // The model gets the caller's id along with the server, so it can refuse the list.
        // list_reply then sends that error, and the row lambda does not run.
        return list_reply(context.model.bans_of(context.user_id, context.param("sid")),
                          [](const BanInfo& ban) {
                              return json::object{{"user_id", ban.user_id},
                                                  {"username", ban.username},
                                                  {"avatar_hash", text_or_null(ban.avatar_hash)},
                                                  {"reason", ban.reason},
                                                  {"created_at", ban.created_at}};
                          });
    });
    router.add("GET", "/api/v1/servers/{sid}/reports", Access::bearer, [](RouteContext& context) {
        // The rows do not include reporter_id. That field is used in close_report, to address the
        // notice.
        return list_reply(context.model.open_reports_of(context.user_id, context.param("sid")),
                          [](const ReportInfo& report) {
                              return json::object{{"id", report.id},
                                                  {"category", report.category},
                                                  {"note", report.note},
                                                  {"message_excerpt", report.message_excerpt},
                                                  {"message_author", report.message_author},
                                                  {"created_at", report.created_at}};
                          });
    });
    router.add("GET", "/api/v1/servers/{sid}/audit-log", Access::bearer, [](RouteContext& context) {
        std::size_t limit = 50;
        if (auto given = context.request.query_param("limit")) {
            // strtoull gives 0 for text without a leading number, so the clamp also handles bad
            // input: "abc" becomes 1, "25" stays 25 and "500" becomes 100. Without the parameter
            // the limit is 50.
            limit = std::clamp<std::size_t>(std::strtoull(given->c_str(), nullptr, 10), 1, 100);
        }
        return list_reply(
            context.model.audit_log_of(context.user_id, context.param("sid"), limit),
            [](const AuditInfo& entry) {
                return json::object{
                    {"id", entry.id},         {"actor_username", entry.actor_username},
                    {"action", entry.action}, {"target_label", entry.target_label},
                    {"reason", entry.reason}, {"created_at", entry.created_at}};
            });
    });
}

}  // namespace pelmaris::testserver
