/*
 * Checks how an AppState is turned into the message items, member rows, profile cards and voice
 * participants that the shell's views show. A test usually starts from server_with_me, alters the
 * parts it cares about, and then calls a small helper that derives a fresh ServerLookups from the
 * state and runs one builder into an empty container. Permissions, ordering, names, avatars and
 * colours are then read back from the result. Because the lookups are made inside each helper
 * call, a test can edit the state and build again, but rows built earlier must be fetched anew to
 * show the edit.
 */
#include "core/shell/view_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/server/records_rules.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::hash_of;
using testing::ids_of;
using testing::member;
using testing::message;
using testing::role;

// A fixed "now" in milliseconds, handed to build_profile_card so that timeouts such as kNow +
// 5'000 lie in the future whatever the real clock says.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The ServerLookups is a temporary made from the state as it is at this call, so edits to the
// state must come before the call to count.
RepeatedItems<pelmaris::MessageItem> message_items(const AppState& state) {
    RepeatedItems<pelmaris::MessageItem> items;
    build_message_items(state, ServerLookups(state), items);
    return items;
}

RepeatedItems<pelmaris::MemberItem> member_rows(const AppState& state) {
    RepeatedItems<pelmaris::MemberItem> rows;
    build_member_rows(state, ServerLookups(state), rows);
    return rows;
}

pelmaris::ProfileCard profile_card(const AppState& state, const server::UserProfile& profile) {
    pelmaris::ProfileCard card;
    build_profile_card(state, ServerLookups(state), profile, kNow, card);
    return card;
}

// Copies the repeated field into a vector so that a whole list, order included, can be compared
// and printed by one EXPECT_EQ.
std::vector<std::string> strings(const google::protobuf::RepeatedPtrField<std::string>& values) {
    return {values.begin(), values.end()};
}

// A server "s" with a text channel "t" and a direct message "d" with user "p".
AppState server_with_me(const char* my_rank) {
    AppState state;
    state.my_user_id = "me";
    state.my_username = "Ben";
    state.selected_server_id = "s";
    state.active_channel_id = "t";
    state.channel_map.edit()["t"] = testing::text_channel("s", "genel");
    state.channel_map.edit()["d"] = testing::dm_channel("Pelin", std::string("p"));
    // The third argument ranks the roles, here 10, 5 and 1 from the top down, and the fourth is
    // the colour. A colour of 0 means none: "Mid" yields an empty colour string in the tests
    // below.
    state.server_roles = {role("r-top", "Top", 10, 0xff0000), role("r-mid", "Mid", 5, 0),
                          role("r-low", "Low", 1, 0x00ff00)};
    // The order matters: profile tests reach "m1" as server_members[4]. "m1" holds r-mid, which
    // has no colour, and r-low, which does, so its colour comes from the lower role. "me" holds no
    // role, whatever rank is passed in.
    state.server_members = {member("me", "Ben", my_rank), member("own", "Owner", "owner"),
                            member("adm", "Admin", "admin"), member("mod", "Mod", "moderator"),
                            member("m1", "Uye", "member", {"r-mid", "r-low"})};
    return state;
}

// With 250 messages the window drops the first 50, so it starts at message 50. Grouping compares
// an item with the one shown above it, so the first item is ungrouped even when the hidden message
// before it has the same author.
TEST(MessageItems, AWindowOfTheLast200WhoseFirstItemStartsAGroup) {
    AppState state = server_with_me("member");
    auto& messages = state.message_cache.edit("t");
    // Worked through: (49 + 5) / 10 and (50 + 5) / 10 are both 5, which is odd, so both are "m1".
    // (55 + 5) / 10 is 6, so message 55 switches to "adm".
    for (int i = 0; i < 250; ++i) {
        // Authors change every ten messages, at 5, 15, 25, ...: 49 and 50 share an author.
        messages.push_back(message(std::to_string(i), "t", (i + 5) / 10 % 2 ? "m1" : "adm"));
    }
    const auto items = message_items(state);
    // ASSERT stops the test here on a wrong size, which keeps the indexing below within bounds.
    ASSERT_EQ(items.size(), 200);
    EXPECT_EQ(items[0].id(), "50");
    EXPECT_EQ(items[199].id(), "249");
    EXPECT_FALSE(items[0].grouped());  // message 49 has the same author, but is not shown
    EXPECT_TRUE(items[1].grouped());
    EXPECT_FALSE(items[5].grouped());  // message 55: a new author
    EXPECT_TRUE(items[6].grouped());
}

