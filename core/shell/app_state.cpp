#include "core/shell/app_state.h"

#include <utility>

namespace pelmaris::shell {

void reset_to_logged_out(AppState& state) {
    AppState fresh;
    fresh.auto_login.clear();
    fresh.persisted_messages = state.persisted_messages;
    state = std::move(fresh);
}

}  // namespace pelmaris::shell
