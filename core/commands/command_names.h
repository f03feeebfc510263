#pragma once
// The short names every command file uses, in one list. Only the .cpp files of this folder
// include it: it brings the names into pelmaris::commands.

#include <boost/asio/awaitable.hpp>
#include <boost/json/fwd.hpp>

#include "core/server/rest_client.h"
#include "core/server/rest_error.h"
#include "core/shell/app_state.h"
#include "core/shell/command_completion.h"

namespace pelmaris::shell {
struct CommandCall;
}  // namespace pelmaris::shell

namespace pelmaris::commands {

namespace asio = boost::asio;
namespace json = boost::json;
namespace reply = shell::command_reply;
using server::Method;
using server::RestError;
using server::Yerel;
using shell::AppState;
using shell::CommandCall;

}  // namespace pelmaris::commands
