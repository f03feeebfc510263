// My own profile in AppState: the avatar map, an open card of mine and the profile itself.
#include "core/commands/own_profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmaris::commands {
namespace {

using server::UserProfile;
using shell::AppState;

// Applies a changed profile of user "1" to an AppState and compares the three places that can hold
// it: my_profile, the open card and the avatar map. The table runs the plain form on a fresh state
// that always starts with old avatars for "1" and "2", so a row shows both what must change and
// what must stay. The last test sends the same kind of change through SharedAppState and reads it
// back.
const std::string kOldHash(64, 'a');
const std::string kNewHash(64, 'b');

// The username is fixed, so two profiles built here differ only by id, avatar or bio; a missing
// avatar means the user has none.
UserProfile profile(std::string id, std::optional<std::string> avatar, std::string bio = "") {
    UserProfile out;
    out.id = std::move(id);
    out.username = "Ali";
    out.avatar_hash = std::move(avatar);
    out.bio = std::move(bio);
    return out;
}

struct Case {
    std::string name;
    std::optional<UserProfile> open_card;
    UserProfile mine;
    std::optional<std::string> avatar_after;
    std::optional<UserProfile> card_after;
};

TEST(ApplyMyProfile, KeepsAvatarMapAndOpenCardInStep) {
    const UserProfile other = profile("2", kOldHash, "baskasi");
    const std::vector<Case> cases = {
        {"new avatar, no card", std::nullopt, profile("1", kNewHash), kNewHash, std::nullopt},
        {"avatar removed", std::nullopt, profile("1", std::nullopt), std::nullopt, std::nullopt},
        {"my card open", profile("1", kOldHash, "eski"), profile("1", kNewHash, "yeni"), kNewHash,
         profile("1", kNewHash, "yeni")},
        {"another user's card open", other, profile("1", kNewHash), kNewHash, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.avatar_hashes.edit()["1"] = kOldHash;
        state.avatar_hashes.edit()["2"] = kOldHash;
        state.open_profile = c.open_card;

        // With card "1" open, the ids match and the card takes the new hash and "yeni"; with card
        // "2" open, it must come back untouched.
        apply_my_profile(state, c.mine);

        EXPECT_EQ(state.my_profile, c.mine);
        EXPECT_EQ(state.open_profile, c.card_after);
        const auto found = state.avatar_hashes.find("1");
        if (c.avatar_after) {
            ASSERT_NE(found, state.avatar_hashes.end());
            EXPECT_EQ(found->second, *c.avatar_after);
        } else {
            EXPECT_EQ(found, state.avatar_hashes.end());
        }
        EXPECT_EQ(state.avatar_hashes.at("2"), kOldHash);  // nobody else's entry changes
    }
}

TEST(ApplyMyProfile, TheSharedFormAppliesUnderTheLock) {
    shell::SharedAppState state;
    (void)state.write([](AppState& s) { s.avatar_hashes.edit()["1"] = kOldHash; });
    apply_my_profile(state, profile("1", std::nullopt, "yeni"));
    // Both values are copied out within one read, so they belong to the same moment and can be
    // checked after it ends.
    const auto [mine, has_avatar] =
        state
            .read([](const AppState& s) {
                return std::pair(s.my_profile, s.avatar_hashes.contains("1"));
            })
            .value();
    EXPECT_EQ(mine, profile("1", std::nullopt, "yeni"));
    EXPECT_FALSE(has_avatar);
}

}  // namespace
}  // namespace pelmaris::commands
