#pragma once
// Settings of the selected server: sunucu_adi_yaz renames it, sunucu_simgesi_yukle uploads its
// icon (the call's raw bytes), sunucu_simgesi_kaldir removes the icon, and sunucu_sil deletes
// the server. Each sends one request (renewing the token once on "unauthorized"); the rename and
// icon replies are applied as the server's own update event, a deletion removes the server.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/server/rest_error.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

inline constexpr std::string_view kServerNameLength = "sunucu adi 1-64 karakter olmali";
inline constexpr std::string_view kIconNeedsRawBody = "gorsel ham govdeyle gelmeli";
inline constexpr std::string_view kIconEmpty = "gorsel bos";

// A server's new name: trimmed of Unicode white space, then 1-64 characters (Unicode scalar
// values); kServerNameLength otherwise.
base::Result<std::string, std::string> check_server_name(std::string_view name);

// PUT {base}/api/v1/servers/{id}/icon with the bytes as application/octet-stream; the reply
// must be JSON (an empty body included: the client needs the server's record).
boost::asio::awaitable<base::Result<boost::json::value, server::RestError>> upload_server_icon(
    std::string base_url, std::string server_id, std::string token, const std::string& bytes);

void register_server_settings_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
