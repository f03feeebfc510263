#include "core/shell/state_changes.h"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/shell/wire_format.h"
#include "proto/state_mirror.pb.h"
#include "tests/core/shell/golden_file.h"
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

// The field numbers the changes mark as kept whole, those some of whose records they mark as
// kept, and those they carry records of themselves.
struct Marked {
    std::set<std::uint32_t> kept;
    std::set<std::uint32_t> kept_records;
    std::set<std::uint32_t> sent;
};

// The field a records marker names.
std::uint32_t field_of_records_marker(std::string_view marker) {
    std::uint32_t number = 0;
    WireReader reader(marker);
    for (auto item = reader.next(); item.ok() && item->has_value(); item = reader.next()) {
        if ((*item)->number == kKeptRecordsFieldNumber)
            number = static_cast<std::uint32_t>((*item)->value);
    }
    return number;
}

Marked marked(std::string_view changes) {
    Marked out;
    WireReader reader(changes);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        const WireField& f = **field;
        if (f.number == kKeptRunField) {
            out.kept.insert(static_cast<std::uint32_t>(f.value));
        } else if (f.number == kKeptRecordsField) {
            out.kept_records.insert(field_of_records_marker(f.bytes));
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
        std::set<std::uint32_t> kept_records = {};
    };
    const auto nothing = [](StateMirror&) {};
    const Case cases[] = {
        {"the same state: every run longer than its marker is kept",
         nothing,
         nothing,
         {kUsername, kActiveChannel, kChannels, kMessages, kMembers, kFriends, kRoles},
         // A two-byte flag is shorter than a marker.
         {kConnected}},
        {"a new message",
         nothing,
         [](StateMirror& m) { m.add_messages()->set_id("m3"); },
         {kUsername, kActiveChannel, kChannels, kMembers, kFriends, kRoles},
         {kConnected, kMessages},
         {kMessages}},
        {"one member renamed in the middle",
         nothing,
         [](StateMirror& m) { m.mutable_members(2)->set_username("yeni-ad"); },
         {kUsername, kActiveChannel, kChannels, kMessages, kFriends, kRoles},
         {kConnected, kMembers},
         {kMembers}},
        {"the friends list emptied",
         nothing,
         [](StateMirror& m) { m.clear_friends(); },
         {kUsername, kActiveChannel, kChannels, kMessages, kMembers, kRoles},
         {kConnected}},
        {"members where there were none",
         [](StateMirror& m) { m.clear_members(); },
         nothing,
         {kUsername, kActiveChannel, kChannels, kMessages, kFriends, kRoles},
         {kConnected, kMembers}},
        {"channels in another order",
         nothing,
         [](StateMirror& m) { m.mutable_channels()->SwapElements(0, 2); },
         // The first and the last swapped: the middle one is kept, and so is the first where the
         // last now stands; the last, standing where the first did, reads as changed there.
         {kUsername, kActiveChannel, kMessages, kMembers, kFriends, kRoles},
         {kConnected, kChannels},
         {kChannels}},
        {"another channel chosen: its id and its messages change",
         nothing,
         [](StateMirror& m) {
             m.set_active_channel_id("c2");
             m.clear_messages();
         },
         {kUsername, kChannels, kMembers, kFriends, kRoles},
         {kConnected, kActiveChannel}},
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
        EXPECT_EQ(found.kept_records, c.kept_records) << c.name;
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

// Where a field's one run stands in the state's bytes, as the builder would name it.
host::ReusedRun stretch_of(const std::string& bytes, std::uint32_t field, std::uint64_t source) {
    const IndexedState state = indexed(bytes);
    const StateRun* run = state.single_run(field);
    EXPECT_NE(run, nullptr);
    return run ? host::ReusedRun{field, run->at, run->length, source} : host::ReusedRun{};
}

TEST(StateChangesTest, RunsTheBuilderReusedAreKeptBySourceAndComparedOtherwise) {
    struct Case {
        const char* name;
        std::function<void(StateMirror&)> after;
        std::uint64_t source_before;
        std::uint64_t source_after;  // 0: not named as reused
        bool members_kept;
    };
    const auto nothing = [](StateMirror&) {};
    // As long as before, so only the bytes tell the two apart.
    const auto renamed = [](StateMirror& m) { m.mutable_members(1)->set_username("uye-X2"); };
    const Case cases[] = {
        {"the same source: the same bytes, kept without a look", nothing, 7, 7, true},
        {"another source, the same bytes: kept once compared", nothing, 7, 8, true},
        {"another source, other bytes: sent", renamed, 7, 8, false},
        {"only the new state names it: compared", renamed, 0, 7, false},
        {"only the page's state names it: compared", renamed, 7, 0, false},
        {"the same bytes, named by neither", nothing, 0, 0, true},
    };
    for (const Case& c : cases) {
        const std::string before = rich_state().SerializeAsString();
        StateMirror after_mirror = rich_state();
        c.after(after_mirror);
        const std::string after = after_mirror.SerializeAsString();
        IndexedState page;
        page.assign(before, c.source_before
                                ? std::vector{stretch_of(before, kMembers, c.source_before)}
                                : std::vector<host::ReusedRun>{});
        IndexedState now;
        now.assign(after, c.source_after ? std::vector{stretch_of(after, kMembers, c.source_after)}
                                         : std::vector<host::ReusedRun>{});
        // Naming a stretch changes nothing of how the state is indexed.
        ASSERT_EQ(now.runs().size(), indexed(after).runs().size()) << c.name;
        const Bytes changes = state_changes(now, page);
        EXPECT_EQ(marked(changes).kept.contains(kMembers), c.members_kept) << c.name;
        EXPECT_EQ(apply_state_changes(before, changes), after) << c.name;
    }
    // The bytes of a run with the same source on both sides are not looked at: even a builder
    // that broke its word would have the run marked as kept.
    const std::string before = rich_state().SerializeAsString();
    StateMirror after_mirror = rich_state();
    renamed(after_mirror);
    const std::string after = after_mirror.SerializeAsString();
    IndexedState page;
    page.assign(before, {stretch_of(before, kMembers, 9)});
    IndexedState now;
    now.assign(after, {stretch_of(after, kMembers, 9)});
    EXPECT_TRUE(marked(state_changes(now, page)).kept.contains(kMembers));
}

TEST(StateChangesTest, StretchThatIsNoWholeRunOfItsFieldIsIgnored) {
    const std::string state = rich_state().SerializeAsString();
    const host::ReusedRun members = stretch_of(state, kMembers, 5);
    const IndexedState plain = indexed(state);
    struct Case {
        const char* name;
        host::ReusedRun stretch;
        std::uint64_t source;  // what the members' run ends up with
    };
    const Case cases[] = {
        {"the whole run", members, 5},
        {"named as another field", {kFriends, members.at, members.length, 5}, 0},
        {"starting inside a record", {kMembers, members.at + 1, members.length - 1, 5}, 0},
        {"past the end of the state", {kMembers, members.at, state.size(), 5}, 0},
        {"with no source", {kMembers, members.at, members.length, 0}, 0},
        {"empty", {kMembers, members.at, 0, 5}, 0},
    };
    for (const Case& c : cases) {
        IndexedState named;
        named.assign(state, {c.stretch});
        ASSERT_TRUE(named.readable()) << c.name;
        ASSERT_EQ(named.runs().size(), plain.runs().size()) << c.name;
        for (std::size_t i = 0; i < plain.runs().size(); ++i) {
            EXPECT_EQ(named.runs()[i].field, plain.runs()[i].field) << c.name;
            EXPECT_EQ(named.runs()[i].at, plain.runs()[i].at) << c.name;
            EXPECT_EQ(named.runs()[i].length, plain.runs()[i].length) << c.name;
        }
        EXPECT_EQ(named.single_run(kMembers)->source, c.source) << c.name;
    }
    // A stretch that is only the first records of its field's run: the run is more than what
    // was reused, so it is compared.
    StateMirror one_member;
    *one_member.add_members() = rich_state().members(0);
    const std::string first = one_member.SerializeAsString();
    ASSERT_EQ(state.compare(members.at, first.size(), first), 0);
    IndexedState part;
    part.assign(state, {{kMembers, members.at, first.size(), 5}});
    ASSERT_NE(part.single_run(kMembers), nullptr);
    EXPECT_EQ(part.single_run(kMembers)->length, members.length);
    EXPECT_EQ(part.single_run(kMembers)->source, 0u);
}

TEST(StateChangesTest, UnreadableStateHasNoRunsToKeep) {
    // A length that runs past the end.
    const IndexedState state =
        indexed(std::string("\x2a\x09"
                            "ayse",
                            6));
    EXPECT_FALSE(state.readable());
    EXPECT_TRUE(state.runs().empty());
    EXPECT_EQ(state.single_run(kUsername), nullptr);
}

// A channel's message window as the page shows it: ids in order, an id ending in '*' standing for
// that message edited.
StateMirror window_of(const std::vector<std::string>& ids) {
    StateMirror mirror = rich_state();
    mirror.clear_messages();
    for (const std::string& id : ids) {
        const bool edited = !id.empty() && id.back() == '*';
        auto* message = mirror.add_messages();
        message->set_id(edited ? id.substr(0, id.size() - 1) : id);
        message->set_author_label("uye_" + id.substr(0, 2));
        message->set_content(edited ? "duzenlendi" : "mesaj " + id + " metni");
        message->set_can_delete(true);
    }
    return mirror;
}

std::vector<std::string> ids(const char* prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The ids of the messages the changes carry themselves.
std::vector<std::string> sent_message_ids(std::string_view changes) {
    std::vector<std::string> out;
    WireReader reader(changes);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        if ((*field)->number != kMessages) continue;
        pelmaris::MessageItem message;
        EXPECT_TRUE(message.ParseFromArray((*field)->bytes.data(),
                                           static_cast<int>((*field)->bytes.size())));
        out.push_back(message.id() + (message.content() == "duzenlendi" ? "*" : ""));
    }
    return out;
}

struct WindowCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // The messages that go as they are; every other one is named by a marker.
    std::vector<std::string> sent;
};

std::vector<WindowCase> window_cases() {
    const auto window = ids("m", 0, 12);
    return {
        {"unchanged", window, window, {}},
        {"a message appended", window, joined({window, {"n0"}}), {"n0"}},
        {"the window shifted by one", window, joined({ids("m", 1, 12), {"n0"}}), {"n0"}},
        {"the window shifted by three", window, joined({ids("m", 3, 12), ids("n", 0, 3)}),
         ids("n", 0, 3)},
        {"older history prepended", window, joined({ids("o", 0, 5), window}), ids("o", 0, 5)},
        {"a message edited in the middle",
         window,
         joined({ids("m", 0, 6), {"m6*"}, ids("m", 7, 12)}),
         {"m6*"}},
        {"a message deleted", window, joined({ids("m", 0, 5), ids("m", 6, 12)}), {}},
        {"the first and the last deleted", window, ids("m", 1, 11), {}},
        {"two halves swapped", window, joined({ids("m", 6, 12), ids("m", 0, 6)}), {}},
        {"one message moved", window, joined({{"m8"}, ids("m", 0, 8), ids("m", 9, 12)}), {}},
        {"a message appearing twice", window, joined({window, {"m3"}}), {}},
        {"another channel's window", window, ids("k", 0, 12), ids("k", 0, 12)},
        {"the window emptied", window, {}, {}},
    };
}

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

TEST(StateChangesTest, ChangedRunCarriesOnlyTheRecordsThePageDoesNotHold) {
    boost::json::array golden;
    for (const WindowCase& c : window_cases()) {
        const std::string before = window_of(c.before).SerializeAsString();
        const std::string after = window_of(c.after).SerializeAsString();
        const Bytes changes = state_changes(indexed(after), indexed(before));

        EXPECT_EQ(sent_message_ids(changes), c.sent) << c.name;
        EXPECT_EQ(apply_state_changes(before, changes), after) << c.name;
        // A marker never stands for fewer bytes than it takes.
        EXPECT_LE(changes.size(), after.size()) << c.name;
        golden.push_back(boost::json::object{{"name", c.name},
                                             {"before", hex(before)},
                                             {"after", hex(after)},
                                             {"changes", hex(changes)}});
    }
    // The page's reader is tested against exactly these changes.
    testing::check_golden(testing::kGoldenDir / "state_changes.json",
                          boost::json::serialize(golden) + "\n");
}

TEST(StateChangesTest, RecordsShorterThanTheirMarkerGoAsTheyAre) {
    StateMirror before;
    StateMirror after;
    for (const char* id : {"a", "b", "c"}) before.add_roles()->set_id(id);
    // Each role is five bytes, under a marker's nine: "a" kept alone saves nothing.
    for (const char* id : {"x", "a", "y"}) after.add_roles()->set_id(id);
    const std::string after_bytes = after.SerializeAsString();
    const Bytes changes = state_changes(indexed(after_bytes), indexed(before.SerializeAsString()));
    EXPECT_EQ(changes, after_bytes);
}

// Random states whose lists share records (and hold some twice), written as changes against each
// other: the page's state put back together is always the new one, byte for byte.
TEST(StateChangesTest, RandomChangesRebuildTheNewStateExactly) {
    std::mt19937 random(31);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const auto random_state = [&] {
        StateMirror mirror;
        if (pick(2)) mirror.set_username(pick(2) ? "ayse" : "ali");
        if (pick(3)) mirror.set_last_seq(static_cast<std::uint64_t>(pick(500)));
        for (int i = pick(40); i > 0; --i) {
            auto* message = mirror.add_messages();
            message->set_id("m" + std::to_string(pick(25)));
            message->set_content(pick(4) ? "merhaba dunya, nasilsin" : "?");
        }
        for (int i = pick(12); i > 0; --i)
            mirror.add_members()->set_id("uye-" + std::to_string(pick(8)));
        for (int i = pick(6); i > 0; --i) mirror.add_roles()->set_id(std::to_string(pick(3)));
        return mirror.SerializeAsString();
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string before = random_state();
        const std::string after = random_state();
        const Bytes changes = state_changes(indexed(after), indexed(before));
        ASSERT_EQ(apply_state_changes(before, changes), after) << "round " << round;
        ASSERT_LE(changes.size(), after.size()) << "round " << round;
    }
}

}  // namespace
}  // namespace pelmaris::shell