TEST(MessageItems, UnknownOrEmptyActiveChannelGivesNoItems) {
    AppState state = server_with_me("member");
    // Channel "t" has a cached message, so the empty results below come from the choice of active
    // channel and not from an empty cache.
    state.message_cache.edit("t").push_back(message("1", "t", "m1"));
    state.active_channel_id = "nothing-cached";
    EXPECT_EQ(message_items(state).size(), 0);
    state.active_channel_id = "";
    EXPECT_EQ(message_items(state).size(), 0);
}

// Even with the owner rank, my own message offers no action against its author: no kick, ban or
// report. Deleting it needs no reason, unlike a moderator's deletion of someone else's message.
TEST(MessageItems, MyOwnMessageInADirectMessage) {
    AppState state = server_with_me("owner");
    state.active_channel_id = "d";
    state.message_cache.edit("d").push_back(message("1", "d", "me", "merhaba"));
    const auto items = message_items(state);
    ASSERT_EQ(items.size(), 1);
    const auto& item = items[0];
    EXPECT_EQ(item.author_label(), "Ben");
    EXPECT_EQ(item.initial(), "B");
    EXPECT_EQ(item.content(), "merhaba");
    EXPECT_TRUE(item.is_mine());
    EXPECT_TRUE(item.can_delete());
    EXPECT_FALSE(item.delete_needs_reason());
    EXPECT_FALSE(item.can_report());
    EXPECT_FALSE(item.can_kick_author());
    EXPECT_FALSE(item.can_ban_author());
    EXPECT_FALSE(item.author_blocked());
    EXPECT_EQ(item.author_color(), "");
}

TEST(MessageItems, PermissionsOfAModeratorInAServerChannel) {
    AppState state = server_with_me("moderator");
    state.blocked_ids.edit().insert("m1");
    // The author id doubles as the message id, so the id printed by a failing check names the
    // author concerned. "stranger" is absent from the member list.
    for (const char* author : {"m1", "adm", "mod", "me", "stranger"}) {
        state.message_cache.edit("t").push_back(message(author, "t", author));
    }
    state.message_cache.edit("t").push_back(message("anonymous", "t", ""));
    const auto items = message_items(state);
    ASSERT_EQ(items.size(), 6);

    // The rows below fill these fields by position, and five of the six flags in a row could be
    // swapped without a compile error, so the field order and the row order must change together.
    struct Expected {
        bool can_delete, needs_reason, can_report, kick, ban, blocked;
        const char* color;
    };
    // One row per message, in the order they were pushed above. For "m1" the colour is #00ff00
    // because r-mid has colour 0 and is passed over in favour of r-low.
    const Expected expected[] = {
        {true, true, true, true, false, true, "#00ff00"},  // a plain member: only kick
        {true, true, true, false, false, false, ""},       // an admin outranks me
        {true, true, true, false, false, false, ""},       // same tier
        {true, false, false, false, false, false, ""},     // mine
        {true, true, true, false, false, false, ""},       // not a member
        {true, true, false, false, false, false, ""},      // no sender: nothing to report
    };
    for (int i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        const auto& e = expected[i];
        EXPECT_EQ(item.can_delete(), e.can_delete) << item.id();
        EXPECT_EQ(item.delete_needs_reason(), e.needs_reason) << item.id();
        EXPECT_EQ(item.can_report(), e.can_report) << item.id();
        EXPECT_EQ(item.can_kick_author(), e.kick) << item.id();
        EXPECT_EQ(item.can_ban_author(), e.ban) << item.id();
        EXPECT_EQ(item.author_blocked(), e.blocked) << item.id();
        EXPECT_EQ(item.author_color(), e.color) << item.id();
    }
}

