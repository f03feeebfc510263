/*
 * Checks the readers for user summaries, profiles, relationships and direct-message channels,
 * using literal JSON that the fixture parses. The readers look alike but follow different rules: a
 * user summary takes an unsigned integer id and any string as avatar, whereas a profile insists on
 * a string id and a lower-case hash. Relationships and direct-message channels also need string
 * ids. An unreadable record gives an empty optional, and the list readers skip it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/server/records_rules.h"
#include "core/server/records_users.h"
#include "tests/core/server/readers_fixture.h"

namespace pelmaris::server {
namespace {

using testing::kHash;
using testing::kUpperHash;
using testing::parse;
using testing::parse_array;

// Fills only the first HASH and returns the text unchanged when there is none, so nested calls
// fill several placeholders from left to right. The text is taken by value because it is edited in
// place.
std::string with_hash(std::string text, std::string_view hash) {
    const auto at = text.find("HASH");
    if (at != std::string::npos) text.replace(at, 4, hash);
    return text;
}

// --- UserSummary ---

TEST(ReadUser, IdMayBeStringOrUnsignedInteger) {
    const auto from_string = read_user(parse(R"({"id":"12","username":"ali"})"));
    ASSERT_TRUE(from_string);
    EXPECT_EQ(*from_string, (UserSummary{"12", "ali", "", "A"}));

    // The largest unsigned 64-bit value must come through digit for digit; reading it as a signed
    // integer would lose it.
    const auto from_number = read_user(parse(R"({"id":18446744073709551615,"username":"ali"})"));
    ASSERT_TRUE(from_number);
    EXPECT_EQ(from_number->id, "18446744073709551615");

    // User ids are unsigned, so -1 is refused here although the layout readers accept negative
    // ids. 1.0 is a floating-point token, and the last two inputs are not objects.
    for (const char* json : {R"({"id":-1})", R"({"id":1.0})", R"({"id":null})",
                             R"({"username":"ali"})", R"({"id":true})", R"(["12"])", R"("12")"}) {
        EXPECT_FALSE(read_user(parse(json))) << json;
    }
}

TEST(ReadUser, AvatarIsLenientAndInitialFollowsTheName) {
    // The upper-case hash that the profile reader turns away still gives an avatar here. Without a
    // username the name is empty and the initial is "?".
    const auto upper =
        read_user(parse(with_hash(R"({"id":"1","avatar_hash":"HASH"})", kUpperHash)));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->avatar, image_url(kUpperHash));  // lenient: any string becomes a URL
    EXPECT_EQ(upper->username, "");
    EXPECT_EQ(upper->initial, "?");

    const auto odd = read_user(parse(R"({"id":"1","username":"ıvır","avatar_hash":5})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->avatar, "");
    EXPECT_EQ(odd->initial, "I");

    const auto empty_name = read_user(parse(R"({"id":"1","username":""})"));
    ASSERT_TRUE(empty_name);
    EXPECT_EQ(empty_name->initial, "?");
}

TEST(ReadUserList, SkipsBadElementsAndNonArrays) {
    // The numeric id 2 is kept while -1 is dropped, so the list follows the id rule of read_user.
    const auto users =
        read_user_list(parse(R"([{"id":"1"}, {"id":-1}, 7, null, {"id":2}, {"name":"x"}])"));
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].id, "1");
    EXPECT_EQ(users[1].id, "2");
    // A single user object is not treated as a list of one.
    EXPECT_TRUE(read_user_list(parse(R"({"id":"1"})")).empty());
    EXPECT_TRUE(read_user_list(parse("null")).empty());
}

// --- UserProfile ---

TEST(ReadProfile, DefaultsAndStrictHashes) {
    const auto minimal = read_profile(parse(R"({"id":"5"})"));
    ASSERT_TRUE(minimal);
    // A missing username becomes "?" in a profile, whereas a user summary leaves it empty.
    EXPECT_EQ(*minimal, (UserProfile{"5", "?", "", std::nullopt, std::nullopt, "", ""}));

    // The inner call puts kHash into avatar_hash; the outer call then finds the next placeholder
    // and puts kUpperHash into banner_hash. Swapping the calls would swap the expected results
    // below.
    const auto full = read_profile(parse(with_hash(
        with_hash(R"({"id":"5","username":"","handle":"h","avatar_hash":"HASH",)"
                  R"("banner_hash":"HASH","bio":"b","created_at":"2024-01-01T00:00:00Z"})",
                  kHash),
        kUpperHash)));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->username, "");  // empty string kept, default only when missing
    EXPECT_EQ(full->handle, "h");
    EXPECT_EQ(full->avatar_hash, std::string(kHash));
    EXPECT_EQ(full->banner_hash, std::nullopt);  // upper case is no hash
    EXPECT_EQ(full->bio, "b");
    // The creation time stays as the text that was sent; it is not converted to milliseconds as a
    // member's timeout_until is.
    EXPECT_EQ(full->created_at, "2024-01-01T00:00:00Z");

    // The number 5 is refused as a profile id, although read_user accepts numbers.
    for (const char* json : {R"({"id":5})", R"({"username":"a"})", "[]", "null"}) {
        EXPECT_FALSE(read_profile(parse(json))) << json;
    }
}

// --- Relationship ---

struct RelationshipCase {
    const char* json;
    std::optional<RelationshipKind> kind;  // none = unreadable
};

// An accepted relationship is a Friend whatever incoming says. A pending one is Incoming only for
// the JSON value true; a missing field, 1 and "true" all give Outgoing. The status is compared
// exactly, so a capital letter or a trailing space makes the record unreadable, as does a user id
// that is not a string.
TEST(ReadRelationship, StatusAndIncomingDecideTheKind) {
    const std::optional<RelationshipKind> unreadable;
    const RelationshipCase cases[] = {
        {R"({"user":{"id":"1"},"status":"accepted"})", RelationshipKind::Friend},
        {R"({"user":{"id":"1"},"status":"accepted","incoming":true})", RelationshipKind::Friend},
        {R"({"user":{"id":"1"},"status":"pending","incoming":true})", RelationshipKind::Incoming},
        {R"({"user":{"id":"1"},"status":"pending","incoming":false})", RelationshipKind::Outgoing},
        {R"({"user":{"id":"1"},"status":"pending"})", RelationshipKind::Outgoing},
        {R"({"user":{"id":"1"},"status":"pending","incoming":1})", RelationshipKind::Outgoing},
        {R"({"user":{"id":"1"},"status":"pending","incoming":"true"})", RelationshipKind::Outgoing},
        {R"({"user":{"id":"1"},"status":"blocked"})", unreadable},
        {R"({"user":{"id":"1"},"status":"Accepted"})", unreadable},
        {R"({"user":{"id":"1"},"status":"accepted "})", unreadable},
        {R"({"user":{"id":"1"},"status":1})", unreadable},
        {R"({"user":{"id":"1"}})", unreadable},
        {R"({"user":{"id":1},"status":"accepted"})", unreadable},
        {R"({"user":{},"status":"accepted"})", unreadable},
        {R"({"user":"1","status":"accepted"})", unreadable},
        {R"({"id":"1","status":"accepted"})", unreadable},
    };
    for (const auto& c : cases) {
        const auto relationship = read_relationship(parse(c.json));
        // Presence is compared first, so the kinds are dereferenced only when both sides have one.
        ASSERT_EQ(relationship.has_value(), c.kind.has_value()) << c.json;
        if (relationship) {
            EXPECT_EQ(relationship->kind, *c.kind) << c.json;
        }
    }
}

TEST(ReadRelationship, ReadsNestedUserAndOwnFields) {
    // The id, username and avatar hash come from the nested user. "ABC" is kept as it is, which
    // shows that the hash is not checked here and not turned into a URL.
    const auto relationship = read_relationship(
        parse(R"({"user":{"id":"9","username":"zeyno","avatar_hash":"ABC","handle":"inner",)"
              R"("online":true},"status":"accepted","handle":"outer","online":true})"));
    ASSERT_TRUE(relationship);
    EXPECT_EQ(*relationship, (Relationship{"9", RelationshipKind::Friend, "zeyno", "outer",
                                           std::string("ABC"), true}));

    // "handle" and "online" are the relationship's own; the user's copies are not read.
    const auto bare = read_relationship(
        parse(R"({"user":{"id":"9","handle":"inner","online":true},"status":"accepted"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (Relationship{"9", RelationshipKind::Friend, "", "", std::nullopt, false}));
}

TEST(ReadRelationshipList, SkipsBlocksAndBrokenElements) {
    const auto list = read_relationship_list(parse_array(
        R"([{"user":{"id":"1"},"status":"accepted"},
            {"user":{"id":"2"},"status":"blocked"},
            {"user":{"id":3},"status":"accepted"},
            "x",
            {"user":{"id":"4"},"status":"pending","incoming":true}])"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].user_id, "1");
    EXPECT_EQ(list[1].user_id, "4");
    EXPECT_EQ(list[1].kind, RelationshipKind::Incoming);
}

// --- DmChannel ---

struct DmCase {
    const char* json;
    const char* title;
    // Unset when the first recipient gives no string id.
    std::optional<std::string> peer_id;
};

// Title and peer are worked out separately. The title joins every username that is a string with
// ", ", while the peer looks at the first recipient only, so [7, {"id":"2"}] has a title but no
// peer. The fallback title depends on the joined text being empty: one empty name joins to nothing
// and gets "Ozel sohbet", but two empty names join to ", ", which is kept.
TEST(ReadDmChannel, TitleJoinsRecipientNamesAndPeerIsTheFirst) {
    const std::optional<std::string> none;
    const DmCase cases[] = {
        {R"({"id":"d","recipients":[{"id":"1","username":"ali"}]})", "ali", "1"},
        {R"({"id":"d","recipients":[{"id":"1","username":"ali"},{"id":"2","username":"veli"}]})",
         "ali, veli", "1"},
        // The first recipient gives the peer even when it gives no name.
        {R"({"id":"d","recipients":[{"id":"1"},{"id":"2","username":"veli"}]})", "veli", "1"},
        {R"({"id":"d","recipients":[7,{"id":"2","username":"veli"}]})", "veli", none},
        {R"({"id":"d","recipients":[{"id":1,"username":"ali"}]})", "ali", none},
        {R"({"id":"d","recipients":[{"id":"1","username":""}]})", "Ozel sohbet", "1"},
        {R"({"id":"d","recipients":[{"username":""},{"username":""}]})", ", ", none},
        {R"({"id":"d","recipients":[{"username":5},{"username":null}]})", "Ozel sohbet", none},
        {R"({"id":"d","recipients":[]})", "Ozel sohbet", none},
        {R"({"id":"d","recipients":{"username":"ali"}})", "Ozel sohbet", none},
        {R"({"id":"d"})", "Ozel sohbet", none},
    };
    for (const auto& c : cases) {
        const auto dm = read_dm_channel(parse(c.json));
        ASSERT_TRUE(dm) << c.json;
        EXPECT_EQ(dm->id, "d");
        EXPECT_EQ(dm->title, c.title) << c.json;
        EXPECT_EQ(dm->peer_id, c.peer_id) << c.json;
    }
}

TEST(ReadDmChannel, IdMustBeAString) {
    for (const char* json : {R"({"id":1,"recipients":[]})", R"({"recipients":[]})", "[]"}) {
        EXPECT_FALSE(read_dm_channel(parse(json))) << json;
    }
    // An empty id is still a string, so three of the five elements remain.
    const auto list =
        read_dm_channel_list(parse_array(R"([{"id":"a"}, {"id":2}, {"id":""}, null, {"id":"c"}])"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "a");
    EXPECT_EQ(list[1].id, "");
    EXPECT_EQ(list[2].id, "c");
}

}  // namespace
}  // namespace pelmaris::server
