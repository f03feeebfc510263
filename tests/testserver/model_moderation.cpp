// The model's moderation: time-outs, message deletion, kicks, bans, reports and the audit log.
//  - Ranks are tiers: owner > admin > moderator > member. Moderators and above time out, kick,
//    delete others' messages, read and close reports and read the audit log; admins and above
//    ban, unban and read the ban list. Anyone below gets 403 forbidden "bu islem icin moderator
//    olmalisin" (or "bu islem icin yonetici olmalisin" for the admin actions).
//  - A time-out, kick or ban reaches only a member of a strictly lower tier (403 forbidden "bu
//    kaynakta yetkin yok"); an unknown member is 404 not_found "uye bulunamadi". A ban may name a
//    user who is not a member (but an existing account: 404 "kullanici bulunamadi" otherwise).
//  - Time-outs last 60, 300, 600, 3600, 86400 or 604800 seconds (400 invalid_request "gecersiz
//    sure" otherwise); lifting one that is not there succeeds.
//  - Reasons, notes and resolutions hold at most 500 characters (400 invalid_request "gerekce en
//    fazla 500 karakter olabilir").
//  - Deleting one's own message needs no reason; someone else's needs a moderator of its server
//    (403 "baskasinin mesajini silmek icin yonetici olmalisin", always in a DM) and a reason (400
//    "baskasinin mesajini silerken gerekce zorunlu"). Unknown message: 404 "mesaj bulunamadi".
//  - Reports: one open report per reporter and message or profile (409 conflict "bu mesaji zaten
//    bildirdin" / "bu profili zaten bildirdin"); one's own message or profile cannot be reported
//    (400 "kendi mesajini bildiremezsin" / "kendi profilini bildiremezsin"). Closing needs a
//    resolution (400 "karar gerekcesi zorunlu"); an unknown or closed report of the server is 404
//    "sikayet bulunamadi".
//  - Every action taken is appended to the server's audit log with the actor's name.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "core/base/unicode.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

// Carries out moderation on the model's servers, and keeps the bans, reports and audit entries
// that result. Each call that acts for a caller holds mutex_ throughout and makes its checks
// before it changes a member, message, ban or report, so a refusal leaves those as they were.
// Server actions that succeed end in audit_locked, which writes to audit_ while the caller still
// holds the lock. The calls at the end that take no caller skip the rank checks.
constexpr std::size_t kMaxReason = 500;
// Only exact matches count: 300 is accepted, 301 is refused. The values are seconds.
constexpr std::array<std::int64_t, 6> kTimeoutLengths = {60, 300, 600, 3600, 86400, 604800};

ApiError forbidden(std::string message) {
    return {403, "forbidden", std::move(message)};
}

ApiError not_found(std::string message) {
    return {404, "not_found", std::move(message)};
}

ApiError invalid(std::string message) {
    return {400, "invalid_request", std::move(message)};
}

// Owner 3, admin 2, moderator 1, anything else 0.
int rank_tier(const std::string& rank) {
    if (rank == "owner") return 3;
    if (rank == "admin") return 2;
    if (rank == "moderator") return 1;
    // An empty or unknown rank lands here too, so it gives no moderation rights.
    return 0;
}

// The refusal when the caller's rank in the member list is below the tier.
std::optional<ApiError> below_tier(const std::vector<MemberInfo>& members,
                                   const std::string& caller, int needed) {
    // A caller who is not in the list passes, since no entry is found to refuse. Membership must
    // therefore be settled first, which the users of this function do through member_view_locked.
    for (const auto& member : members) {
        if (member.user_id == caller && rank_tier(member.rank) < needed) {
            // Tier 2 picks the admin wording and tier 1 the moderator wording.
            return forbidden(needed >= 2 ? "bu islem icin yonetici olmalisin"
                                         : "bu islem icin moderator olmalisin");
        }
    }
    return std::nullopt;
}

bool reason_too_long(const std::string& text) {
    // Counts Unicode scalars rather than bytes, so a two-byte letter uses up one of the 500.
    // Exactly 500 passes, and so does an empty text; where a reason is required, the method checks
    // that itself.
    return base::scalar_length(text) > kMaxReason;
}

std::string rfc3339_in(std::int64_t seconds) {
    // Counted from the present moment: 300 seconds asked for at 12:58:00 gives 13:03:00.
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Broken down as UTC, which the literal Z in the format below promises. The text takes 20
    // characters and a terminator, so it fits the buffer.
    gmtime_r(&when, &parts);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

}  // namespace

