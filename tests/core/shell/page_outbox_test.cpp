#include "core/shell/page_outbox.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "proto/state_mirror.pb.h"
#include "tests/core/shell/state_changes_apply.h"

namespace pelmaris::shell {
namespace {

// An envelope of this type whose payload is the label, so a test can tell packets apart.
Bytes packet(int type, const std::string& label) {
    Bytes bytes;
    bytes.push_back('\x08');
    bytes.push_back(static_cast<char>(type));
    bytes.push_back('\x12');
    bytes.push_back(static_cast<char>(label.size()));
    return bytes + label;
}

// "S1" a snapshot, "M1" a stored message, "W1" a signal, "E1" an error, anything else raw bytes.
Bytes named(const std::string& name) {
    static const std::map<char, int> kTypes = {{'S', 8}, {'M', 5}, {'W', 18}, {'E', 9}};
    const auto type = kTypes.find(name[0]);
    return type == kTypes.end() ? name : packet(type->second, name);
}

std::vector<Bytes> all_named(const std::string& names) {
    std::istringstream words(names);
    std::vector<Bytes> out;
    for (std::string word; words >> word;) out.push_back(named(word));
    return out;
}

TEST(PendingPacketsTest, NewestWaitingSnapshotReplacesOnlyASnapshotAtTheEnd) {
    struct Case {
        const char* pushed;
        const char* handed_over;
    };
    const Case cases[] = {
        {"S1", "S1"},
        {"S1 S2 S3", "S3"},
        {"M1 M2", "M1 M2"},
        // Another packet between two snapshots: each keeps its place.
        {"S1 M1 S2", "S1 M1 S2"},
        {"S1 M1 S2 S3", "S1 M1 S3"},
        {"M1 S1 S2 W1 S3 S4 E1", "M1 S2 W1 S4 E1"},
        {"W1 W2 S1 S2 W3", "W1 W2 S2 W3"},
        // Bytes that are no packet are never taken for a snapshot.
        {"junk junk", "junk junk"},
        {"S1 junk S2", "S1 junk S2"},
    };
    for (const auto& c : cases) {
        PendingPackets pending;
        for (auto& bytes : all_named(c.pushed)) pending.push(std::move(bytes));
        std::vector<Bytes> out;
        while (auto next = pending.pop())
            out.push_back(std::get<host::StatePacket>(std::move(*next)).bytes);
        EXPECT_EQ(out, all_named(c.handed_over)) << c.pushed;
        EXPECT_TRUE(pending.empty());
    }
}

TEST(PendingPacketsTest, SnapshotIsRecognisedByTheEnvelopeTypeWhereverItStands) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::string> state;  // none: no snapshot
    };
    const Case cases[] = {
        {"type 8 first", packet(8, "x"), "x"},
        {"type after payload and time", Bytes("\x12\x01x\x18\x05\x08\x08", 7), "x"},
        {"type 8 without payload", Bytes("\x08\x08\x18\x05", 4), ""},
        {"type 18", packet(18, "x"), std::nullopt},
        {"type 88", packet(88, "x"), std::nullopt},
        {"no type", Bytes("\x12\x01x", 3), std::nullopt},
        {"empty", Bytes(), std::nullopt},
        {"payload longer than the bytes", Bytes("\x12\x09x\x08\x08", 5), std::nullopt},
        {"type 8, then a payload longer than the bytes", Bytes("\x08\x08\x12\x09x", 5),
         std::nullopt},
        {"truncated varint", Bytes("\x08\x88", 2), std::nullopt},
        {"fixed-width field", Bytes("\x0d\x08\x00\x00\x00", 5), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_state_snapshot(c.bytes), c.state.has_value()) << c.name;
        const auto state = snapshot_state(c.bytes);
        EXPECT_EQ(state ? std::optional<std::string>(*state) : std::nullopt, c.state) << c.name;
    }
}

class PageOutboxTest : public ::testing::Test {
  protected:
    std::vector<Bytes> delivered;
    PageOutbox outbox{[this](Bytes bytes) { delivered.push_back(std::move(bytes)); }};
};