namespace pelmaris::shell {
namespace {

// The bounds a state's runs and records are found by must be those of the full reader: a record
// split at another place would be marked as kept where it changed.
TEST(FieldBoundsTest, EachFieldEndsWhereTheFullReaderEndsIt) {
    const std::string cases[] = {
        rich_state().SerializeAsString(),
        std::string("\x08\x96\x01", 3),                                   // varint of two bytes
        std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11),  // ten-byte varint
        std::string("\x09"
                    "12345678"
                    "\x15"
                    "abcd",
                    14),  // fixed 64 and 32
        std::string("\x12\x00\x1a\x03"
                    "abc",
                    7),                                               // empty and short bytes
        std::string("\x1b\x08\x01\x23\x08\x02\x24\x1c\x10\x05", 10),  // nested groups, then a field
        std::string("\xf8\xff\xff\xff\x0f\x01", 6),                   // the largest tag, five bytes
    };
    for (const std::string& data : cases) {
        WireReader reader(data);
        std::size_t at = 0;
        for (;;) {
            const auto field = reader.next();
            ASSERT_TRUE(field.ok()) << field.error();
            const auto bounds = next_field_bounds(data, at);
            ASSERT_TRUE(bounds.has_value()) << "at " << at;
            if (!field->has_value()) {
                EXPECT_EQ(bounds->number, 0u);
                break;
            }
            EXPECT_EQ(bounds->number, (*field)->number) << "at " << at;
            EXPECT_EQ(bounds->end, reader.position()) << "at " << at;
            at = reader.position();
        }
    }
}

TEST(FieldBoundsTest, InputTheFullReaderRefusesHasNoBounds) {
    const std::string cases[] = {
        std::string("\x08", 1),                                           // varint missing
        std::string("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 11),  // varint over 64 bits
        std::string("\x12\x05"
                    "abc",
                    5),                                               // bytes longer than the input
        std::string("\x12\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10),  // a length near 2^63
        std::string("\x09"
                    "1234567",
                    8),  // fixed 64 cut short
        std::string("\x15"
                    "abc",
                    4),                              // fixed 32 cut short
        std::string("\x00\x01", 2),                  // field number 0
        std::string("\x0e\x01", 2),                  // wire type 6
        std::string("\x80\x80\x80\x80\x20\x01", 6),  // a tag above 32 bits
        std::string("\x0c", 1),                      // a group's end alone
        std::string("\x0b\x08\x01", 3),              // a group never closed
        std::string("\x0b\x14", 2),                  // a group closed by another
    };
    for (const std::string& data : cases) {
        WireReader reader(data);
        ASSERT_FALSE(reader.next().ok())
            << "the full reader takes case " << ::testing::PrintToString(data);
        EXPECT_FALSE(next_field_bounds(data, 0).has_value()) << ::testing::PrintToString(data);
    }
}

}  // namespace
}  // namespace pelmaris::shell
