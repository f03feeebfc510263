/*
 * Binds two command names to their handlers through the dispatcher; the lambdas capture state and
 * sink by reference, so both must outlive the registrations.
 */
#include "core/shell/shell_commands.h"

#include "core/shell/dispatcher.h"

namespace pelmaris::shell {

void register_shell_commands(Dispatcher& dispatcher, SharedAppState& state, StateSink& sink) {
    dispatcher.on_main("subscribe_state",
                       [&state, &sink](CommandCall& call) { subscribe_state(call, state, sink); });
    dispatcher.on_main("handle_core_packet", [&state, &sink](CommandCall& call) {
        handle_core_packet(call, state, sink);
    });
}

}  // namespace pelmaris::shell