TEST_F(PageOutboxTest, OnePacketIsWithThePageUntilTakenAndOnlyTheNewestSnapshotWaits) {
    outbox.send(named("S1"));
    EXPECT_EQ(delivered, all_named("S1"));
    for (const char* later : {"S2", "S3", "W1", "S4", "S5"}) outbox.send(named(later));
    EXPECT_EQ(delivered, all_named("S1"));
    outbox.taken();
    outbox.taken();
    outbox.taken();
    EXPECT_EQ(delivered, all_named("S1 S3 W1 S5"));
    // Nothing waits now: the next packet goes at once.
    outbox.taken();
    outbox.send(named("M1"));
    EXPECT_EQ(delivered, all_named("S1 S3 W1 S5 M1"));
}

// Taking a packet without another thread's help works only where nothing waits; otherwise
// nothing moves and taken() must follow.
TEST_F(PageOutboxTest, TakenWithoutHelpOnlyWhereNothingWaits) {
    outbox.send(named("M1"));
    outbox.send(named("M2"));
    EXPECT_FALSE(outbox.taken_if_nothing_waits());
    EXPECT_EQ(delivered, all_named("M1"));
    outbox.taken();
    EXPECT_EQ(delivered, all_named("M1 M2"));
    EXPECT_TRUE(outbox.taken_if_nothing_waits());
    // Nothing is with the page now: the next packet goes at once, and only once taken the next.
    outbox.send(named("M3"));
    outbox.send(named("M4"));
    EXPECT_EQ(delivered, all_named("M1 M2 M3"));
    EXPECT_FALSE(outbox.taken_if_nothing_waits());
    outbox.taken();
    EXPECT_EQ(delivered, all_named("M1 M2 M3 M4"));
}

// A snapshot built from `state` ("S" and its number) at the moment the outbox builds it.
class StateBuildingOutboxTest : public PageOutboxTest {
  protected:
    int state = 0;
    int builds = 0;
    bool readable = true;
    SnapshotBuilder build = [this]() -> std::optional<Bytes> {
        if (!readable) return std::nullopt;
        ++builds;
        return named("S" + std::to_string(state));
    };
};

TEST_F(StateBuildingOutboxTest, SnapshotIsBuiltOnlyWhenItGoesFromTheNewestState) {
    state = 1;
    outbox.send_state(build);
    EXPECT_EQ(delivered, all_named("S1"));
    for (state = 2; state <= 5; ++state) outbox.send_state(build);
    EXPECT_EQ(builds, 1);
    state = 9;
    outbox.taken();
    EXPECT_EQ(delivered, all_named("S1 S9"));
    EXPECT_EQ(builds, 2);
    // Taken with nothing waiting: nothing is built.
    outbox.taken();
    EXPECT_EQ(builds, 2);
}

TEST_F(StateBuildingOutboxTest, PacketBehindASnapshotToBuildFixesItsStateAndKeepsItsPlace) {
    outbox.send(named("W0"));
    state = 1;
    outbox.send_state(build);
    state = 2;
    outbox.send(named("M1"));
    state = 3;
    outbox.send_state(build);
    outbox.send_state(build);
    // A built snapshot at the end of the line gives way to a newer one to build, and back.
    outbox.send(named("S7"));
    state = 4;
    outbox.send_state(build);
    EXPECT_EQ(builds, 1);
    for (int i = 0; i < 4; ++i) outbox.taken();
    EXPECT_EQ(delivered, all_named("W0 S2 M1 S4"));
    EXPECT_EQ(builds, 2);
}

TEST_F(StateBuildingOutboxTest, PeriodicPushOfAnUnchangedStateReachesThePageOnlyWhenItChanged) {
    state = 1;
    outbox.send_state(build);
    outbox.taken();
    for (int push = 0; push < 3; ++push) outbox.send_state(build);
    EXPECT_EQ(delivered, all_named("S1"));
    // Nothing is with the page: a change goes at once.
    state = 2;
    outbox.send_state(build);
    EXPECT_EQ(delivered, all_named("S1 S2"));
    // The page is busy with S2; by the time the waiting push is built, the state is back at 2.
    state = 3;
    outbox.send_state(build);
    state = 2;
    outbox.taken();
    outbox.send(named("M1"));
    EXPECT_EQ(delivered, all_named("S1 S2 M1"));
}

