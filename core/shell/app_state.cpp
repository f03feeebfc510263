#include "core/shell/app_state.h"

#include <utility>

namespace pelmaris::shell {

void reset_to_logged_out(AppState& state) {
    AppState fresh;
    fresh.auto_login.clear();
    fresh.persisted_messages = state.persisted_messages;
    // The keys do not come back for this process: the next login is not remembered either.
    fresh.token_keys_problem = state.token_keys_problem;
    fresh.unconfirmed_kept_change = state.unconfirmed_kept_change;
    // The user's notification choices are the device's, not the session's: the interface
    // sends them only at start and on change, so a reset must not turn them back on.
    fresh.notifications_off = state.notifications_off;
    fresh.content_hidden = state.content_hidden;
    fresh.hidden_text = std::move(state.hidden_text);
    state = std::move(fresh);
}

}  // namespace pelmaris::shell
