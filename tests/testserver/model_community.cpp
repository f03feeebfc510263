// The model's community part: servers with channels, categories, members and roles; friends,
// DMs, notices, read states, mutes and blocks.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

// Keeps servers, their members and the users' social lists in tables guarded by mutex_, and
// answers questions about them. Methods without _locked in their name take the mutex; the _locked
// ones expect it to be held already. An unknown id makes the require_ helpers throw
// std::invalid_argument, while reads made for a caller go through member_view_locked and return an
// ApiError instead. Servers, channels, categories, roles, DMs and notices draw their ids from the
// same next_id_locked, which lets servers_of compare the time of a join with the creation of a
// server.
ApiError server_not_found() {
    return {404, "not_found", "sunucu bulunamadi"};
}

ApiError not_a_member() {
    return {403, "forbidden", "bu kaynakta yetkin yok"};
}

// Keeps first-added order; adding a value that is already there changes nothing. The search is
// linear.
void add_unique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

void Model::require_user_locked(const std::string& user_id) const {
    if (!accounts_.contains(user_id)) throw std::invalid_argument("no such user: " + user_id);
}

// The reference points into servers_, so it is for use only while the caller holds mutex_.
Model::ServerRecord& Model::require_server_locked(const std::string& server_id) {
    const auto found = servers_.find(server_id);
    if (found == servers_.end()) throw std::invalid_argument("no such server: " + server_id);
    return found->second;
}

// Returns null for a non-member. The pointer goes into the members vector, so adding or removing a
// member can invalidate it.
MemberInfo* Model::find_member_locked(ServerRecord& server, const std::string& user_id) {
    for (auto& member : server.members) {
        if (member.user_id == user_id) return &member;
    }
    return nullptr;
}

// The gate for reads on behalf of a user: an unknown server is 404, a known one without the caller
// in it 403. The result points into servers_, so callers copy what they need before they release
// the lock.
ModelResult<const Model::ServerRecord*> Model::member_view_locked(
    const std::string& caller, const std::string& server_id) const {
    const auto found = servers_.find(server_id);
    if (found == servers_.end()) return base::err(server_not_found());
    const auto& members = found->second.members;
    const bool member = std::any_of(members.begin(), members.end(),
                                    [&](const MemberInfo& m) { return m.user_id == caller; });
    if (!member) return base::err(not_a_member());
    return &found->second;
}

std::vector<ChannelInfo> Model::channels_locked(const ServerRecord& server) const {
    std::vector<ChannelInfo> channels;
    // at() throws std::out_of_range for an id without a channel, so channel_order and channels_
    // must be changed together, under the same lock.
    for (const auto& id : server.channel_order) channels.push_back(channels_.at(id));
    return channels;
}

std::string Model::create_server(const std::string& owner, const std::string& name) {
    std::lock_guard lock(mutex_);
    require_user_locked(owner);
    ServerRecord record;
    // The server takes its id before its first channel does, so the channel can carry
    // record.info.id. The owner is also a member with rank "owner"; without that entry
    // member_view_locked would refuse them.
    record.info = {next_id_locked(), name, owner, ""};
    record.members.push_back(MemberInfo{.user_id = owner, .rank = "owner"});
    const std::string channel_id = next_id_locked();
    channels_[channel_id] = ChannelInfo{channel_id, record.info.id, "genel", "text", ""};
    record.channel_order.push_back(channel_id);
    // Copied out before the move below, which may leave record.info.id empty.
    const std::string id = record.info.id;
    servers_[id] = std::move(record);
    return id;
}

void Model::set_server_icon(const std::string& server_id, const std::string& icon_hash) {
    std::lock_guard lock(mutex_);
    require_server_locked(server_id).info.icon_hash = icon_hash;
}

std::string Model::add_category(const std::string& server_id, const std::string& name) {
    std::lock_guard lock(mutex_);
    ServerRecord& server = require_server_locked(server_id);
    server.categories.push_back({next_id_locked(), name});
    return server.categories.back().id;
}

// The type and category are stored as given, without the checks create_channel makes. The channel
// goes to the end of the server's order.
std::string Model::add_channel(const std::string& server_id, const std::string& name,
                               const std::string& type, const std::string& category_id) {
    std::lock_guard lock(mutex_);
    ServerRecord& server = require_server_locked(server_id);
    const std::string id = next_id_locked();
    channels_[id] = ChannelInfo{id, server_id, name, type, category_id};
    server.channel_order.push_back(id);
    return id;
}