TEST(MessageItems, AnAdminMayBanAPlainMemberButAPlainMemberMayDeleteNothingElse) {
    AppState state = server_with_me("admin");
    state.message_cache.edit("t").push_back(message("1", "t", "m1"));
    auto items = message_items(state);
    EXPECT_TRUE(items[0].can_kick_author());
    EXPECT_TRUE(items[0].can_ban_author());

    // Replacing the whole state also discards the cached admin case, so items[0] below is the
    // message by "mod". delete_needs_reason stays false when deleting is not allowed at all.
    state = server_with_me("member");
    state.message_cache.edit("t").push_back(message("1", "t", "mod"));
    items = message_items(state);
    EXPECT_FALSE(items[0].can_delete());
    EXPECT_FALSE(items[0].delete_needs_reason());
    EXPECT_TRUE(items[0].can_report());
}

// The label is taken from the member list first, then from the learned names, then from a
// relationship, then from the title of a direct message with that author, and at last it is the
// bare id.
TEST(MessageItems, AuthorLabelFallsBackStepByStep) {
    AppState state = server_with_me("member");
    state.author_names.edit()["learned"] = "Learned";
    state.author_names.edit()["m1"] = "ignored, the member name wins";
    // An empty learned name counts as missing, so this author falls through to the relationship's
    // name, "Friend".
    state.author_names.edit()["empty-learned"] = "";
    state.relationships.edit()["empty-learned"] = testing::relation("empty-learned", "Friend");
    state.relationships.edit()["friend"] = testing::relation("friend", "Dost");
    // The title is found through the channel's peer id, although the active channel is "t" and not
    // this direct message.
    state.channel_map.edit()["d2"] = testing::dm_channel("Title", std::string("dm-peer"));
    for (const char* author : {"m1", "learned", "empty-learned", "friend", "dm-peer", "who"}) {
        state.message_cache.edit("t").push_back(message(author, "t", author));
    }
    const auto items = message_items(state);
    const std::vector<std::string> expected = {"Uye", "Learned", "Friend", "Dost", "Title", "who"};
    ASSERT_EQ(items.size(), 6);
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].author_label(), expected[i]);
        // The initial is derived from the label that was finally chosen, so it follows the same
        // fallbacks.
        EXPECT_EQ(items[i].initial(), server::initial_of(expected[i]));
    }
}

TEST(MessageItems, AvatarFallsBackToTheFriendsAvatar) {
    AppState state = server_with_me("member");
    state.avatar_hashes.edit()["m1"] = hash_of('1');
    auto friend_with_avatar = testing::relation("f", "F");
    friend_with_avatar.avatar_hash = hash_of('2');
    state.relationships.edit()["f"] = friend_with_avatar;
    auto both = testing::relation("m1", "M");
    both.avatar_hash = hash_of('3');
    // "m1" has both a known avatar hash and a friend's avatar hash. The known one wins here, which
    // is the opposite of the peer row on the home view.
    state.relationships.edit()["m1"] = both;
    for (const char* author : {"m1", "f", "nobody"}) {
        state.message_cache.edit("t").push_back(message(author, "t", author));
    }
    const auto items = message_items(state);
    EXPECT_EQ(items[0].avatar(), server::image_url(hash_of('1')));
    EXPECT_EQ(items[1].avatar(), server::image_url(hash_of('2')));
    EXPECT_EQ(items[2].avatar(), "");
}

