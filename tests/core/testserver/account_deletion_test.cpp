// Account deletion in the test chat server's model: refusals leave everything, success takes the
// account's logins, memberships and relationships with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

class AccountDeletionTest : public ::testing::Test {
  protected:
    // The server belongs to veli, so ali starts out owning nothing and can be deleted; the refusal
    // test adds servers of ali's own.
    void SetUp() override {
        ali =
            model.add_account({.email = "ali@ornek.com", .password = "parola123", .handle = "ali"});
        veli = model.add_account(
            {.email = "veli@ornek.com", .password = "parola456", .handle = "veli"});
        server_id = model.create_server(veli, "Bahce");
        model.add_member(server_id, ali);
        model.befriend(ali, veli);
        pair = model.issue_tokens(ali);
    }

    // Asks as veli, who stays a member, so the list can still be read after ali is gone.
    bool ali_is_member() {
        const auto members = model.members_of(veli, server_id);
        return std::any_of(members->begin(), members->end(),
                           [&](const MemberInfo& m) { return m.user_id == ali; });
    }

    Model model;
    std::string ali;
    std::string veli;
    std::string server_id;
    TokenPair pair;
};

TEST_F(AccountDeletionTest, RefusalsKeepTheAccount) {
    // Only the last character differs from the real password.
    const auto wrong = model.delete_account(ali, "parola124");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().status, 403);
    EXPECT_EQ(wrong.error().code, "wrong_password");

    model.create_server(ali, "Mutfak");
    model.create_server(ali, "Avlu");
    const auto owner = model.delete_account(ali, "parola123");
    ASSERT_FALSE(owner.ok());
    EXPECT_EQ(owner.error().status, 409);
    EXPECT_EQ(owner.error().code, "owns_servers");
    const auto& message = owner.error().message;
    // The names follow the first colon and blank, which the +2 skips, in the order the servers
    // were created. A colon and blank earlier in the message would break this cut.
    EXPECT_EQ(message.substr(message.find(": ") + 2), "Mutfak, Avlu");

    // Looked at after both refusals, so neither may have removed part of the account before it
    // failed.
    EXPECT_TRUE(model.account(ali).has_value());
    EXPECT_EQ(model.user_for_access_token(pair.access_token), ali);
    EXPECT_TRUE(ali_is_member());
}

TEST_F(AccountDeletionTest, SuccessEndsLoginsMembershipsAndFriendships) {
    ASSERT_TRUE(model.delete_account(ali, "parola123").ok());

    EXPECT_FALSE(model.account(ali).has_value());
    // Tokens issued before the deletion must stop working too, both for access and for refresh.
    EXPECT_FALSE(model.user_for_access_token(pair.access_token).has_value());
    EXPECT_FALSE(model.refresh(pair.refresh_token).ok());
    EXPECT_FALSE(model.login("ali@ornek.com", "parola123").ok());
    EXPECT_FALSE(ali_is_member());
    // Read from the other side: the friendship must also be gone from veli's list.
    EXPECT_TRUE(model.relationships_of(veli).empty());
    EXPECT_TRUE(model.account(veli).has_value());
    // The address may be used again.
    EXPECT_NO_THROW(
        model.add_account({.email = "ali@ornek.com", .password = "parola789", .handle = "ali"}));
}

}  // namespace
}  // namespace pelmaris::testserver
