#pragma once
// The Discord bridge: the chat server links a Discord account and imports its profile or the
// skeleton of one of its servers. The core only relays: discord_durum, discord_baglan,
// discord_sonuc, discord_kanallari, discord_profil and discord_sunucu send one request each to
// /api/v1/discord/ and answer a JSON value or reject with one text; discord_baglan opens the
// link page in the browser, and discord_profil stores the profile the server hands back.
// (discord_sayfasi_ac, which opens a page on the main thread, is a desktop command of the shell.)

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/server/rest_client.h"

namespace pelmaris::shell {
class Dispatcher;
class DesktopShell;
}  // namespace pelmaris::shell

namespace pelmaris::commands {

// Every request of the bridge carries this label.
inline constexpr std::string_view kDiscordLabel = "discord aktarimi";

// One request to the bridge; the path starts with "/api/v1/discord/".
struct DiscordRequest {
    server::Method method = server::Method::Get;
    std::string path;
    std::optional<boost::json::value> body;
};

// Keeps ASCII letters, digits, "_" and "-"; every other byte is dropped, not escaped.
std::string sanitize_query_token(std::string_view text);

// The request description: URL = base URL + path, the body, the bridge's label. The token is
// the one the guards copied.
ApiRequest build_discord_request(std::string_view base_url, const DiscordRequest& request);

// Base URL and token guards, the request, one token renewal on "unauthorized": the reply (null
// for an empty body), or the text the interface shows.
boost::asio::awaitable<base::Result<boost::json::value, std::string>> run_discord_request(
    const CommandServices& services, DiscordRequest request);

// discord_baglan opens its page through the desktop's program launcher, which the host
// attaches later; it is looked up at each call.
void register_discord_commands(shell::Dispatcher& dispatcher, CommandServices services,
                               shell::DesktopShell& desktop);

}  // namespace pelmaris::commands
