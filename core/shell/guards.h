#pragma once
// Preconditions of commands, read from AppState. Each guard holds the read lock only while it
// copies one field and hands back the copy, so no lock outlives the call.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/server/rest_error.h"
#include "core/shell/app_state.h"

namespace pelmaris::shell {

// What guards and commands report when a writer failed mid-update of AppState.
inline constexpr std::string_view kStateLockPoisoned = "state kilidi zehirlendi";

// The access token; "once giris yapilmali" before login.
base::Result<std::string, server::RestError> require_token(const SharedAppState& state);

// The session's base URL; "sunucuya bagli degil" when there is none.
base::Result<std::string, server::RestError> require_base_url(const SharedAppState& state);

// The selected server's id; "once bir sunucu sec" when none is selected.
base::Result<std::string, server::RestError> require_server_id(const SharedAppState& state);

// The voice room I am in; "ses kanalinda degilsin" when in none. A present but empty id passes.
base::Result<std::string, server::RestError> require_voice_room(const SharedAppState& state);

// The base URL a command may send the session's token to: while a session has a base URL, only
// that one ("oturumun sunucusu disinda bir adres: {}" otherwise, with the URL's origin); with no
// session, the given one. Keeps the bearer token from going to an address the interface names.
base::Result<std::string, server::RestError> require_session_base_url(const SharedAppState& state,
                                                                      std::string_view base_url);

// True only for a server error whose code is exactly "unauthorized" (an expired access token).
bool is_unauthorized(const server::RestError& error);

}  // namespace pelmaris::shell
