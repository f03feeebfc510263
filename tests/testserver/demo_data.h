#pragma once
// Demo accounts and community data for trying the program by hand against the test server.

#include <string>
#include <vector>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {

struct DemoLogin {
    std::string email;
    std::string password;
};

// Seeds verified users with display names, two servers with categories, text and voice
// channels and roles, a friendship, a pending friend request and a DM, through the model's own
// operations. Returns the logins of the seeded users, the first one owning both servers.
std::vector<DemoLogin> seed_demo_data(Model& model);

}  // namespace pelmaris::testserver
