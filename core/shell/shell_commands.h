#pragma once
// The commands the shell answers itself on the main thread.

#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"

namespace pelmaris::shell {

class Dispatcher;

void register_shell_commands(Dispatcher& dispatcher, SharedAppState& state, StateSink& sink);

}  // namespace pelmaris::shell