void Model::add_member(const std::string& server_id, const std::string& user_id,
                       const std::string& rank, bool is_guest) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    ServerRecord& server = require_server_locked(server_id);
    // A second call for the same user updates rank and guest flag in place. Roles, timeout and the
    // recorded join are kept, so the server does not move in the user's list.
    if (MemberInfo* member = find_member_locked(server, user_id)) {
        member->rank = rank;
        member->is_guest = is_guest;
        return;
    }
    server.members.push_back(MemberInfo{.user_id = user_id, .rank = rank, .is_guest = is_guest});
    // Marks the join on the same scale as the ids: with next_id_ at 10 it stores 9, which sorts
    // after a server with id 5 and before one created later with id 10. servers_of reads this.
    joined_after_[user_id][server_id] = next_id_ - 1;
}

std::string Model::add_role(const std::string& server_id, const std::string& name,
                            std::uint32_t color, std::int64_t position) {
    std::lock_guard lock(mutex_);
    ServerRecord& server = require_server_locked(server_id);
    server.roles.push_back({next_id_locked(), name, color, position});
    return server.roles.back().id;
}

// Both the membership and the role are looked up in this one server, so a role of another server
// throws. Giving a role twice leaves a single entry.
void Model::give_role(const std::string& server_id, const std::string& user_id,
                      const std::string& role_id) {
    std::lock_guard lock(mutex_);
    ServerRecord& server = require_server_locked(server_id);
    MemberInfo* member = find_member_locked(server, user_id);
    if (!member) throw std::invalid_argument("not a member: " + user_id);
    const bool known = std::any_of(server.roles.begin(), server.roles.end(),
                                   [&](const RoleInfo& role) { return role.id == role_id; });
    if (!known) throw std::invalid_argument("no such role: " + role_id);
    add_unique(member->role_ids, role_id);
}

void Model::set_timeout(const std::string& server_id, const std::string& user_id,
                        const std::string& until) {
    std::lock_guard lock(mutex_);
    MemberInfo* member = find_member_locked(require_server_locked(server_id), user_id);
    if (!member) throw std::invalid_argument("not a member: " + user_id);
    // The text is stored as it comes, without being parsed or compared with the clock.
    member->timeout_until = until;
}

// Writes both directions, since relationships_of reads only the entries under the user asked for.
// Whatever the pair held before, such as a pending request, is replaced.
void Model::befriend(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    require_user_locked(a);
    require_user_locked(b);
    relationships_[a][b] = RelationshipInfo{b, true, false, false};
    relationships_[b][a] = RelationshipInfo{a, true, false, false};
}

// The two sides differ in the third value: false for the sender, true for the receiver. Like
// befriend, it overwrites earlier entries of the pair.
void Model::request_friend(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    require_user_locked(from);
    require_user_locked(to);
    relationships_[from][to] = RelationshipInfo{to, false, false, false};
    relationships_[to][from] = RelationshipInfo{from, false, true, false};
}

std::string Model::open_dm(const std::string& a, const std::string& b) {
    std::lock_guard lock(mutex_);
    require_user_locked(a);
    require_user_locked(b);
    for (const auto& dm : dms_) {
        const auto& ids = dm.member_ids;
        // The pair is matched in either order, so open_dm(a, b) and then open_dm(b, a) return the
        // same id.
        if ((ids[0] == a && ids[1] == b) || (ids[0] == b && ids[1] == a)) return dm.id;
    }
    dms_.push_back(DmInfo{next_id_locked(), {a, b}});
    return dms_.back().id;
}

std::string Model::add_notice(const std::string& user_id, const std::string& kind,
                              const std::string& body, bool read) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    // Taken once, so a notice added as read carries the same time in both fields; an unread one
    // has an empty read time.
    const std::string now = now_rfc3339();
    notices_[user_id].push_back(NoticeInfo{next_id_locked(), kind, body, now, read ? now : ""});
    return notices_[user_id].back().id;
}

void Model::set_read_state(const std::string& user_id, const ReadStateInfo& state) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    // One state per user and channel: a later call replaces the earlier one, even if it points
    // further back.
    read_states_[user_id][state.channel_id] = state;
}

void Model::mute(const std::string& user_id, const std::string& target_id) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    // target_id is not looked up among the accounts, unlike in block.
    add_unique(mutes_[user_id], target_id);
}

void Model::block(const std::string& user_id, const std::string& target_id) {
    std::lock_guard lock(mutex_);
    require_user_locked(user_id);
    require_user_locked(target_id);
    add_unique(blocks_[user_id], target_id);
}

