#pragma once
// Profile card and my own profile: profil_ac opens one user's card, profil_kapat closes it;
// profil_ad_yaz, profil_bio_yaz, profil_gorsel_yukle and profil_gorsel_kaldir change my profile
// and store the whole profile the server hands back.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/commands/command_frame.h"
#include "core/host/bridge.h"
#include "core/server/rest_error.h"

namespace pelmaris::shell {
class Dispatcher;
}

namespace pelmaris::commands {

// "avatar" or "banner" exactly; anything else: "bilinmeyen gorsel turu: {}".
base::Result<std::string, server::RestError> parse_image_kind(std::string_view kind);

// The image kind header of an upload: its value when every byte is visible ASCII or a tab,
// otherwise (or when missing) the empty kind.
std::string image_kind_header(const host::Headers& headers);

void register_profile_commands(shell::Dispatcher& dispatcher, CommandServices services);

}  // namespace pelmaris::commands
