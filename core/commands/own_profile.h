#pragma once
// My own profile in AppState: the profile itself, my entry in the avatar map and an open profile
// card of mine, kept in step whenever the server hands back my profile.

#include "core/server/records.h"
#include "core/shell/app_state.h"

namespace pelmaris::commands {

// Stores my profile; the caller holds the AppState write lock.
void apply_my_profile(shell::AppState& state, const server::UserProfile& profile);

// The same under one hold of the write lock; a poisoned lock drops the profile.
void apply_my_profile(shell::SharedAppState& state, const server::UserProfile& profile);

}  // namespace pelmaris::commands