// Needs mutex_ held by the caller, because it takes a new id and appends to audit_. Entries go in
// at the end, and the readers below rely on that order to give the newest first.
void Model::audit_locked(const std::string& server_id, const std::string& actor,
                         const std::string& action, const std::string& target_user,
                         const std::string& reason) {
    // The username is stored as text in the entry, not looked up on reading. An id without an
    // account is written as it is.
    const auto name = [&](const std::string& id) {
        const auto found = accounts_.find(id);
        return found != accounts_.end() ? found->second.account.username : id;
    };
    audit_[server_id].push_back(
        {next_id_locked(), name(actor), action, name(target_user), reason, now_rfc3339()});
}

// Sets or lifts a time-out: a value in seconds starts one from now and replaces any earlier end,
// while nullopt clears it. The checks run in order of caller's view, caller's rank, length,
// reason, target and target's rank, so a bad length is reported even when the member is unknown.
ModelResult<MemberInfo> Model::set_member_timeout(const std::string& caller,
                                                  const std::string& server_id,
                                                  const std::string& user_id,
                                                  std::optional<std::int64_t> seconds,
                                                  const std::string& reason) {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    ServerRecord& server = servers_.at(server_id);
    // Dereferenced without a null check below, which rests on member_view_locked having succeeded
    // for the same caller under the same lock.
    const MemberInfo* me = find_member_locked(server, caller);
    if (rank_tier(me->rank) < 1) return base::err(forbidden("bu islem icin moderator olmalisin"));
    if (seconds && std::find(kTimeoutLengths.begin(), kTimeoutLengths.end(), *seconds) ==
                       kTimeoutLengths.end()) {
        return base::err(invalid("gecersiz sure"));
    }
    if (reason_too_long(reason))
        return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    MemberInfo* target = find_member_locked(server, user_id);
    if (!target) return base::err(not_found("uye bulunamadi"));
    // Equal tiers are refused as well: an admin (2) reaches a moderator (1) but not another admin.
    // The same test stops callers from timing out themselves.
    if (rank_tier(target->rank) >= rank_tier(me->rank)) {
        return base::err(forbidden("bu kaynakta yetkin yok"));
    }
    // An empty string means no time-out, so lifting one that is not set changes nothing here and
    // still gets an audit entry.
    target->timeout_until = seconds ? rfc3339_in(*seconds) : std::string();
    audit_locked(server_id, caller, seconds ? "member_timeout" : "member_timeout_clear", user_id,
                 reason);
    return *target;
}

// Removes one message and returns it with its server id or DM members. The author may do so
// without a rank; for anyone else the rank is checked before the reason is required.
ModelResult<PostedMessage> Model::delete_message(const std::string& caller,
                                                 const std::string& channel_id,
                                                 const std::string& message_id,
                                                 const std::string& reason) {
    std::lock_guard lock(mutex_);
    auto server_id = visible_channel_locked(caller, channel_id);
    if (!server_id) return base::err(server_id.error());
    // Creates an empty list for a channel that has none yet. read_states_of skips empty lists, so
    // this adds no read state.
    auto& list = messages_[channel_id];
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const MessageInfo& m) { return m.id == message_id; });
    if (found == list.end()) return base::err(not_found("mesaj bulunamadi"));
    if (reason_too_long(reason))
        return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    const bool own = found->author_id == caller;
    if (!own) {
        // A DM has no server and so no member entry. The null pointer leads to the 403 below,
        // which leaves only the author able to delete there.
        const MemberInfo* me =
            server_id->empty() ? nullptr : find_member_locked(servers_.at(*server_id), caller);
        if (!me || rank_tier(me->rank) < 1) {
            return base::err(forbidden("baskasinin mesajini silmek icin yonetici olmalisin"));
        }
        if (reason.empty())
            return base::err(invalid("baskasinin mesajini silerken gerekce zorunlu"));
    }
    PostedMessage deleted;
    // Copied before the erase, which invalidates found.
    deleted.message = *found;
    deleted.server_id = *server_id;
    if (server_id->empty()) {
        for (const auto& dm : dms_) {
            if (dm.id == channel_id) deleted.dm_users = dm.member_ids;
        }
    }
    list.erase(found);
    // Uses the copy for the author's id, as the original is gone. Deleting one's own message
    // leaves no entry, and since others' DM messages are refused above, server_id is not empty
    // here.
    if (!own) audit_locked(*server_id, caller, "message_delete", deleted.message.author_id, reason);
    return deleted;
}

