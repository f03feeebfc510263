/*
 * Checks the readers for bans, audit entries and notices. Each record needs a string id, and
 * without one the reader gives nothing. Other text members become empty when they are missing or
 * have another type, so a sparse record still appears. The list of unread notices also filters out
 * those already read.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/server/records_moderation.h"
#include "core/server/records_rules.h"
#include "tests/core/server/readers_fixture.h"

namespace pelmaris::server {
namespace {

using testing::kHash;
using testing::kUpperHash;
using testing::parse;
using testing::parse_array;

TEST(ReadBanEntry, ReadsFieldsWithStrictAvatarUrl) {
    const std::string json = std::string(R"({"user_id":"u","username":"şahin","avatar_hash":")") +
                             std::string(kHash) +
                             R"(","reason":"spam","created_at":"dun","id":"ignored"})";
    const auto ban = read_ban_entry(parse(json));
    ASSERT_TRUE(ban);
    // Two fields are derived: the hash becomes an image address, and the initial is the
    // upper-cased first letter of the name. The unknown "id" member has no effect.
    EXPECT_EQ(*ban, (BanEntry{"u", "şahin", image_url(kHash), "Ş", "spam", "dun"}));

    // A hash in upper case costs the entry its picture but not its place; the address is just
    // empty.
    const auto upper = read_ban_entry(parse(std::string(R"({"user_id":"u","avatar_hash":")") +
                                            std::string(kUpperHash) + R"("})"));
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, (BanEntry{"u", "", "", "?", "", ""}));  // no name: initial "?"
}

TEST(ReadBanEntry, UserIdIsARequiredString) {
    // A plain "id" does not stand in for a missing "user_id", and the number 5 is not converted to
    // text.
    for (const char* json :
         {R"({"user_id":5})", R"({"id":"5"})", R"({"user_id":null})", R"(["5"])", R"("5")"}) {
        EXPECT_FALSE(read_ban_entry(parse(json))) << json;
    }
}

TEST(ReadAuditEntry, ReadsTextFieldsAndRequiresAStringId) {
    const auto entry = read_audit_entry(
        parse(R"({"id":"a","actor_username":"ali","action":"kick","target_label":"veli",)"
              R"("reason":"","created_at":"2024-01-01T00:00:00Z"})"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (AuditEntry{"a", "ali", "kick", "veli", "", "2024-01-01T00:00:00Z"}));

    // The numbers for action and created_at read as empty text instead of making the entry fail.
    const auto sparse = read_audit_entry(parse(R"({"id":"a","action":3,"created_at":1})"));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (AuditEntry{"a", "", "", "", "", ""}));

    for (const char* json : {R"({"id":1})", R"({"action":"kick"})", "[]"}) {
        EXPECT_FALSE(read_audit_entry(parse(json))) << json;
    }
}

TEST(ReadNotification, ReadsTextFieldsAndRequiresAStringId) {
    const auto notice =
        read_notification(parse(R"({"id":"n","kind":"warn","body":"dikkat","created_at":"x"})"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (ServerNotice{"n", "warn", "dikkat", "x"}));
    EXPECT_FALSE(read_notification(parse(R"({"id":7,"kind":"warn"})")));
}

TEST(ReadUnreadNotices, AnyReadAtButNullMeansRead) {
    const auto notices = read_unread_notices(parse_array(R"([
        {"id":"1"},
        {"id":"2","read_at":null},
        {"id":"3","read_at":"2024-01-01T00:00:00Z"},
        {"id":"4","read_at":false},
        {"id":"5","read_at":0},
        {"id":"6","read_at":""},
        {"id":"7","read_at":{}},
        {"id":8},
        "9",
        {"id":"10","body":"son"}
    ])"));
    // Of ten elements three remain. Numbers 3 to 7 count as read, even with false, 0 or an empty
    // text; 8 has a numeric id and "9" is no object. A missing read_at counts as unread, just like
    // null.
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].id, "1");
    EXPECT_EQ(notices[1].id, "2");
    EXPECT_EQ(notices[2], (ServerNotice{"10", "", "son", ""}));
}

}  // namespace
}  // namespace pelmaris::server