TEST_F(StateBuildingOutboxTest, SnapshotThatCannotBeBuiltIsSkipped) {
    readable = false;
    outbox.send_state(build);
    EXPECT_TRUE(delivered.empty());
    // Nothing is with the page, so the next packet goes at once.
    outbox.send(named("W1"));
    outbox.send_state(build);
    outbox.send(named("M1"));
    outbox.send_state(build);
    outbox.taken();
    outbox.taken();
    EXPECT_EQ(delivered, all_named("W1 M1"));
    readable = true;
    state = 3;
    outbox.send_state(build);
    EXPECT_EQ(delivered, all_named("W1 M1 S3"));
}

TEST_F(PageOutboxTest, SnapshotOfTheStateThePageHasIsNotHandedOver) {
    struct Case {
        const char* sent;  // each taken by the page before the next is sent
        const char* handed_over;
    };
    const Case cases[] = {
        {"S1 S1 S1", "S1"},
        {"S1 S2 S2 S1", "S1 S2 S1"},
        // Other packets between equal snapshots leave the state the page has as it was.
        {"S1 M1 S1 W1 S1 E1", "S1 M1 W1 E1"},
        {"M1 M1 S1", "M1 M1 S1"},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> out;
        PageOutbox page{[&](Bytes bytes) { out.push_back(std::move(bytes)); }};
        for (auto& bytes : all_named(c.sent)) {
            page.send(std::move(bytes));
            page.taken();
        }
        EXPECT_EQ(out, all_named(c.handed_over)) << c.sent;
    }
}

TEST_F(PageOutboxTest, SnapshotsDifferingOnlyInTheirTimeCarryTheSameState) {
    const Bytes first = named("S1") + Bytes("\x18\x05", 2);
    const Bytes later = named("S1") + Bytes("\x18\x07", 2);
    outbox.send(first);
    outbox.taken();
    outbox.send(later);
    EXPECT_EQ(delivered, std::vector<Bytes>{first});
}

// A snapshot packet of a real state: signed in as the user, in the voice room, if any.
Bytes mirror_packet(const std::string& user, const std::string& voice_room) {
    StateMirror mirror;
    mirror.set_username(user);
    mirror.set_is_authenticated(true);
    mirror.set_active_voice_room_id(voice_room);
    auto* me = mirror.add_voice_participants();
    me->set_user_id("u1");
    me->set_is_me(!voice_room.empty());
    return make_core_packet(PacketType::STATE_MIRROR, mirror.SerializeAsString());
}

TEST_F(PageOutboxTest, InAVoiceRoomEvenAnUnchangedSnapshotGoesForTheVoiceMeshToRetry) {
    const Bytes in_room = mirror_packet("ayse", "v1");
    const Bytes out_of_room = mirror_packet("ayse", "");
    for (const Bytes* sent : {&in_room, &in_room, &in_room, &out_of_room, &out_of_room, &in_room}) {
        outbox.send(*sent);
        outbox.taken();
    }
    EXPECT_EQ(delivered, (std::vector<Bytes>{in_room, in_room, in_room, out_of_room, in_room}));
}

TEST_F(PageOutboxTest, UnchangedSnapshotWaitingInLineIsPassedOver) {
    outbox.send(named("S1"));
    outbox.send(named("M1"));
    outbox.send(named("S1"));
    outbox.send(named("W1"));
    outbox.taken();
    EXPECT_EQ(delivered, all_named("S1 M1"));
    // The snapshot behind M1 is the state the page has: W1 goes in its place.
    outbox.taken();
    EXPECT_EQ(delivered, all_named("S1 M1 W1"));
    // Nothing is with the page after it: an unchanged snapshot goes nowhere and the next packet
    // goes at once.
    outbox.taken();
    outbox.send(named("S1"));
    outbox.send(named("M2"));
    EXPECT_EQ(delivered, all_named("S1 M1 W1 M2"));
}

