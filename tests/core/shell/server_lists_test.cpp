// Moving between servers: a server's lists are kept while another is shown and come back when it
// is shown again; only lists that had loaded whole are kept, and the kept lists stay within their
// member limit by dropping the servers shown longest ago.
#include "core/shell/server_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::member;
using testing::role;

std::vector<server::ServerMember> members_named(const std::string& prefix, std::size_t count) {
    std::vector<server::ServerMember> members;
    for (std::size_t i = 0; i < count; ++i) {
        members.push_back(member(prefix + std::to_string(i), prefix));
    }
    return members;
}

// "a" shown with its lists loaded whole; "b" and "c" are mine too.
AppState shown_a() {
    AppState state;
    state.my_servers = {
        {"a", "A", std::nullopt}, {"b", "B", std::nullopt}, {"c", "C", std::nullopt}};
    state.selected_server_id = "a";
    state.server_members = members_named("a", 3);
    state.server_roles = {role("ra", "Rol", 1)};
    state.server_categories = {{"ka", "Kategori"}};
    state.shown_lists_loaded = true;
    return state;
}

std::vector<std::string> kept_ids(const AppState& state) {
    std::vector<std::string> ids;
    for (const auto& kept : state.kept_server_lists) ids.push_back(kept.server_id);
    return ids;
}

TEST(ServerLists, AServerShownAgainGetsItsListsBack) {
    AppState state = shown_a();
    show_server_lists(state, "b");
    EXPECT_EQ(state.selected_server_id, "b");
    EXPECT_TRUE(state.server_members.empty());
    EXPECT_TRUE(state.server_roles.empty());
    EXPECT_TRUE(state.server_categories.empty());
    EXPECT_FALSE(state.shown_lists_loaded);
    EXPECT_EQ(kept_ids(state), std::vector<std::string>{"a"});

    // b's lists load whole; going back to a shows a's and keeps b's.
    state.server_members = members_named("b", 2);
    state.shown_lists_loaded = true;
    show_server_lists(state, "a");
    const AppState original = shown_a();
    EXPECT_EQ(state.server_members, original.server_members);
    EXPECT_EQ(state.server_roles, original.server_roles);
    EXPECT_EQ(state.server_categories, original.server_categories);
    EXPECT_TRUE(state.shown_lists_loaded);
    EXPECT_EQ(kept_ids(state), std::vector<std::string>{"b"});

    // Selecting the shown server changes nothing.
    const AppState before = state;
    show_server_lists(state, "a");
    EXPECT_EQ(state, before);
}

TEST(ServerLists, ListsThatDidNotLoadWholeAreNotKept) {
    // A server left before its lists came (or with one of them failed) is not known: an event
    // meanwhile must not make a partial list look like the whole.
    AppState state = shown_a();
    state.shown_lists_loaded = false;
    show_server_lists(state, "b");
    EXPECT_TRUE(state.kept_server_lists.empty());
    EXPECT_FALSE(known_lists_of(state, "a"));

    show_server_lists(state, "a");
    EXPECT_TRUE(state.server_members.empty());
    EXPECT_FALSE(state.shown_lists_loaded);
}

TEST(ServerLists, KeptListsStayWithinTheMemberLimitDroppingTheLeastRecentlyShown) {
    const std::size_t big = kKeptMembersLimit / 2 + 1;
    AppState state = shown_a();
    state.server_members = members_named("a", big);
    show_server_lists(state, "b");
    state.server_members = members_named("b", 10);
    state.shown_lists_loaded = true;
    show_server_lists(state, "c");
    EXPECT_EQ(kept_ids(state), (std::vector<std::string>{"a", "b"}));

    // c's list with a's goes over the limit: a, shown longest ago, goes; b stays.
    state.server_members = members_named("c", big);
    state.shown_lists_loaded = true;
    show_server_lists(state, "b");
    EXPECT_EQ(kept_ids(state), std::vector<std::string>{"c"});
    EXPECT_EQ(state.server_members.size(), 10u);

    // One list alone over the limit is still kept: it is what was in memory while shown.
    state.server_members = members_named("b", kKeptMembersLimit + 1);
    show_server_lists(state, "a");
    EXPECT_EQ(kept_ids(state), std::vector<std::string>{"b"});
}

TEST(ServerLists, AServerNoLongerMineLeavesNothingKept) {
    AppState state = shown_a();
    show_server_lists(state, "b");
    state.server_members = members_named("b", 2);
    state.shown_lists_loaded = true;
    show_server_lists(state, "c");
    ASSERT_EQ(kept_ids(state), (std::vector<std::string>{"a", "b"}));

    forget_server_lists(state, "a");
    EXPECT_EQ(kept_ids(state), std::vector<std::string>{"b"});

    // The shown server forgotten: its lists are emptied and will not be kept.
    state.server_members = members_named("c", 2);
    state.shown_lists_loaded = true;
    forget_server_lists(state, "c");
    EXPECT_TRUE(state.server_members.empty());
    EXPECT_FALSE(state.shown_lists_loaded);

    state.my_servers = {{"c", "C", std::nullopt}};
    drop_lists_of_former_servers(state);
    EXPECT_TRUE(state.kept_server_lists.empty());
}

}  // namespace
}  // namespace pelmaris::shell
