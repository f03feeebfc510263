#include "core/shell/view_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/server/records_rules.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::member;
using testing::role;

TEST(ViewModelTexts, RoleColorHexUsesTheLowTwentyFourBitsZeroPadded) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, ""},
        {0xFF000000u, "#000000"},  // colour bits zero, top byte set: still a
                                   // colour
        {0x1, "#000001"},
        {0xABCDEF, "#abcdef"},
        {0x12ABCDEF, "#abcdef"},
    };
    for (const auto& [color, expected] : cases) EXPECT_EQ(role_color_hex(color), expected) << color;
}

TEST(ViewModelTexts, RoleLabelComparesExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"owner", "sahip"}, {"admin", "yonetici"}, {"moderator", "moderator"},
        {"member", "uye"},  {"Owner", "uye"},      {"", "uye"},
    };
    for (const auto& [rank, label] : cases) EXPECT_EQ(role_label(rank), label) << rank;
}

TEST(ViewModelTexts, AvatarUrlIsEmptyWithoutAHash) {
    AppState state;
    state.avatar_hashes.edit()["1"] = testing::hash_of('a');
    EXPECT_EQ(avatar_url(state, "1"), server::image_url(testing::hash_of('a')));
    EXPECT_EQ(avatar_url(state, "2"), "");
}

TEST(ViewModelRoles, TopRoleAndColourPickTheHighestPositionThenTheSmallerId) {
    const std::vector<server::ServerRole> roles = {
        role("b", "B", 5, 0x0000ff),     role("9", "Nine", 5, 0),           role("10", "Ten", 5, 0),
        role("low", "Low", 1, 0x00ff00), role("unheld", "U", 99, 0xff0000),
    };
    struct Case {
        std::vector<std::string> held;
        const char* top;  // nullptr = none
        const char* color;
    };
    const Case cases[] = {
        {{"b", "9", "10"}, "10", "#0000ff"},  // "10" < "9" < "b" in byte order
        {{"b", "low"}, "b", "#0000ff"},
        {{"9", "low"}, "9", "#00ff00"},  // the top role has no colour: the next coloured one
        {{"nothing"}, nullptr, ""},
        {{}, nullptr, ""},
    };
    AppState state;
    state.server_roles = roles;
    const ServerLookups lookups(state);
    for (const auto& c : cases) {
        const auto* top = top_role(roles, c.held);
        if (c.top) {
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(top->id, c.top);
        } else {
            EXPECT_EQ(top, nullptr);
        }
        EXPECT_EQ(member_color(roles, c.held), c.color);
        // The batch lookups answer the same.
        const auto* batch_top = lookups.top_role(c.held);
        EXPECT_EQ(batch_top ? batch_top->id : "-", top ? top->id : "-");
        EXPECT_EQ(lookups.member_color(c.held), c.color);
    }
}

TEST(ViewModelRoles, ReadRolesSortedOrdersByPositionThenIdAndSkipsUnreadable) {
    const auto value = boost::json::parse(R"([
        {"id": "9", "name": "nine", "position": 2},
        {"id": "b", "name": "bee", "position": -3},
        {"name": "no id", "position": 50},
        {"id": "10", "name": "ten", "position": 2},
        {"id": "1", "name": "one", "position": 2},
        {"id": "top", "name": "top", "position": 7, "color": 16711680}
    ])");
    std::vector<std::string> ids;
    for (const auto& r : read_roles_sorted(value)) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"top", "1", "10", "9", "b"}));

    EXPECT_TRUE(read_roles_sorted(boost::json::parse(R"({"id": "1"})")).empty());
    EXPECT_TRUE(read_roles_sorted(boost::json::parse("null")).empty());
}

TEST(ViewModelRoles, CategoryIndexIsOneBased) {
    const std::vector<CategoryEntry> categories = {{"a", "A"}, {"b", "B"}};
    EXPECT_EQ(category_index(categories, std::string("a")), 1u);
    EXPECT_EQ(category_index(categories, std::string("b")), 2u);
    EXPECT_EQ(category_index(categories, std::string("zz")), 0u);
    EXPECT_EQ(category_index(categories, std::nullopt), 0u);
}

