// The test server's code observer (what --print-codes prints) and the demo data (--demo).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/testserver/demo_data.h"
#include "tests/testserver/model.h"

namespace pelmaris::testserver {
namespace {

// Collects each announced code in the order it was sent. The callback keeps a pointer to this
// object, so an Observed must stay at its address, neither moved nor destroyed, for as long as the
// model may send a code.
struct Observed {
    std::vector<SentCode> codes;
    void watch(Model& model) {
        model.set_code_observer([this](const SentCode& sent) { codes.push_back(sent); });
    }
};

// Seven calls touch the account and only three of them send: the registration, the resend, and the
// login made after the code ran out. A result that is not ok can still have sent a code, as the
// registration does.
TEST(CodeObserver, SeesEveryCodeTheModelSendsAndNothingElse) {
    Model model;
    AuthSettings settings;
    // Without a cooldown the resend right after registration is accepted; with one it could be
    // refused for coming too soon.
    settings.resend_cooldown = std::chrono::seconds(0);
    model.set_auth_settings(settings);
    Observed observed;
    observed.watch(model);

    // Registration sends the first code; a login while it is live sends none; a resend and a
    // login after the code ran out send one each.
    ASSERT_FALSE(model.register_account({"ali", "", "Ali@ornek.com", "parola123"}).ok());
    ASSERT_FALSE(model.login("ali@ornek.com", "parola123").ok());
    ASSERT_TRUE(model.resend_code("ali@ornek.com", "parola123").ok());
    // This is all that separates the login that sends a code from the earlier one that sent none.
    model.expire_verification_code("ali@ornek.com");
    ASSERT_FALSE(model.login("ali@ornek.com", "parola123").ok());
    // Refused requests send nothing.
    ASSERT_FALSE(model.login("ali@ornek.com", "yanlis-parola").ok());
    ASSERT_FALSE(model.register_account({"ali", "", "ali@ornek.com", "parola123"}).ok());

    const auto sent = model.sent_codes();
    // Both sizes are asserted before the loop because it indexes the observer's list by the
    // model's count.
    ASSERT_EQ(observed.codes.size(), 3u);
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The address keeps the spelling used at registration, although the later calls gave it in
        // lower case.
        EXPECT_EQ(observed.codes[i].email, "Ali@ornek.com");
        EXPECT_EQ(observed.codes[i].code, sent[i].code);
    }
    // The last code announced is the one that verifies.
    EXPECT_TRUE(model.verify_email("ali@ornek.com", "parola123", observed.codes.back().code).ok());
}

TEST(CodeObserver, MayCallTheModelAndCanBeRemoved) {
    Model model;
    std::vector<std::string> pending_at_announcement;
    model.set_code_observer([&](const SentCode& sent) {
        // Runs after the lock is released: reading the model here must not block.
        pending_at_announcement.push_back(model.verification_code(sent.email).value_or(""));
    });
    ASSERT_FALSE(model.register_account({"ayse", "", "ayse@ornek.com", "parola123"}).ok());
    // Asserted, not just expected, since element 0 is read next.
    ASSERT_EQ(pending_at_announcement.size(), 1u);
    // Equality shows that the code was already stored in the model when the observer ran.
    EXPECT_EQ(pending_at_announcement[0], model.sent_codes().at(0).code);

    // An empty function takes the observer away. The model goes on recording: two codes sent in
    // the end, one announced.
    model.set_code_observer({});
    ASSERT_FALSE(model.register_account({"veli", "", "veli@ornek.com", "parola123"}).ok());
    EXPECT_EQ(pending_at_announcement.size(), 1u);
    EXPECT_EQ(model.sent_codes().size(), 2u);
}

TEST(DemoData, EveryLoginWorksAndTheFirstUserSeesACommunity) {
    Model model;
    const auto logins = seed_demo_data(model);
    ASSERT_GE(logins.size(), 3u);
    std::vector<std::string> ids;
    // Ids are pushed in the order of the logins, so ids[0] belongs to the first login; a failed
    // login ends the test before it can leave a gap.
    for (const auto& login : logins) {
        const auto session = model.login(login.email, login.password);
        ASSERT_TRUE(session.ok()) << login.email << ": " << session.error().code;
        const auto account = model.account(session->user_id);
        ASSERT_TRUE(account.has_value());
        EXPECT_NE(account->username, account->handle) << "display name expected";
        ids.push_back(session->user_id);
    }
    // Neither seeding nor the logins sent a code, so the demo accounts need no verification step.
    EXPECT_TRUE(model.sent_codes().empty());

    const std::string& first = ids[0];
    const auto servers = model.servers_of(first);
    ASSERT_EQ(servers.size(), 2u);
    for (const auto& server : servers) {
        const auto layout = model.layout_of(first, server.id);
        ASSERT_TRUE(layout.ok());
        EXPECT_FALSE(layout->categories.empty()) << server.name;
        const auto has_type = [&](const char* type) {
            return std::any_of(layout->channels.begin(), layout->channels.end(),
                               [&](const ChannelInfo& c) { return c.type == type; });
        };
        EXPECT_TRUE(has_type("text")) << server.name;
        EXPECT_TRUE(has_type("voice")) << server.name;
        const auto roles = model.roles_of(first, server.id);
        ASSERT_TRUE(roles.ok());
        EXPECT_FALSE(roles->empty()) << server.name;
        const auto members = model.members_of(first, server.id);
        ASSERT_TRUE(members.ok());
        EXPECT_GE(members->size(), 2u) << server.name;
    }

    const auto relationships = model.relationships_of(first);
    // Both flags must match: (true, false) counts accepted entries not marked incoming, (false,
    // true) counts requests received and still unanswered.
    const auto count = [&](bool accepted, bool incoming) {
        return std::count_if(relationships.begin(), relationships.end(),
                             [&](const RelationshipInfo& r) {
                                 return r.accepted == accepted && r.incoming == incoming;
                             });
    };
    EXPECT_GE(count(true, false), 1);
    EXPECT_EQ(count(false, true), 1);
    EXPECT_EQ(model.dms_of(first).size(), 1u);
}

}  // namespace
}  // namespace pelmaris::testserver
