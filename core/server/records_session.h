#pragma once
// Reader of the token reply of the refresh, login, registration and verification requests.

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/server/records.h"

namespace pelmaris::server {

// Exactly one JSON object (white space around it allowed) whose "token" and "refresh_token" are
// texts; other members are ignored. The error describes the failure and names the member.
base::Result<SessionResponse, std::string> read_session_response(std::string_view body);

}  // namespace pelmaris::server