// The keys apply in turn. "b" leads through r-top although it also holds r-low, then "e" through
// r-mid. Among the r-low holders the admin "c" comes first, then "zed" before "ßeta" because byte
// 0x7a is below 0xc3. Without a listed role, the owner "me" precedes the member "d".
TEST(MemberRows, SortedByTopRoleThenTierThenNameWithRolelessMembersLast) {
    AppState state = server_with_me("owner");
    // The name of "f" is split into two literals because the "e" after \x9f is a hex digit and
    // would otherwise be read as part of the escape.
    state.server_members = {
        member("me", "Ben", "owner"),
        member("a", "zed", "member", {"r-low"}),
        member("b", "amy", "member", {"r-low", "r-top"}),
        member("c", "kim", "admin", {"r-low"}),
        member("d", "bob", "member", {"unknown-role"}),
        member("e", "al", "member", {"r-mid"}),
        member("f",
               "\xc3\x9f"
               "eta",
               "member", {"r-low"}),  // ßeta
    };
    state.blocked_ids.edit().insert("d");
    state.avatar_hashes.edit()["e"] = hash_of('e');
    const auto rows = member_rows(state);
    EXPECT_EQ(ids_of(rows), (std::vector<std::string>{"b", "e", "c", "a", "f", "me", "d"}));

    const auto& amy = rows[0];
    EXPECT_EQ(amy.group(), "Top");
    EXPECT_EQ(amy.color(), "#ff0000");
    EXPECT_EQ(amy.role_label(), "uye");
    EXPECT_EQ(amy.initial(), "A");
    EXPECT_TRUE(amy.can_kick());
    EXPECT_TRUE(amy.can_ban());
    const auto& al = rows[1];
    EXPECT_EQ(al.group(), "Mid");
    EXPECT_EQ(al.color(), "");  // Mid has no colour and al holds no other role
    EXPECT_EQ(al.avatar(), server::image_url(hash_of('e')));
    // Upper-casing "ß" gives two letters, so an initial can be longer than one character.
    EXPECT_EQ(rows[4].initial(), "SS");
    const auto& me = rows[5];
    EXPECT_TRUE(me.is_me());
    EXPECT_EQ(me.role_label(), "sahip");
    EXPECT_EQ(me.group(), "");
    EXPECT_FALSE(me.can_kick());
    const auto& bob = rows[6];
    EXPECT_EQ(bob.group(), "");  // a role the server does not list counts as none
    EXPECT_EQ(bob.color(), "");
    EXPECT_TRUE(bob.blocked());
}

// Three names share the first eight bytes "abcdefgh" and differ only after them, so a comparison
// that stopped there could not order them. Nobody here has a role or a special rank, which leaves
// the name to decide.
TEST(MemberRows, NamesSortInByteOrderBeyondTheirFirstEightBytes) {
    AppState state;
    // The explicit length 4 keeps the embedded zero byte; built from a plain C string, the name
    // would end at "ab".
    const std::vector<std::string> names = {"abcdefghz", "abd", std::string("ab\0c", 4),
                                            "abcdefgha", "",    "abcdefgh",
                                            "ab",        "abc", "\xc3\xa9"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        state.server_members.edit().push_back(member(std::to_string(i), names[i]));
    }
    std::vector<std::string> sorted;
    for (const auto& row : member_rows(state)) sorted.push_back(row.username());
    std::vector<std::string> expected = names;
    // std::string compares bytes as unsigned values, so "é", which starts with 0xc3, sorts after
    // the ASCII names, and a prefix sorts before its longer forms.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(sorted[1], "ab");
    EXPECT_EQ(sorted[2], std::string("ab\0c", 4));
}

// The admin "2" goes first by tier. The members 1, 3 and 7 tie on role, tier and name and so keep
// their list order, as do 4 and 6 with the longer name. "5" has no role and comes last despite its
// equal name.
TEST(MemberRows, EqualNamesKeepTheirListOrderWithinTheirGroup) {
    AppState state = server_with_me("owner");
    state.server_members = {member("1", "ayni", "member", {"r-low"}),
                            member("2", "ayni", "admin", {"r-low"}),
                            member("3", "ayni", "member", {"r-low"}),
                            member("4", "ayni-uzun-isim", "member", {"r-low"}),
                            member("5", "ayni", "member"),
                            member("6", "ayni-uzun-isim", "member", {"r-low"}),
                            member("7", "ayni", "member", {"r-low"})};
    EXPECT_EQ(ids_of(member_rows(state)),
              (std::vector<std::string>{"2", "1", "3", "7", "4", "6", "5"}));
}

