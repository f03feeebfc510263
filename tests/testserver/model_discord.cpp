// The model's Discord bridge. Nothing here talks to Discord: a test plays Discord's part with
// link_discord / fail_discord_link. Rules, made once here:
//  - The bridge is open unless a test closes it; while closed, every endpoint but the status
//    answers 503 discord_kapali "discord koprusu kapali".
//  - A link attempt belongs to the user who started it; its token is "dc-" and 16 hex digits and
//    its page https://discord.com/oauth2/authorize?...&state=<token>. Another user's token, or
//    an unknown one, is 404 not_found "baglanti bulunamadi".
//  - Channels, profile copy and import need a linked attempt: 409 conflict "discord baglantisi
//    hazir degil" while it waits or after it failed.
//  - A guild the linked account does not manage is 404 not_found "discord sunucusu bulunamadi";
//    importing one without the bridge's bot is 403 forbidden "bot bu sunucuda degil".
//  - An import makes a new server owned by the caller: the guild's name and icon, its channels
//    (text and voice, in order, no "genel" added) and its roles, plus an invite code that the
//    interface then joins with. The announcement: "gonderildi" in a channel where the bot may
//    post, "izin_yok" where it may not, "kanal_yok" for a channel the guild does not have.
#include <algorithm>
#include <stdexcept>

#include "tests/testserver/crypto.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

ApiError bridge_closed() {
    return {503, "discord_kapali", "discord koprusu kapali"};
}

}  // namespace

void Model::set_discord_open(bool open) {
    std::lock_guard lock(mutex_);
    discord_open_ = open;
}

bool Model::discord_open() const {
    std::lock_guard lock(mutex_);
    return discord_open_;
}

ModelResult<const DiscordAttempt*> Model::discord_attempt_locked(const std::string& caller,
                                                                 const std::string& durum) const {
    if (!discord_open_) return base::err(bridge_closed());
    const auto found = discord_attempts_.find(durum);
    if (found == discord_attempts_.end() || found->second.user_id != caller) {
        return base::err(ApiError{404, "not_found", "baglanti bulunamadi"});
    }
    return &found->second;
}

ModelResult<DiscordAttempt> Model::start_discord_link(const std::string& caller) {
    std::lock_guard lock(mutex_);
    if (!discord_open_) return base::err(bridge_closed());
    std::string durum;
    do {
        durum = "dc-" + random_hex(8);
    } while (discord_attempts_.contains(durum));
    DiscordAttempt attempt;
    attempt.durum = durum;
    attempt.user_id = caller;
    attempt.url =
        "https://discord.com/oauth2/authorize?client_id=pelmaris-test&response_type=code"
        "&scope=identify%20guilds&state=" +
        durum;
    discord_attempts_[durum] = attempt;
    return attempt;
}

ModelResult<DiscordAttempt> Model::discord_attempt(const std::string& caller,
                                                   const std::string& durum) const {
    std::lock_guard lock(mutex_);
    auto attempt = discord_attempt_locked(caller, durum);
    if (!attempt) return base::err(attempt.error());
    return **attempt;
}

ModelResult<DiscordAccount> Model::linked_discord_account(const std::string& caller,
                                                          const std::string& durum) const {
    std::lock_guard lock(mutex_);
    auto attempt = discord_attempt_locked(caller, durum);
    if (!attempt) return base::err(attempt.error());
    if ((*attempt)->stage != DiscordAttempt::Stage::linked) {
        return base::err(ApiError{409, "conflict", "discord baglantisi hazir degil"});
    }
    return (*attempt)->account;
}

ModelResult<DiscordImport> Model::import_discord_guild(const std::string& caller,
                                                       const std::string& durum,
                                                       const std::string& guild_id,
                                                       const std::string& announce_channel) {
    std::lock_guard lock(mutex_);
    auto attempt = discord_attempt_locked(caller, durum);
    if (!attempt) return base::err(attempt.error());
    if ((*attempt)->stage != DiscordAttempt::Stage::linked) {
        return base::err(ApiError{409, "conflict", "discord baglantisi hazir degil"});
    }
    const auto& guilds = (*attempt)->account.guilds;
    const auto guild = std::find_if(guilds.begin(), guilds.end(),
                                    [&](const DiscordGuild& g) { return g.id == guild_id; });
    if (guild == guilds.end()) {
        return base::err(ApiError{404, "not_found", "discord sunucusu bulunamadi"});
    }
    if (!guild->bot_present) {
        return base::err(ApiError{403, "forbidden", "bot bu sunucuda degil"});
    }
    require_user_locked(caller);

    ServerRecord record;
    record.info = {next_id_locked(), guild->name, caller,
                   guild->icon.empty() ? std::string() : sha256_hex(guild->icon)};
    record.members.push_back(MemberInfo{.user_id = caller, .rank = "owner"});
    for (const auto& channel : guild->channels) {
        const std::string id = next_id_locked();
        channels_[id] = ChannelInfo{id, record.info.id, channel.name, channel.type, ""};
        record.channel_order.push_back(id);
    }
    std::int64_t position = static_cast<std::int64_t>(guild->roles.size());
    for (const auto& role : guild->roles) {
        record.roles.push_back(RoleInfo{next_id_locked(), role, 0, position--});
    }

    DiscordImport made;
    made.server = record.info;
    made.channels = record.channel_order.size();
    made.roles = record.roles.size();
    if (!announce_channel.empty()) {
        const auto target =
            std::find_if(guild->channels.begin(), guild->channels.end(),
                         [&](const DiscordChannel& c) { return c.id == announce_channel; });
        if (target == guild->channels.end()) {
            made.announcement = "kanal_yok";
        } else {
            made.announcement = target->bot_can_post ? "gonderildi" : "izin_yok";
        }
    }
    do {
        made.invite = random_hex(4);
    } while (invites_.contains(made.invite));
    invites_[made.invite] = InviteRecord{record.info.id, false};
    servers_[record.info.id] = std::move(record);
    return made;
}

void Model::add_discord_attempt(const std::string& user_id, const std::string& durum) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    DiscordAttempt attempt;
    attempt.durum = durum;
    attempt.user_id = user_id;
    attempt.url = "https://discord.com/oauth2/authorize?state=" + durum;
    discord_attempts_[durum] = attempt;
}

void Model::link_discord(const std::string& durum, const DiscordAccount& account) {
    std::lock_guard lock(mutex_);
    const auto found = discord_attempts_.find(durum);
    if (found == discord_attempts_.end()) throw std::invalid_argument("no such attempt: " + durum);
    found->second.stage = DiscordAttempt::Stage::linked;
    found->second.account = account;
}

void Model::fail_discord_link(const std::string& durum, const std::string& failure) {
    std::lock_guard lock(mutex_);
    const auto found = discord_attempts_.find(durum);
    if (found == discord_attempts_.end()) throw std::invalid_argument("no such attempt: " + durum);
    found->second.stage = DiscordAttempt::Stage::failed;
    found->second.failure = failure;
}

}  // namespace pelmaris::testserver