TEST(ViewModelQueries, CanActOnNeedsAStrictlyLowerTier) {
    struct Case {
        const char* mine;    // nullptr = I am not listed
        const char* theirs;  // nullptr = they are not listed
        bool expected;
    };
    const Case cases[] = {
        {"owner", "admin", true},      {"admin", "owner", false},
        {"admin", "admin", false},     {"moderator", "moderator", false},
        {"moderator", "member", true}, {"moderator", "vip", true},
        {"member", "vip", false},      {"Owner", "member", false},  // case-sensitive
        {nullptr, "member", false},    {"owner", nullptr, false},
    };
    for (const auto& c : cases) {
        AppState state;
        state.my_user_id = "me";
        if (c.mine) state.server_members.edit().push_back(member("me", "Me", c.mine));
        if (c.theirs) state.server_members.edit().push_back(member("u", "U", c.theirs));
        const ServerLookups lookups(state);
        const std::string label =
            std::string(c.mine ? c.mine : "-") + " on " + (c.theirs ? c.theirs : "-");
        EXPECT_EQ(can_act_on(state, "u"), c.expected) << label;
        EXPECT_EQ(lookups.can_act_on("u"), c.expected) << label;
    }
}

TEST(ViewModelQueries, NobodyActsOnThemselves) {
    AppState state;
    state.my_user_id = "me";
    state.server_members = {member("me", "Me", "owner")};
    EXPECT_FALSE(can_act_on(state, "me"));
    EXPECT_FALSE(ServerLookups(state).can_act_on("me"));
    EXPECT_EQ(my_member_rank(state), std::optional<std::string_view>("owner"));
}

TEST(ViewModelQueries, ARepeatedMemberIdIsJudgedByItsFirstEntry) {
    AppState state;
    state.my_user_id = "me";
    state.server_members = {member("me", "Me", "admin"), member("u", "U", "owner"),
                            member("u", "U", "member")};
    EXPECT_FALSE(can_act_on(state, "u"));
    EXPECT_FALSE(ServerLookups(state).can_act_on("u"));
}

TEST(ViewModelQueries, MemberTimeoutCountsOnlyWhileItRuns) {
    const std::int64_t now = 1'700'000'000'000;
    AppState state;
    auto running = member("a", "A");
    running.timeout_until = now + 60'000;
    auto ended = member("b", "B");
    ended.timeout_until = now - 1'000;
    state.server_members = {running, ended, member("c", "C")};
    const ServerLookups lookups(state);

    EXPECT_EQ(member_timeout_until(state, "a", now), std::uint64_t(now + 60'000));
    EXPECT_EQ(member_timeout_until(state, "b", now), 0u);
    EXPECT_EQ(member_timeout_until(state, "c", now), 0u);
    EXPECT_EQ(member_timeout_until(state, "nobody", now), 0u);
    EXPECT_EQ(lookups.member_timeout_until("a", now), std::uint64_t(now + 60'000));
    EXPECT_EQ(lookups.member_timeout_until("b", now), 0u);

    // Against the real clock: a time-out that ended a second ago is over.
    state.server_members.edit()[1].timeout_until = base::now_ms() - 1'000;
    EXPECT_EQ(member_timeout_until(state, "b"), 0u);

    state.home_active = true;
    EXPECT_EQ(member_timeout_until(state, "a", now), 0u);
    EXPECT_EQ(ServerLookups(state).member_timeout_until("a", now), 0u);
}

TEST(ViewModelQueries, ChannelIsUnreadTable) {
    struct Case {
        const char* name;
        std::optional<ReadPosition> read;
        bool mute_channel;
        bool mute_server;
        bool expected;
    };
    const Case cases[] = {
        {"newer message and a count", ReadPosition{1, 2, 1}, false, false, true},
        {"no read state", std::nullopt, false, false, false},
        {"all read", ReadPosition{2, 2, 3}, false, false, false},
        {"count zero", ReadPosition{1, 2, 0}, false, false, false},
        {"read ahead of last", ReadPosition{5, 2, 1}, false, false, false},
        {"channel muted", ReadPosition{1, 2, 1}, true, false, false},
        {"server muted", ReadPosition{1, 2, 1}, false, true, false},
    };
    for (const auto& c : cases) {
        AppState state;
        state.channel_map.edit()["c"] = testing::text_channel("s", "genel");
        if (c.read) state.read_states.edit("c") = *c.read;
        if (c.mute_channel) state.muted_ids.insert("c");
        if (c.mute_server) state.muted_ids.insert("s");
        EXPECT_EQ(channel_is_unread(state, "c"), c.expected) << c.name;
        EXPECT_EQ(channel_is_unread(state, "c", state.channel_map.at("c")), c.expected) << c.name;
    }
}

// Sorts keys by an order and gives back the tags in their new order.
template <class Key, class Less>
std::vector<std::string> sorted_tags(std::vector<std::pair<std::string, Key>> rows, Less less) {
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& l, const auto& r) { return less(l.second, r.second); });
    std::vector<std::string> tags;
    for (const auto& row : rows) tags.push_back(row.first);
    return tags;
}

TEST(SortOrders, GroupedOrderTable) {
    using K = ChannelOrderKey;
    const std::vector<std::pair<std::string, K>> rows = {
        {"cat2", K{2, 0, "a", "1"}},      {"cat1-pos0", K{1, 0, "a", "2"}},
        {"cat1-neg", K{1, -1, "z", "3"}}, {"none-b", K{0, 4, "b", "4"}},
        {"none-a-9", K{0, 4, "a", "9"}},  {"none-a-10", K{0, 4, "a", "10"}},
        {"none-A", K{0, 4, "A", "5"}},    {"none-ae", K{0, 4, "\xc3\xa6", "6"}},
    };
    EXPECT_EQ(sorted_tags(rows, grouped_order),
              (std::vector<std::string>{"none-A", "none-a-10", "none-a-9", "none-b", "none-ae",
                                        "cat1-neg", "cat1-pos0", "cat2"}));
}

TEST(SortOrders, MemberOrderPutsMembersWithoutARoleLast) {
    using K = MemberOrderKey;
    const std::vector<std::pair<std::string, K>> rows = {
        {"owner-norole", K{std::nullopt, 0, "aaa"}},
        {"member-role1", K{1, 3, "x"}},
        {"admin-role1", K{1, 1, "z"}},
        {"member-role0", K{0, 3, "y"}},
        {"member-role1-b", K{1, 3, "b"}},
        {"member-norole", K{std::nullopt, 3, "a"}},
    };
    const auto order = [](const MemberOrderKey& l, const MemberOrderKey& r) {
        return member_order(l, r);
    };
    EXPECT_EQ(sorted_tags(rows, order),
              (std::vector<std::string>{"member-role0", "admin-role1", "member-role1-b",
                                        "member-role1", "owner-norole", "member-norole"}));
}

TEST(SortOrders, UserRowOrderPutsOnlineFirstAndIgnoresLetterCase) {
    const std::vector<server::Relationship> people = {
        testing::relation("5", "bob", server::RelationshipKind::Friend, false),
        testing::relation("4", "Alice", server::RelationshipKind::Friend, false),
        testing::relation("3", "zed", server::RelationshipKind::Friend, true),
        testing::relation("2", "alice", server::RelationshipKind::Friend, false),
        testing::relation("10", "alice", server::RelationshipKind::Friend, false),
        testing::relation("6", "\xc3\x89mile", server::RelationshipKind::Friend, false),  // Émile
    };
    std::vector<std::pair<std::string, UserRowKey>> rows;
    for (const auto& p : people) rows.emplace_back(p.user_id, user_row_key(p.user_id, p));
    // "émile" sorts after ASCII names in byte order.
    EXPECT_EQ(sorted_tags(rows, user_row_order),
              (std::vector<std::string>{"3", "10", "2", "4", "5", "6"}));
}

TEST(SortOrders, RolesOrder) {
    std::vector<server::ServerRole> roles = {role("b", "", 1), role("a", "", 1), role("c", "", -1),
                                             role("d", "", 3)};
    std::stable_sort(roles.begin(), roles.end(), roles_order);
    std::vector<std::string> ids;
    for (const auto& r : roles) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"d", "a", "b", "c"}));
}