// Role position, tier and permissions are looked up by id, which finds the first entry, while
// name, group, colour and role label belong to each row. That is why "a" precedes "b" although it
// is listed second: both share the same role and tier, and their own names decide.
TEST(MemberRows, ARepeatedIdIsOrderedAndJudgedByItsFirstEntry) {
    AppState state = server_with_me("admin");
    state.server_members = {member("me", "Ben", "admin"), member("x", "b", "owner", {"r-low"}),
                            member("x", "a", "member", {"r-top"}), member("y", "c", "member")};
    const auto rows = member_rows(state);
    std::vector<std::string> order;
    for (const auto& row : rows) order.push_back(row.username());
    // Both "x" rows sort as the owner holding r-low; the second row's own r-top does not count.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "Ben", "c"}));
    EXPECT_FALSE(rows[0].can_kick());   // the first entry is the owner
    EXPECT_EQ(rows[0].group(), "Top");  // texts come from the row itself
    EXPECT_EQ(rows[0].color(), "#ff0000");
    EXPECT_EQ(rows[0].role_label(), "uye");
    EXPECT_TRUE(rows[3].can_kick());
}

// Of the five fixture members, "m1" alone ranks below a moderator. The owner, the admin, the
// equal-ranked "mod" and "me" cannot be kicked.
TEST(MemberRows, AModeratorMayKickButNotBan) {
    AppState state = server_with_me("moderator");
    const auto rows = member_rows(state);
    for (const auto& row : rows) {
        EXPECT_EQ(row.can_kick(), row.id() == "m1") << row.id();
        EXPECT_FALSE(row.can_ban()) << row.id();
    }
}

TEST(MemberRows, HomeViewListsMeAndTheDirectMessagePeer) {
    AppState state = server_with_me("owner");
    state.home_active = true;
    state.active_channel_id = "d";
    state.avatar_hashes.edit()["me"] = hash_of('a');
    state.avatar_hashes.edit()["p"] = hash_of('b');

    auto rows = member_rows(state);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].id(), "me");
    EXPECT_EQ(rows[0].username(), "Ben");
    EXPECT_TRUE(rows[0].is_me());
    EXPECT_EQ(rows[0].avatar(), server::image_url(hash_of('a')));
    EXPECT_EQ(rows[0].role_label(), "");
    EXPECT_FALSE(rows[0].can_kick());
    EXPECT_EQ(rows[1].id(), "p");
    EXPECT_EQ(rows[1].username(), "Pelin");  // no friendship: the channel's title
    EXPECT_EQ(rows[1].avatar(), server::image_url(hash_of('b')));
    EXPECT_FALSE(rows[1].is_me());

    auto peer = testing::relation("p", "pelin_k");
    peer.avatar_hash = hash_of('c');
    // Once a relationship exists, its name replaces the channel title and its avatar takes
    // precedence over the hash in avatar_hashes. The rows must be built again to show this.
    state.relationships.edit()["p"] = peer;
    rows = member_rows(state);
    EXPECT_EQ(rows[1].username(), "pelin_k");
    EXPECT_EQ(rows[1].initial(), "P");
    EXPECT_EQ(rows[1].avatar(), server::image_url(hash_of('c')));

    // A direct message without a peer id still lists me, whereas the channels tried below, which
    // are not direct messages or do not exist, give no rows at all.
    state.channel_map.edit()["d"].dm_peer_id.reset();
    EXPECT_EQ(ids_of(member_rows(state)), std::vector<std::string>{"me"});

    for (const char* active : {"t", "unknown", ""}) {
        state.active_channel_id = active;
        EXPECT_EQ(member_rows(state).size(), 0) << active;
    }
}

server::UserProfile profile_of(std::string id, std::string username) {
    server::UserProfile profile;
    profile.id = std::move(id);
    profile.username = std::move(username);
    return profile;
}

