/*
 * Writes a profile the server returned into AppState, where a missing avatar hash erases the old
 * map entry instead of leaving a stale picture.
 */
#include "core/commands/own_profile.h"

namespace pelmaris::commands {

void apply_my_profile(shell::AppState& state, const server::UserProfile& profile) {
    if (profile.avatar_hash) {
        state.avatar_hashes.edit()[profile.id] = *profile.avatar_hash;
    } else {
        state.avatar_hashes.edit().erase(profile.id);
    }
    // A card open on somebody else stays as it is.
    if (state.open_profile && state.open_profile->id == profile.id) state.open_profile = profile;
    state.my_profile = profile;
}

void apply_my_profile(shell::SharedAppState& state, const server::UserProfile& profile) {
    (void)state.write([&](shell::AppState& s) { apply_my_profile(s, profile); });
}

}  // namespace pelmaris::commands