TEST_F(PageOutboxTest, ClosedOutboxDropsWhatWaitsAndWhatComesLater) {
    outbox.send(named("S1"));
    outbox.send(named("W1"));
    outbox.close();
    outbox.taken();
    outbox.send(named("S2"));
    EXPECT_EQ(delivered, all_named("S1"));
}

// A state of `members` members, `user` signed in, in the voice room, if any.
Bytes state_of(int members, const std::string& user = "ayse", const std::string& voice_room = "") {
    StateMirror mirror;
    mirror.set_username(user);
    mirror.set_active_voice_room_id(voice_room);
    for (int i = 0; i < members; ++i) {
        auto* member = mirror.add_members();
        member->set_id("u" + std::to_string(i));
        member->set_username("uye-" + std::to_string(i));
    }
    mirror.add_friends()->set_display_name("arkadas");
    return mirror.SerializeAsString();
}

Bytes snapshot_of(const Bytes& state) {
    return encode_core_packet(static_cast<std::int32_t>(PacketType::STATE_MIRROR), state, 5);
}

// What the page does with the packets it gets: a whole state replaces its own, changes are put
// together with its own.
struct PageSide {
    std::optional<Bytes> state;
    std::vector<std::int32_t> types;

    void take(const Bytes& packet) {
        auto envelope = decode_core_packet(packet);
        ASSERT_TRUE(envelope.ok());
        types.push_back(envelope->type);
        if (envelope->type == static_cast<std::int32_t>(PacketType::STATE_MIRROR)) {
            state = envelope->payload;
        } else if (envelope->type == static_cast<std::int32_t>(PacketType::STATE_CHANGES)) {
            // Changes keep the time their snapshot was made.
            EXPECT_EQ(envelope->timestamp, 5u);
            ASSERT_TRUE(state.has_value()) << "changes before any whole state";
            state = testing::apply_state_changes(*state, envelope->payload);
            ASSERT_TRUE(state.has_value()) << "changes that do not fit the page's state";
        }
    }
};

constexpr std::int32_t kWhole = 8;
constexpr std::int32_t kChanges = 19;

TEST(ChangesOutboxTest, AfterTheFirstSnapshotThePageGetsChangesThatRebuildEachState) {
    struct Case {
        const char* name;
        SnapshotForm form;
        std::vector<Bytes> states;  // each taken by the page before the next is sent
        std::vector<std::int32_t> types;
    };
    const Case cases[] = {
        {"changes",
         SnapshotForm::Changes,
         {state_of(3), state_of(4), state_of(4, "ali"), state_of(0), state_of(2)},
         {kWhole, kChanges, kChanges, kChanges, kChanges}},
        {"an unchanged state in a voice room goes, as changes",
         SnapshotForm::Changes,
         {state_of(3, "ayse", "v1"), state_of(3, "ayse", "v1"), state_of(3)},
         {kWhole, kChanges, kChanges}},
        {"a state that is no record goes whole, and so does the one after it",
         SnapshotForm::Changes,
         {state_of(3), Bytes("\x0a\xff", 2), state_of(4), state_of(5)},
         {kWhole, kWhole, kWhole, kChanges}},
        {"a page that takes whole snapshots only",
         SnapshotForm::Whole,
         {state_of(3), state_of(4), state_of(4, "ali")},
         {kWhole, kWhole, kWhole}},
    };
    for (const Case& c : cases) {
        PageSide page;
        PageOutbox outbox([&](Bytes bytes) { page.take(bytes); }, c.form);
        for (const Bytes& state : c.states) {
            outbox.send(snapshot_of(state));
            ASSERT_EQ(page.state, state) << c.name;
            outbox.taken();
        }
        EXPECT_EQ(page.types, c.types) << c.name;
    }
}