// The options are the ranks below mine, highest first, without the one the target already holds:
// an owner may make "adm" a moderator or a member, but is not offered admin again. A target at or
// above my tier gets none, and a moderator has none to give even for a plain member.
TEST(ProfileCards, RankOptionsFollowMyTierAndTheirRank) {
    struct Case {
        const char* mine;
        const char* target;
        std::vector<std::string> options;
        bool can_transfer;
        bool can_ban;
    };
    const Case cases[] = {
        {"admin", "mod", {"member"}, false, true},
        {"owner", "adm", {"moderator", "member"}, true, true},
        {"owner", "m1", {"admin", "moderator"}, true, true},
        {"moderator", "m1", {}, false, false},
        {"admin", "adm", {}, false, false},
        {"admin", "own", {}, false, false},
    };
    for (const auto& c : cases) {
        AppState state = server_with_me(c.mine);
        const auto card = profile_card(state, profile_of(c.target, "X"));
        EXPECT_EQ(strings(card.rank_options()), c.options) << c.mine << " on " << c.target;
        EXPECT_EQ(card.can_transfer(), c.can_transfer) << c.mine << " on " << c.target;
        EXPECT_EQ(card.can_ban(), c.can_ban) << c.mine << " on " << c.target;
        // Assigning roles depends on my rank and not on the target's, so an admin keeps it even on
        // the owner's card.
        EXPECT_TRUE(card.can_assign_roles() ==
                    (std::string(c.mine) == "owner" || std::string(c.mine) == "admin"));
    }
}

