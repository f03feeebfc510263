#pragma once
// Friends, direct messages and blocks: friend_add sends a friend request by username,
// friend_accept and friend_remove answer or end one, dm_open opens (and shows) the conversation
// with a user, engelle blocks or unblocks a user and engellenenler lists the blocked users.

#include <boost/json/fwd.hpp>
#include <string>
#include <string_view>

#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

inline constexpr std::string_view kEmptyUsername = "kullanici adi bos olamaz";
inline constexpr std::string_view kDmReplyWithoutId = "DM yanitinda kanal kimligi yok";

// POST {base}/api/v1/users/@me/friends with {"username": the name trimmed}; fails with
// "kullanici adi bos olamaz" when nothing is left after trimming.
base::Result<ApiRequest, server::RestError> friend_request_request(std::string_view base_url,
                                                                   std::string_view username);

// The channel id of a DM reply: its string "id", which must not be empty.
base::Result<std::string, server::RestError> dm_channel_id(const boost::json::value& reply);

// The title of a new DM entry: the peer's username when they are a friend or a request, else
// "DM".
std::string dm_title(const shell::AppState& state, std::string_view peer_id);

// The blocked-user list as the account page reads it: one object per readable element of the
// reply, with "userId", "username", "avatar" and "initial" in this order; "[]" for a reply that
// is not an array.
std::string blocked_users_text(const boost::json::value& reply);

void register_social_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