// Kicks or bans, depending on the flag, and returns whether the user was a member until now. False
// is possible only for a ban, which may name an account outside the server.
ModelResult<bool> Model::remove_member(const std::string& caller, const std::string& server_id,
                                       const std::string& user_id, const std::string& reason,
                                       bool ban) {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    ServerRecord& server = servers_.at(server_id);
    const MemberInfo* me = find_member_locked(server, caller);
    // Tested before the moderator rule so that a moderator who tries to ban gets the admin
    // wording. The same moderator passes both tests for a kick.
    if (ban && rank_tier(me->rank) < 2) {
        return base::err(forbidden("bu islem icin yonetici olmalisin"));
    }
    if (rank_tier(me->rank) < 1) return base::err(forbidden("bu islem icin moderator olmalisin"));
    if (reason_too_long(reason))
        return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    const MemberInfo* target = find_member_locked(server, user_id);
    // A missing member ends a kick at once, but ends a ban only when there is no such account
    // either.
    if (!target && (!ban || !accounts_.contains(user_id))) {
        return base::err(not_found(ban ? "kullanici bulunamadi" : "uye bulunamadi"));
    }
    // Skipped for a non-member, who has no rank to compare. For members an equal tier is enough to
    // refuse, so nobody can kick or ban themselves.
    if (target && rank_tier(target->rank) >= rank_tier(me->rank)) {
        return base::err(forbidden("bu kaynakta yetkin yok"));
    }
    // Must be taken before the erase, after which target and me may no longer point at the right
    // entries.
    const bool was_member = target != nullptr;
    std::erase_if(server.members, [&](const MemberInfo& m) { return m.user_id == user_id; });
    if (ban) {
        auto& list = bans_[server_id];
        // Drops an earlier ban of the same user first, so banning again replaces the reason and
        // time instead of adding a second entry.
        std::erase_if(list, [&](const BanInfo& b) { return b.user_id == user_id; });
        const auto& account = accounts_.at(user_id).account;
        list.push_back({user_id, account.username, "", reason, now_rfc3339()});
    }
    audit_locked(server_id, caller, ban ? "member_ban" : "member_kick", user_id, reason);
    return was_member;
}

ModelResult<void> Model::unban(const std::string& caller, const std::string& server_id,
                               const std::string& user_id) {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    const MemberInfo* me = find_member_locked(servers_.at(server_id), caller);
    if (rank_tier(me->rank) < 2) return base::err(forbidden("bu islem icin yonetici olmalisin"));
    auto& list = bans_[server_id];
    // The erase doubles as the lookup: zero removed means there was no ban, and the call ends
    // without an audit entry. Membership is not restored; the user has to join again.
    if (std::erase_if(list, [&](const BanInfo& b) { return b.user_id == user_id; }) == 0) {
        return base::err(not_found("yasak bulunamadi"));
    }
    audit_locked(server_id, caller, "member_unban", user_id, "");
    return {};
}

// Files a report on a message the caller can see, in a server channel or a DM. For a DM the stored
// server_id is empty.
ModelResult<void> Model::report_message(const std::string& caller, const std::string& channel_id,
                                        const std::string& message_id, const std::string& category,
                                        const std::string& note) {
    std::lock_guard lock(mutex_);
    auto server_id = visible_channel_locked(caller, channel_id);
    if (!server_id) return base::err(server_id.error());
    const auto& list = messages_[channel_id];
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const MessageInfo& m) { return m.id == message_id; });
    if (found == list.end()) return base::err(not_found("mesaj bulunamadi"));
    if (found->author_id == caller) return base::err(invalid("kendi mesajini bildiremezsin"));
    if (reason_too_long(note)) return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    for (const auto& report : reports_) {
        // Only the caller's own open reports count, so another user may report the same message,
        // and the caller may do so again once the first report is closed.
        if (report.open && report.reporter_id == caller && report.message_id == message_id) {
            return base::err(ApiError{409, "conflict", "bu mesaji zaten bildirdin"});
        }
    }
    reports_.push_back({next_id_locked(), caller, *server_id, message_id, found->author_id,
                        found->content.substr(0, 200), category, note, now_rfc3339()});
    return {};
}

ModelResult<void> Model::report_profile(const std::string& caller, const std::string& user_id,
                                        const std::string& category, const std::string& note) {
    std::lock_guard lock(mutex_);
    if (!accounts_.contains(user_id)) return base::err(not_found("kullanici bulunamadi"));
    if (user_id == caller) return base::err(invalid("kendi profilini bildiremezsin"));
    if (reason_too_long(note)) return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    for (const auto& report : reports_) {
        // The empty message_id marks a profile report. Without that test, an open report on one of
        // this user's messages would also block a report on the profile, because both store the
        // user in message_author.
        if (report.open && report.reporter_id == caller && report.message_id.empty() &&
            report.message_author == user_id) {
            return base::err(ApiError{409, "conflict", "bu profili zaten bildirdin"});
        }
    }
    // Tied to no server: both server_id and message_id stay empty.
    reports_.push_back(
        {next_id_locked(), caller, "", "", user_id, "", category, note, now_rfc3339()});
    return {};
}

