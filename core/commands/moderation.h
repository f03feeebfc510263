#pragma once
// Moderation: member time-outs, message deletion, kick, ban and unban, reports, and the
// selected server's ban list, open reports and audit log. Every command asks the server first;
// the time-out and deletion commands then mirror the accepted change into AppState through the
// event reducer, the others leave AppState to the server's gateway events.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands/command_frame.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// The time-out lengths offered, in seconds.
inline constexpr std::array<std::uint32_t, 6> kTimeoutSeconds = {60, 300, 600, 3600, 86400, 604800};
inline constexpr std::string_view kBadTimeoutLength = "gecersiz sure";
inline constexpr std::string_view kResolutionRequired = "karar gerekcesi zorunlu";

bool is_timeout_length(std::uint32_t seconds);

// PUT {base}/api/v1/servers/{sid}/members/{uid}/timeout {"seconds","reason"} (reason "" when
// none), or with no length the DELETE that lifts the time-out.
base::Result<ApiRequest, server::RestError> timeout_request(
    const CommandContext& context, std::string_view user_id, std::optional<std::uint32_t> seconds,
    const std::optional<std::string>& reason);

// DELETE {base}/api/v1/channels/{cid}/messages/{mid}, {"reason"} only when there is one.
base::Result<ApiRequest, server::RestError> delete_message_request(
    const CommandContext& context, std::string_view channel_id, std::string_view message_id,
    const std::optional<std::string>& reason);

enum class Removal { kick, ban };

// Kick: DELETE .../members/{uid} with {"reason"} only when there is one. Ban: POST .../bans
// {"user_id","reason"} with both keys always.
base::Result<ApiRequest, server::RestError> removal_request(
    const CommandContext& context, Removal kind, std::string_view user_id,
    const std::optional<std::string>& reason);

// The answer texts of the moderation lists: a compact JSON array of flat objects whose values
// are all strings, keys in a fixed order. Elements without their required id are skipped; a
// reply that is not an array gives "[]".
std::string ban_list_text(const boost::json::value& reply);
// `member_names` maps user ids to usernames; authors not in it answer "".
std::string report_list_text(const boost::json::value& reply,
                             const std::map<std::string, std::string>& member_names);
std::string audit_log_text(const boost::json::value& reply);

void register_moderation_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
