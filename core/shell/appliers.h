#pragma once
// Small operations on AppState shared by several commands and the event reducer. The caller
// holds the lock (the write lock for the two appliers); none of them locks, waits or fails.

#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell/app_state.h"

namespace pelmaris::shell {

// Replaces the selected server's member list, first bringing avatar_hashes up to date from it:
// a member with a hash sets it, a member without one loses any hash an earlier list had set.
void set_members(AppState& state, std::vector<server::ServerMember> members);
// The avatar half of set_members alone, for a list that is not shown.
void apply_member_avatars(AppState& state, const std::vector<server::ServerMember>& members);
// One record's word on a user's avatar as it is now (a member joining, a friend record, a user
// update): a hash sets it, none removes a hash known from before. Unchanged, nothing is edited.
void set_user_avatar(AppState& state, std::string_view user_id,
                     const std::optional<std::string>& hash);
// The same from a friend record, whose avatar counts only when it is a valid hash.
void set_friend_avatar(AppState& state, const server::Relationship& relationship);

// True when the id itself is muted, or it is a server channel whose server is muted.
bool is_muted(const AppState& state, std::string_view id);
// The same, with the id's channel record already at hand (nullptr when it is not a channel).
bool is_muted(const AppState& state, std::string_view id, const ChannelRecord* channel);

// Applies a server layout (GET/PUT .../layout reply or a gateway "layout" event): the listed
// channels of that server take positions 0, 1, ... and the layout's categories; the category list
// is kept only when the layout is for the selected server or one whose lists are kept. A layout
// without a readable "server_id" changes nothing.
void apply_layout(AppState& state, const boost::json::value& layout);

// The greatest position among the server's channels; -1 when it has none.
std::int64_t max_channel_position(const OrderedStringMap<ChannelRecord>& channel_map,
                                  std::string_view server_id);

}  // namespace pelmaris::shell
