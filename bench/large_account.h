#pragma once
// The large account both benchmarks work on: 100 servers; the selected one with 300 channels in
// 20 categories and 5,000 members (half with an avatar) holding up to three of 30 roles; 200
// shown messages of 1,000 cached; 1,000 friends (half with an avatar); 20 people in my voice room.

#include <string>

#include "core/shell/app_state.h"

namespace pelmaris::bench {

// The ids the account is built around; a benchmark against a live server passes the server's.
struct LargeAccountIds {
    std::string me = "u0";       // my user id; also the first member
    std::string server = "s0";   // the selected server
    std::string channel = "c0";  // the active text channel, holding the cached messages
};

shell::AppState large_account(const LargeAccountIds& ids = {});

// The same account as a small community: only the selected server, ten of its channels (the
// viewed one and my voice room among them), twenty members, no friends; the viewed channel's
// messages and the voice room as they are. What an event costs here is the floor of what it
// costs the large account, which should not grow with what the event leaves alone.
shell::AppState small_community(const LargeAccountIds& ids = {});

}  // namespace pelmaris::bench