ModelResult<void> Model::close_report(const std::string& caller, const std::string& server_id,
                                      const std::string& report_id, bool actioned,
                                      const std::string& resolution) {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    const MemberInfo* me = find_member_locked(servers_.at(server_id), caller);
    if (rank_tier(me->rank) < 1) return base::err(forbidden("bu islem icin moderator olmalisin"));
    // Checked before the lookup, so a blank resolution gives 400 even when the report does not
    // exist.
    if (base::is_blank(resolution)) return base::err(invalid("karar gerekcesi zorunlu"));
    if (reason_too_long(resolution)) {
        return base::err(invalid("gerekce en fazla 500 karakter olabilir"));
    }
    const auto found = std::find_if(reports_.begin(), reports_.end(), [&](const ReportInfo& r) {
        // The server must match too, so a moderator cannot close another server's report by its
        // id. A report already closed no longer matches, and closing it twice gives 404.
        return r.id == report_id && r.server_id == server_id && r.open;
    });
    if (found == reports_.end()) return base::err(not_found("sikayet bulunamadi"));
    // The record stays in reports_ with its outcome; clearing this flag takes it out of
    // open_reports_of and lets the reporter file anew.
    found->open = false;
    found->actioned = actioned;
    found->resolution = resolution;
    audit_locked(server_id, caller, actioned ? "report_actioned" : "report_rejected",
                 found->message_author, resolution);
    return {};
}

ModelResult<std::vector<BanInfo>> Model::bans_of(const std::string& caller,
                                                 const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    // Safe to ask only after the view succeeded, since below_tier lets a caller missing from the
    // list through.
    if (auto refusal = below_tier((*view)->members, caller, 2)) return base::err(*refusal);
    const auto found = bans_.find(server_id);
    return found == bans_.end() ? std::vector<BanInfo>{} : found->second;
}

ModelResult<std::vector<ReportInfo>> Model::open_reports_of(const std::string& caller,
                                                            const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    if (auto refusal = below_tier((*view)->members, caller, 1)) return base::err(*refusal);
    std::vector<ReportInfo> open;
    // Keeps the order of filing, oldest first, unlike the audit log.
    for (const auto& report : reports_) {
        if (report.open && report.server_id == server_id) open.push_back(report);
    }
    return open;
}

ModelResult<std::vector<AuditInfo>> Model::audit_log_of(const std::string& caller,
                                                        const std::string& server_id,
                                                        std::size_t limit) const {
    std::lock_guard lock(mutex_);
    auto view = member_view_locked(caller, server_id);
    if (!view) return base::err(view.error());
    if (auto refusal = below_tier((*view)->members, caller, 1)) return base::err(*refusal);
    std::vector<AuditInfo> newest;
    if (const auto found = audit_.find(server_id); found != audit_.end()) {
        // Walks back from the latest entry until the limit is reached: of entries 1 to 5, limit 2
        // gives 5 and 4. A limit of 0 gives an empty list.
        for (auto it = found->second.rbegin(); it != found->second.rend() && newest.size() < limit;
             ++it) {
            newest.push_back(*it);
        }
    }
    return newest;
}

// The whole log, newest first, without a caller, a rank check or a limit. An unknown server gives
// an empty list.
std::vector<AuditInfo> Model::audit_log(const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    const auto found = audit_.find(server_id);
    if (found == audit_.end()) return {};
    return {found->second.rbegin(), found->second.rend()};
}

// Returns a copy made under the lock, with closed reports and profile reports included.
std::vector<ReportInfo> Model::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<BanInfo> Model::bans(const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    const auto found = bans_.find(server_id);
    return found == bans_.end() ? std::vector<BanInfo>{} : found->second;
}

// Puts a ban in place directly, with no rank check and no audit entry. The member list is left
// alone; the ban takes effect when join_invite looks for it.
void Model::add_ban(const std::string& server_id, const std::string& user_id,
                    const std::string& reason) {
    std::lock_guard lock(mutex_);
    require_server_locked(server_id);
    // Comes before the lookup below, where at() would throw on an id without an account.
    require_user_locked(user_id);
    bans_[server_id].push_back(
        {user_id, accounts_.at(user_id).account.username, "", reason, now_rfc3339()});
}

}  // namespace pelmaris::testserver