TEST(ProfileCards, FieldsOfAMembersCard) {
    AppState state = server_with_me("owner");
    // Index 4 is "m1" in the fixture. The role ids are then set in the reverse of the server's
    // order, so the check on the card's roles can tell the two orders apart.
    state.server_members.edit()[4].timeout_until = kNow + 5'000;
    state.server_members.edit()[4].role_ids = {"r-low", "r-mid"};
    state.blocked_ids.edit().insert("m1");
    // The member list spells this name "Uye", so the lower-case name expected below shows that the
    // card takes it from the profile.
    auto profile = profile_of("m1", "uye");
    profile.handle = "uye#1";
    profile.bio = "selam";
    profile.created_at = "2024-02-29T12:34:56Z";
    profile.avatar_hash = hash_of('a');
    profile.banner_hash = hash_of('b');
    const auto card = profile_card(state, profile);

    EXPECT_EQ(card.user_id(), "m1");
    EXPECT_EQ(card.username(), "uye");
    EXPECT_EQ(card.handle(), "uye#1");
    EXPECT_EQ(card.bio(), "selam");
    EXPECT_EQ(card.avatar(), server::image_url(hash_of('a')));
    EXPECT_EQ(card.banner(), server::image_url(hash_of('b')));
    EXPECT_EQ(card.joined(), "2024-02-29");
    EXPECT_EQ(card.initial(), "U");
    EXPECT_FALSE(card.is_me());
    EXPECT_TRUE(card.can_report());
    EXPECT_TRUE(card.can_kick());
    EXPECT_TRUE(card.can_timeout());
    // The cast matches the unsigned type of the card's field, while kNow is signed.
    EXPECT_EQ(card.timeout_until_ms(), std::uint64_t(kNow + 5'000));
    EXPECT_TRUE(card.blocked());
    // role_label is the text to display and rank the identifier; that the label equals this user's
    // name is a coincidence of the test data.
    EXPECT_EQ(card.role_label(), "uye");
    EXPECT_EQ(card.rank(), "member");
    // The member's roles in server_roles order, not in the order the member lists them.
    ASSERT_EQ(card.roles_size(), 2);
    EXPECT_EQ(card.roles(0).id(), "r-mid");
    EXPECT_EQ(card.roles(0).color(), "");
    EXPECT_EQ(card.roles(1).id(), "r-low");
    EXPECT_EQ(card.roles(1).name(), "Low");
    EXPECT_EQ(card.roles(1).color(), "#00ff00");
}

// Being the owner still lets me assign roles to myself, but the actions aimed at another person
// and the rank options are withheld.
TEST(ProfileCards, MyOwnCardOffersNothingAgainstMyself) {
    AppState state = server_with_me("owner");
    const auto card = profile_card(state, profile_of("me", "Ben"));
    EXPECT_TRUE(card.is_me());
    EXPECT_FALSE(card.can_report());
    EXPECT_FALSE(card.can_kick());
    EXPECT_FALSE(card.can_ban());
    EXPECT_FALSE(card.can_transfer());
    EXPECT_TRUE(card.can_assign_roles());
    EXPECT_EQ(card.rank(), "owner");
    EXPECT_EQ(card.rank_options_size(), 0);
}

// Rank, roles and timeout are left blank on the home view, even with a timeout still running, yet
// can_kick and can_ban are still worked out from server_members. The two groups of fields
// therefore must not be assumed to go blank together.
TEST(ProfileCards, OnTheHomeViewNoRankButKickStillFollowsTheMemberList) {
    AppState state = server_with_me("owner");
    state.home_active = true;
    state.server_members.edit()[4].timeout_until = kNow + 5'000;
    const auto card = profile_card(state, profile_of("m1", "uye"));
    EXPECT_EQ(card.role_label(), "");
    EXPECT_EQ(card.rank(), "");
    EXPECT_EQ(card.roles_size(), 0);
    EXPECT_EQ(card.rank_options_size(), 0);
    EXPECT_FALSE(card.can_transfer());
    EXPECT_FALSE(card.can_assign_roles());
    EXPECT_EQ(card.timeout_until_ms(), 0u);
    EXPECT_TRUE(card.can_kick());
    EXPECT_TRUE(card.can_ban());
}

TEST(DatePart, TenBytesWhenTheyEndOnACharacterBoundary) {
    // Bytes are counted from zero in the notes below. In the fifth case the two bytes of "é" are
    // at 9 and 10, so a cut after ten bytes would split the character and the result is empty. In
    // the last case "é" starts at 10 and the cut falls cleanly before it. Input shorter than ten
    // bytes also gives an empty string.
    const std::pair<std::string, std::string> cases[] = {
        {"2024-02-29T12:34:56.789+03:00", "2024-02-29"},
        {"2024-02-29", "2024-02-29"},
        {"2024-02-2", ""},
        {"", ""},
        {"2024-02-2\xc3\xa9xyz", ""},          // byte ten continues "é"
        {"2024-02-29\xc3\xa9", "2024-02-29"},  // "é" starts at byte ten
    };
    for (const auto& [created, expected] : cases)
        EXPECT_EQ(date_part(created), expected) << created;
}

TEST(VoiceParticipants, SortedByNameInByteOrder) {
    AppState state;
    state.my_user_id = "2";
    state.avatar_hashes.edit()["3"] = hash_of('3');
    VoiceRoom room;
    // After the name, the flags are mute, deaf, video and stream, in that order. Each is set for
    // at least one participant, so the checks below can tell them apart.
    room["1"] = VoiceMember{"zz", true, false, false, false};
    room["2"] = VoiceMember{"ab", false, true, true, false};
    room["3"] = VoiceMember{"Ab", false, false, false, true};
    room["4"] = VoiceMember{"ab", false, false, false, false};
    state.voice_rooms["v"] = room;

    RepeatedItems<pelmaris::VoiceParticipant> people;
    voice_participants(state, "v", people);
    ASSERT_EQ(people.size(), 4);
    std::vector<std::string> order;
    // Joining name and id makes the two participants called "ab" distinguishable. "Ab" sorts
    // before them because an upper-case "A" has the smaller byte value.
    for (const auto& p : people) order.push_back(p.username() + "/" + p.user_id());
    // Equal names keep the room's order (by user id).
    EXPECT_EQ(order, (std::vector<std::string>{"Ab/3", "ab/2", "ab/4", "zz/1"}));
    EXPECT_EQ(people[0].avatar(), server::image_url(hash_of('3')));
    EXPECT_TRUE(people[0].self_stream());
    EXPECT_TRUE(people[1].is_me());
    EXPECT_TRUE(people[1].self_deaf());
    EXPECT_TRUE(people[1].self_video());
    EXPECT_FALSE(people[2].is_me());
    EXPECT_TRUE(people[3].self_mute());

    // A fresh container is used so that the four rows built above cannot affect the size check for
    // a room that does not exist.
    RepeatedItems<pelmaris::VoiceParticipant> none;
    voice_participants(state, "unknown", none);
    EXPECT_EQ(none.size(), 0);
}

}  // namespace
}  // namespace pelmaris::shell
