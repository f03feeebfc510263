#pragma once
// The large account of the snapshot benchmark (or its small community), seeded into the test chat
// server's model, so that the whole program (web host, core, interface) can log in to it.

#include <string>

#include "tests/testserver/model.h"

namespace pelmaris::bench {

struct SeededAccount {
    std::string email;
    std::string password;
    std::string server_id;   // the server to view
    std::string channel_id;  // its text channel holding the history
    std::string poster;      // a member who writes the benchmark's messages
};

// Accounts for me, the 5,000 members and the 1,000 friends (half of each with an avatar of its
// own, as the shape has), my 100 servers (two in three with an icon), the viewed one with
// its categories, channels, roles and ranks, 200 messages of history, friends and requests.
SeededAccount seed_large_account(testserver::Model& model);

// The small community of the same account (bench::small_community): one server of ten channels,
// twenty members, no friends, the same history (its writers mapped onto those members).
SeededAccount seed_small_community(testserver::Model& model);

}  // namespace pelmaris::bench
