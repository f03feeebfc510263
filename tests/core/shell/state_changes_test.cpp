#include "core/shell/state_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/shell/wire_format.h"
#include "proto/state_mirror.pb.h"
#include "tests/core/shell/state_changes_apply.h"

namespace pelmaris::shell {
namespace {

using testing::apply_state_changes;

// A state with a few records in each of its larger lists.
StateMirror rich_state() {
    StateMirror mirror;
    mirror.set_username("ayse");
    mirror.set_is_connected(true);
    mirror.set_active_channel_id("c1");
    for (const char* id : {"c1", "c2", "c3"}) {
        auto* channel = mirror.add_channels();
        channel->set_id(id);
        channel->set_name(std::string("kanal-") + id);
    }
    for (const char* id : {"m1", "m2"}) {
        auto* message = mirror.add_messages();
        message->set_id(id);
        message->set_content(std::string("merhaba ") + id);
    }
    for (const char* id : {"u1", "u2", "u3", "u4"}) {
        auto* member = mirror.add_members();
        member->set_id(id);
        member->set_username(std::string("uye-") + id);
    }
    for (const char* id : {"f1", "f2"}) {
        auto* friend_item = mirror.add_friends();
        friend_item->set_user_id(id);
        friend_item->set_display_name(std::string("arkadas-") + id);
    }
    mirror.add_roles()->set_name("yonetici");
    return mirror;
}

IndexedState indexed(const std::string& bytes) {
    IndexedState state;
    state.assign(bytes);
    return state;
}

// The field numbers the changes mark as kept, and those they carry themselves.
struct Marked {
    std::set<std::uint32_t> kept;
    std::set<std::uint32_t> sent;
};

Marked marked(std::string_view changes) {
    Marked out;
    WireReader reader(changes);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        const WireField& f = **field;
        if (f.number == kKeptRunField) {
            out.kept.insert(static_cast<std::uint32_t>(f.value));
        } else {
            out.sent.insert(f.number);
        }
    }
    return out;
}

constexpr std::uint32_t kUsername = StateMirror::kUsernameFieldNumber;
constexpr std::uint32_t kActiveChannel = StateMirror::kActiveChannelIdFieldNumber;
constexpr std::uint32_t kConnected = StateMirror::kIsConnectedFieldNumber;
constexpr std::uint32_t kChannels = StateMirror::kChannelsFieldNumber;
constexpr std::uint32_t kMessages = StateMirror::kMessagesFieldNumber;
constexpr std::uint32_t kMembers = StateMirror::kMembersFieldNumber;
constexpr std::uint32_t kFriends = StateMirror::kFriendsFieldNumber;
constexpr std::uint32_t kRoles = StateMirror::kRolesFieldNumber;

TEST(StateChangesTest, RunsEqualToThePreviousStateBecomeMarkersAndTheRestGoesAsItIs) {
    struct Case {
        const char* name;
        std::function<void(StateMirror&)> before;
        std::function<void(StateMirror&)> after;
        std::set<std::uint32_t> kept;
        std::set<std::uint32_t> sent;
    };
    const auto nothing = [](StateMirror&) {};
    const Case cases[] = {
        {"the same state: every run longer than its marker is kept", nothing, nothing,
         {kUsername, kActiveChannel, kChannels, kMessages, kMembers, kFriends, kRoles},
         // A two-byte flag is shorter than a marker.
         {kConnected}},
        {"a new message", nothing,
         [](StateMirror& m) { m.add_messages()->set_id("m3"); },
         {kUsername, kActiveChannel, kChannels, kMembers, kFriends, kRoles},
         {kConnected, kMessages}},
        {"one member renamed in the middle", nothing,
         [](StateMirror& m) { m.mutable_members(2)->set_username("yeni-ad"); },
         {kUsername, kActiveChannel, kChannels, kMessages, kFriends, kRoles},
         {kConnected, kMembers}},
        {"the friends list emptied", nothing, [](StateMirror& m) { m.clear_friends(); },
         {kUsername, kActiveChannel, kChannels, kMessages, kMembers, kRoles}, {kConnected}},
        {"members where there were none",
         [](StateMirror& m) { m.clear_members(); }, nothing,
         {kUsername, kActiveChannel, kChannels, kMessages, kFriends, kRoles},
         {kConnected, kMembers}},
        {"channels in another order", nothing,
         [](StateMirror& m) { m.mutable_channels()->SwapElements(0, 2); },
         {kUsername, kActiveChannel, kMessages, kMembers, kFriends, kRoles},
         {kConnected, kChannels}},
        {"another channel chosen: its id and its messages change", nothing,
         [](StateMirror& m) {
             m.set_active_channel_id("c2");
             m.clear_messages();
         },
         {kUsername, kChannels, kMembers, kFriends, kRoles}, {kConnected, kActiveChannel}},
    };
    for (const Case& c : cases) {
        StateMirror before_mirror = rich_state();
        c.before(before_mirror);
        StateMirror after_mirror = rich_state();
        c.after(after_mirror);
        const std::string before = before_mirror.SerializeAsString();
        const std::string after = after_mirror.SerializeAsString();

        const Bytes changes = state_changes(indexed(after), indexed(before));
        const Marked found = marked(changes);
        EXPECT_EQ(found.kept, c.kept) << c.name;
        EXPECT_EQ(found.sent, c.sent) << c.name;
        EXPECT_EQ(apply_state_changes(before, changes), after) << c.name;
    }
}

TEST(StateChangesTest, FieldWrittenInSeveralRunsIsNeverMarked) {
    StateMirror one;
    one.add_members()->set_id("u1");
    StateMirror other;
    other.set_username("ayse");
    const std::string members = one.SerializeAsString();
    // Members, then a name, then members again: which of the two runs a marker meant is unknown.
    const std::string before = members + other.SerializeAsString() + members;
    const IndexedState state = indexed(before);
    ASSERT_TRUE(state.readable());
    ASSERT_EQ(state.runs().size(), 3u);
    EXPECT_EQ(state.single_run(kMembers), nullptr);
    ASSERT_NE(state.single_run(kUsername), nullptr);

    const Bytes changes = state_changes(indexed(members), state);
    EXPECT_EQ(changes, members);
}

TEST(StateChangesTest, UnreadableStateHasNoRunsToKeep) {
    // A length that runs past the end.
    const IndexedState state = indexed(std::string("\x2a\x09" "ayse", 6));
    EXPECT_FALSE(state.readable());
    EXPECT_TRUE(state.runs().empty());
    EXPECT_EQ(state.single_run(kUsername), nullptr);
}

}  // namespace
}  // namespace pelmaris::shell