bool Model::set_online(const std::string& user_id, bool online) {
    std::lock_guard lock(mutex_);
    // operator[] creates a missing entry as false, so a first call with false reports no change
    // and a first call with true reports one. The return value tells whether the state flipped.
    bool& current = online_[user_id];
    const bool changed = current != online;
    current = online;
    return changed;
}

std::vector<ServerInfo> Model::servers_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::vector<ServerInfo> servers;
    for (const auto& [id, record] : servers_) {
        const auto& members = record.members;
        if (std::any_of(members.begin(), members.end(),
                        [&](const MemberInfo& m) { return m.user_id == user_id; })) {
            servers.push_back(record.info);
        }
    }
    // In the order the user joined them (a server the user made, when it was made), as the
    // service lists them; ids grow with creation and stand in where no join is known.
    const auto joins = joined_after_.find(user_id);
    // Example: a user creates server 5, then joins the older server 3 while next_id_ is 10. Server
    // 5 has no recorded join and counts as 5, server 3 counts as 9, so 5 is listed first.
    // std::stoull throws on an id that does not start with a number, so server ids must stay
    // decimal.
    const auto joined = [&](const ServerInfo& server) -> std::uint64_t {
        if (joins != joined_after_.end()) {
            if (const auto found = joins->second.find(server.id); found != joins->second.end())
                return found->second;
        }
        return std::stoull(server.id);
    };
    std::stable_sort(servers.begin(), servers.end(), [&](const ServerInfo& x, const ServerInfo& y) {
        const auto a = joined(x);
        const auto b = joined(y);
        if (a != b) return a < b;
        // Two joins with no id handed out between them get equal values. The shorter id then goes
        // first, which keeps numeric order for text: "9" before "10", where a plain string
        // comparison would put "10" first.
        return x.id.size() != y.id.size() ? x.id.size() < y.id.size() : x.id < y.id;
    });
    return servers;
}

std::optional<ServerInfo> Model::server(const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    const auto found = servers_.find(server_id);
    if (found == servers_.end()) return std::nullopt;
    return found->second.info;
}

bool Model::is_member(const std::string& server_id, const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    // The helper takes the user first and the server second, the reverse of this method. An
    // unknown server gives false, not an error.
    return member_view_locked(user_id, server_id).ok();
}

ModelResult<std::vector<ChannelInfo>> Model::channels_of(const std::string& caller,
                                                         const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto server = member_view_locked(caller, server_id);
    if (!server) return base::err(server.error());
    return channels_locked(**server);
}

ModelResult<std::vector<MemberInfo>> Model::members_of(const std::string& caller,
                                                       const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto server = member_view_locked(caller, server_id);
    if (!server) return base::err(server.error());
    return (*server)->members;
}

ModelResult<std::vector<RoleInfo>> Model::roles_of(const std::string& caller,
                                                   const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto server = member_view_locked(caller, server_id);
    if (!server) return base::err(server.error());
    return (*server)->roles;
}

ModelResult<Layout> Model::layout_of(const std::string& caller,
                                     const std::string& server_id) const {
    std::lock_guard lock(mutex_);
    auto server = member_view_locked(caller, server_id);
    if (!server) return base::err(server.error());
    // Categories and channels are copied under one lock, so the layout cannot mix two states of
    // the server.
    return Layout{server_id, (*server)->categories, channels_locked(**server)};
}

std::vector<RelationshipInfo> Model::relationships_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::vector<RelationshipInfo> list;
    const auto found = relationships_.find(user_id);
    if (found == relationships_.end()) return list;
    // The binding is a copy on purpose: online is filled in from online_ for the answer, and the
    // stored entry stays as it was. A user without an entry in online_ counts as offline.
    for (auto [other, relationship] : found->second) {
        const auto online = online_.find(other);
        relationship.online = online != online_.end() && online->second;
        list.push_back(relationship);
    }
    return list;
}

std::vector<DmInfo> Model::dms_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    std::vector<DmInfo> list;
    for (const auto& dm : dms_) {
        if (dm.member_ids[0] == user_id || dm.member_ids[1] == user_id) list.push_back(dm);
    }
    return list;
}

std::vector<NoticeInfo> Model::notices_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = notices_.find(user_id);
    if (found == notices_.end()) return {};
    // add_notice appends, so reading backwards gives the newest notice first.
    return {found->second.rbegin(), found->second.rend()};
}

std::vector<std::string> Model::mutes_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = mutes_.find(user_id);
    return found == mutes_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> Model::blocks_of(const std::string& user_id) const {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(user_id);
    return found == blocks_.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace pelmaris::testserver