TEST(ViewModelLookups, AgreeWithTheScansWhenIdsRepeat) {
    AppState state;
    state.my_user_id = "me";
    state.server_roles = {role("r1", "", 5, 0), role("r2", "", 5, 0x123456),
                          role("r1", "", 9, 0xff), role("r3", "", 1, 0x10),
                          role("r2", "", 2, 0x20)};
    state.server_members = {member("me", "Me", "admin", {"r3"}),
                            member("x", "X", "member", {"r1", "r2"}),
                            member("x", "X2", "owner", {"r3"}), member("y", "Y", "moderator", {})};
    state.server_categories = {{"c1", ""}, {"c2", ""}, {"c1", ""}};
    const ServerLookups lookups(state);
    for (const auto& m : state.server_members) {
        EXPECT_EQ(lookups.top_role(m.role_ids), top_role(state.server_roles, m.role_ids)) << m.id;
        EXPECT_EQ(lookups.member_color(m.role_ids), member_color(state.server_roles, m.role_ids))
            << m.id;
        EXPECT_EQ(lookups.can_act_on(m.id), can_act_on(state, m.id)) << m.id;
        EXPECT_EQ(lookups.member(m.id), find_member(state, m.id)) << m.id;
    }
    for (const char* id : {"c1", "c2", "c3"}) {
        EXPECT_EQ(lookups.category_index(std::string(id)),
                  category_index(state.server_categories, std::string(id)))
            << id;
    }
    EXPECT_EQ(lookups.my_tier(), 1);
}

}  // namespace
}  // namespace pelmaris::shell