TEST(ChangesOutboxTest, ChangesCarryWhatChangedAndMarkTheRest) {
    std::vector<Bytes> delivered;
    PageOutbox outbox([&](Bytes bytes) { delivered.push_back(std::move(bytes)); },
                      SnapshotForm::Changes);
    outbox.send(snapshot_of(state_of(200)));
    outbox.taken();
    outbox.send(snapshot_of(state_of(200, "ali")));
    ASSERT_EQ(delivered.size(), 2u);
    const auto changes = decode_core_packet(delivered[1]);
    ASSERT_TRUE(changes.ok());
    // The name goes; the two hundred members and the friend are two markers.
    StateMirror only_name;
    only_name.set_username("ali");
    WireWriter marker;
    marker.varint_field(kKeptRunField, StateMirror::kMembersFieldNumber);
    EXPECT_EQ(changes->payload.size(), only_name.ByteSizeLong() + 2 * marker.size());
}

// A page that took a state of three members and is being handed the changes to four.
class LostChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        outbox.send(snapshot_of(state_of(3)));
        take_last();
        outbox.taken();
        outbox.send(snapshot_of(state_of(4)));
        ASSERT_EQ(delivered.size(), 2u);
    }
    void take_last() { page.take(delivered.back()); }

    PageSide page;
    std::vector<Bytes> delivered;
    PageOutbox outbox{[this](Bytes bytes) { delivered.push_back(std::move(bytes)); },
                      SnapshotForm::Changes};
};

TEST_F(LostChangesTest, SnapshotInPlaceOfLostChangesGoesWhole) {
    // The page loses the changes; a newer state waits.
    outbox.send(snapshot_of(state_of(5)));
    ASSERT_TRUE(outbox.replace_lost_state());
    ASSERT_EQ(delivered.size(), 3u);
    take_last();
    EXPECT_EQ(page.state, state_of(5));
    outbox.taken();
    // From the state the page now holds, changes again.
    outbox.send(snapshot_of(state_of(6)));
    take_last();
    EXPECT_EQ(page.state, state_of(6));
    EXPECT_EQ(page.types, (std::vector<std::int32_t>{kWhole, kWhole, kChanges}));
}

TEST_F(LostChangesTest, LostChangesWithNothingNewerGoAgainAndStillFit) {
    outbox.send(named("M1"));
    // Lost; the packet behind it is no snapshot, so the host hands the lost one again.
    EXPECT_FALSE(outbox.replace_lost_state());
    take_last();
    EXPECT_EQ(page.state, state_of(4));
    outbox.taken();
    take_last();
    outbox.taken();
    outbox.send(snapshot_of(state_of(5)));
    take_last();
    EXPECT_EQ(page.state, state_of(5));
    EXPECT_EQ(page.types, (std::vector<std::int32_t>{kWhole, kChanges, 5, kChanges}));
}

TEST(ChangesOutboxTest, EveryChannelStartsWithAWholeSnapshot) {
    // A reloaded page opens a new channel: its outbox knows nothing of what the old page had.
    for (int channel = 0; channel < 2; ++channel) {
        PageSide page;
        PageOutbox outbox([&](Bytes bytes) { page.take(bytes); }, SnapshotForm::Changes);
        outbox.send(named("W1"));
        outbox.taken();
        outbox.send(snapshot_of(state_of(3)));
        outbox.taken();
        outbox.send(snapshot_of(state_of(4)));
        EXPECT_EQ(page.types, (std::vector<std::int32_t>{18, kWhole, kChanges})) << channel;
        EXPECT_EQ(page.state, state_of(4));
        outbox.close();
    }
}

TEST(ChangesOutboxTest, OnlyEnvelopesOfStatesCarryOne) {
    EXPECT_TRUE(carries_state(snapshot_of(state_of(1))));
    EXPECT_TRUE(carries_state(packet(19, "x")));
    EXPECT_FALSE(carries_state(packet(18, "x")));
    EXPECT_FALSE(carries_state(Bytes("\x12\x01x", 3)));
    EXPECT_FALSE(carries_state(Bytes("\x08\x88", 2)));
}

}  // namespace
}  // namespace pelmaris::shell
