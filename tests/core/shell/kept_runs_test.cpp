// The channel, server, member and friend lists a snapshot build keeps for the next one travel apart
// from the rest of the packet: a page that holds them gets only their markers, everyone else the
// state whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/host/state_packet.h"
#include "core/shell/page_outbox.h"
#include "core/shell/state_changes.h"
#include "core/shell/state_mirror.h"
#include "core/shell/wire_format.h"
#include "tests/core/shell/state_changes_apply.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::member;
using testing::relation;
using testing::to_hex;

// The expected bytes are built with this fixed time while encode_state_packet is handed none, so
// the states used here must encode to the same bytes at either time.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::uint32_t kChannels = pelmaris::StateMirror::kChannelsFieldNumber;
constexpr std::uint32_t kServers = pelmaris::StateMirror::kServersFieldNumber;
constexpr std::uint32_t kMembers = pelmaris::StateMirror::kMembersFieldNumber;
constexpr std::uint32_t kFriends = pelmaris::StateMirror::kFriendsFieldNumber;
constexpr auto kWhole = static_cast<std::int32_t>(PacketType::STATE_MIRROR);
constexpr auto kChanges = static_cast<std::int32_t>(PacketType::STATE_CHANGES);

// The reference for the comparisons: the state serialized as one message in one piece, with no
// list left out and nothing spliced, so a list put back in the wrong place shows as a difference.
Bytes expected_state(const AppState& state) {
    pelmaris::StateMirror mirror;
    fill_state_mirror(state, kNow, mirror);
    return mirror.SerializeAsString();
}

// Each of the four lists has at least one entry, since a list without records has no bytes to
// keep. The changes below index into this state: the second member is u2 and the second server is
// s2, so the order of the entries matters.
AppState account() {
    AppState s;
    s.my_user_id = "me";
    s.my_username = "Ben";
    s.selected_server_id = "s1";
    s.my_servers = {{"s1", "Oyun", std::nullopt}, {"s2", "Is", std::nullopt}};
    s.channel_map.edit()["c1"] = testing::text_channel("s1", "genel");
    s.channel_map.edit()["c2"] = testing::text_channel("s1", "sohbet", 1);
    s.active_channel_id = "c1";
    s.server_members = {member("me", "Ben", "admin"), member("u2", "Ayse"), member("u3", "Cem")};
    s.shown_lists_loaded = true;
    s.relationships.edit()["u2"] = relation("u2", "Ayse");
    return s;
}

using Lists = std::set<std::uint64_t>;

// The fields the changes mark as kept whole.
Lists kept_runs_of(std::string_view changes) {
    // A marker is a record numbered kKeptRunField whose value is the number of the field kept. A
    // read error ends the loop just as the end of the bytes does, so a broken packet yields the
    // fields found before the error.
    Lists fields;
    WireReader reader(changes);
    for (auto field = reader.next(); field.ok() && field->has_value(); field = reader.next()) {
        if ((*field)->number == kKeptRunField) fields.insert((*field)->value);
    }
    return fields;
}

// The kept lists among them.
Lists lists_marked(std::string_view changes) {
    // Fields other than the four lists may be marked as kept too; they are dropped here so that
    // the expected sets need to name only the lists.
    Lists fields = kept_runs_of(changes);
    std::erase_if(fields, [](std::uint64_t field) {
        return field != kChannels && field != kServers && field != kMembers && field != kFriends;
    });
    return fields;
}

const Lists kEveryList = {kChannels, kServers, kMembers, kFriends};

// A page on one outbox: what it holds, rebuilt from every packet it is handed, as the interface
// does; it can lose the last one.
struct PageOnOutbox {
    // The outbox callback and the builder both capture this, so a page has to stay where it was
    // constructed; a copied or moved one would still write to the first.
    explicit PageOnOutbox(SnapshotForm form, AppState base)
        : shared(std::move(base)),
          outbox([this](Bytes packet) { take(packet); }, form),
          build([this]() -> std::optional<host::StatePacket> {
              auto packet = encode_state_packet(shared);
              // A state that cannot be encoded gives the outbox no packet, and the page keeps what
              // it had.
              if (!packet) return std::nullopt;
              return std::move(packet).value();
          }) {}

    // An ASSERT in here leaves only this function, not the test; a packet that could not be read
    // then shows up in the comparisons of the final state and the packet types.
    void take(const Bytes& packet) {
        auto envelope = decode_core_packet(packet);
        ASSERT_TRUE(envelope.ok()) << envelope.error();
        types.push_back(envelope->type);
        // Saved before either kind of packet is applied, because lose_then goes back to it and the
        // changes are recorded together with it.
        before = state;
        if (envelope->type == kWhole) {
            state = envelope->payload;
            return;
        }
        ASSERT_EQ(envelope->type, kChanges);
        changes.push_back({Bytes(envelope->payload), before.value_or("")});
        marked.push_back(lists_marked(envelope->payload));
        // Changes are applied to what the page really holds, so a marker for a list the page lacks
        // cannot produce the expected state.
        state = testing::apply_state_changes(state.value_or(""), envelope->payload);
        ASSERT_TRUE(state.has_value());
    }

    // An event: the state changes, its snapshot goes and the page takes it.
    void event(const std::function<void(AppState&)>& change) {
        // If the change leaves the state as it was, no packet is expected and the page is not
        // called; the cases with an empty change rely on this.
        ASSERT_TRUE(shared.write(change).ok());
        outbox.send_state(build);
        outbox.taken();
    }
    // The page loses the snapshot of an event; the one of the event after takes its place.
    void lose_then(const std::function<void(AppState&)>& change) {
        // The sequence number has to move, or there would be no packet to lose.
        ASSERT_TRUE(shared.write([](AppState& s) { ++s.last_seq; }).ok());
        outbox.send_state(build);
        // The callback has already applied the packet, so the loss is played by putting the
        // earlier state back.
        state = before;
        ASSERT_TRUE(shared.write(change).ok());
        outbox.send_state(build);
        // Between the second send and this call exactly one packet reaches the page, and it is a
        // whole one: the page no longer holds the state that changes would build on.
        ASSERT_TRUE(outbox.replace_lost_state());
        outbox.taken();
    }

    SharedAppState shared;
    PageOutbox outbox;
    SnapshotBuilder build;
    // Empty until the first packet arrives, which is how a page that was never sent anything
    // differs from one holding an empty state.
    std::optional<Bytes> state;
    std::optional<Bytes> before;
    std::vector<std::int32_t> types;
    std::vector<Lists> marked;  // by each changes packet
    struct Changes {
        Bytes payload;
        Bytes page_before;  // the state the page held when it took them
    };
    std::vector<Changes> changes;
};

// Moves only the sequence number: the state differs, so a snapshot goes, yet none of the four
// lists does.
const auto kNothingListed = [](AppState& s) { ++s.last_seq; };
// Renames u2 in the member list alone. The relation to u2 carries its own name, so the friend list
// stays as it was and is still marked as kept.
const auto kMemberRenamed = [](AppState& s) { s.server_members.edit()[1].username = "Ayla"; };
// The message goes to the active channel and changes that channel's record, so the channel list is
// encoded anew although the channel map is untouched.
const auto kMessageWritten = [](AppState& s) {
    s.message_cache.edit("c1").push_back(testing::message("1", "c1", "u2"));
};
const auto kServerRenamed = [](AppState& s) { s.my_servers.edit()[1].name = "Ev"; };

TEST(KeptRunsTest, EveryPageEndsWithTheWholeStateAndAPageHoldingAListGetsOnlyItsMarker) {
    struct Case {
        const char* name;
        SnapshotForm form;
        std::function<AppState()> base;
        std::function<void(PageOnOutbox&)> steps;
        std::vector<std::int32_t> types;
        std::vector<Lists> marked;
    };
    // The first snapshot is sent before the steps run, so each list of types begins with kWhole,
    // while the marked sets have one entry for each changes packet and none for a whole one. A
    // page taking changes still gets its first snapshot whole, as it holds nothing to compare
    // with.
    const Case cases[] = {
        {"a page holding every list: their markers only",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) { p.event(kNothingListed); },
         {kWhole, kChanges},
         {kEveryList}},
        {"a page's first snapshot: the lists spliced in",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox&) {},
         {kWhole},
         {}},
        {"a list encoded anew: its records go against the run the page holds",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) {
             // The rename takes the member list out of the markers, leaving three. The event after
             // it marks all four again, which shows that the page's new member list has become the
             // one compared with.
             p.event(kMemberRenamed);
             p.event(kNothingListed);
         },
         {kWhole, kChanges, kChanges},
         {{kChannels, kServers, kFriends}, kEveryList}},
        {"a channel's item changed: the channel list goes against the run the page holds",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) {
             p.event(kMessageWritten);
             p.event(kNothingListed);
         },
         {kWhole, kChanges, kChanges},
         {{kServers, kMembers, kFriends}, kEveryList}},
        {"a server renamed: the server list goes against the run the page holds",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) {
             p.event(kServerRenamed);
             p.event(kNothingListed);
         },
         {kWhole, kChanges, kChanges},
         {{kChannels, kMembers, kFriends}, kEveryList}},
        {"lists the page does not hold: they go whole",
         SnapshotForm::Changes,
         [] {
             // An empty repeated field leaves no bytes in the message, so the page has no run of
             // members or friends to refer to. When both lists fill up, only channels and servers
             // can be marked.
             AppState s = account();
             s.server_members.edit().clear();
             s.relationships.edit().clear();
             return s;
         },
         [](PageOnOutbox& p) {
             p.event([](AppState& s) {
                 s.server_members = {member("u5", "Dila")};
                 s.relationships.edit()["u5"] = relation("u5", "Dila");
             });
         },
         {kWhole, kChanges},
         {{kChannels, kServers}}},
        {"a lost snapshot replaced whole",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) { p.lose_then(kMemberRenamed); },
         {kWhole, kChanges, kWhole},
         {kEveryList}},
        {"a page taking snapshots whole",
         SnapshotForm::Whole,
         account,
         [](PageOnOutbox& p) {
             p.event(kNothingListed);
             p.event(kMemberRenamed);
         },
         {kWhole, kWhole, kWhole},
         {}},
        {"the same state again: nothing goes",
         SnapshotForm::Changes,
         account,
         [](PageOnOutbox& p) { p.event([](AppState&) {}); },
         {kWhole},
         {}},
        {"the same state again to a page taking it whole: nothing goes",
         SnapshotForm::Whole,
         account,
         [](PageOnOutbox& p) { p.event([](AppState&) {}); },
         {kWhole},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageOnOutbox page(c.form, c.base());
        page.outbox.send_state(page.build);
        page.outbox.taken();
        c.steps(page);
        // Read after the steps, so it is the state the page must have ended with whichever packets
        // brought it there.
        const auto expected = page.shared.read([](const AppState& s) { return expected_state(s); });
        ASSERT_TRUE(expected.ok());
        EXPECT_EQ(to_hex(page.state.value_or("(none)")), to_hex(*expected));
        EXPECT_EQ(page.types, c.types);
        EXPECT_EQ(page.marked, c.marked);
    }
}

// A page taking changes holds the lists of its state in the builder's own buffers: the packet's
// share of each passes to the page's state, no copy is made.
TEST(KeptRunsTest, APageTakingChangesHoldsTheKeptListsInTheBuildersBuffers) {
    // Both forms must pass the buffers on, as a page taking snapshots whole also takes over the
    // lists its first packet left out.
    for (const SnapshotForm form : {SnapshotForm::Changes, SnapshotForm::Whole}) {
        SCOPED_TRACE(form == SnapshotForm::Changes ? "changes" : "whole");
        PageOnOutbox page(form, account());
        std::vector<std::shared_ptr<const Bytes>> lists;
        std::vector<long> holders;
        const auto event = [&] {
            auto packet = encode_state_packet(page.shared);
            ASSERT_TRUE(packet.ok());
            // The shares taken in the event before are given up here; without this the second
            // event would gather eight lists and fail the size check.
            lists.clear();
            holders.clear();
            for (const host::KeptRun& run : packet->left_out) {
                // The test takes its own share before the count is noted, so that share is in both
                // numbers compared later and cancels out.
                lists.push_back(run.bytes);
                holders.push_back(run.bytes.use_count());
            }
            ASSERT_EQ(lists.size(), kEveryList.size());
            // The packet is moved out, so this builder can serve one call. After it the test holds
            // only the shares in its own list, not a packet that would keep the counts up.
            page.outbox.send_state(
                [&]() -> std::optional<host::StatePacket> { return std::move(packet).value(); });
            page.outbox.taken();
        };
        // The first packet's share of each list passes to the page's state.
        event();
        // An unchanged count means the packet's share moved into the page's state. Had the page
        // copied the bytes, the share would have gone with the packet and the count would be one
        // lower.
        for (std::size_t i = 0; i < lists.size(); ++i) {
            EXPECT_EQ(lists[i].use_count(), holders[i]) << i;
        }
        // The next one's too, and the page lets go of the state before, which held the same.
        ASSERT_TRUE(page.shared.write(kNothingListed).ok());
        // The lists did not change, so the builder hands out the same buffers. The counts are
        // noted while the page still holds its earlier state; the packet's share then replaces the
        // share of that state, which leaves one less.
        event();
        for (std::size_t i = 0; i < lists.size(); ++i) {
            EXPECT_EQ(lists[i].use_count(), holders[i] - 1) << i;
        }
        const auto expected = page.shared.read([](const AppState& s) { return expected_state(s); });
        EXPECT_EQ(to_hex(page.state.value_or("(none)")), to_hex(*expected));
    }
}

// The builder leaves a kept list out of the packet and hands the very buffer it kept while the
// list is the same; one encoded anew goes in another buffer, the one held before left as it was.
TEST(KeptRunsTest, TheBuilderSharesAKeptListUntilItChangesAndNeverWritesOneHandedOut) {
    // The text in shown is looked for twice: it must be in the list's own buffer and must not be
    // in the packet's bytes. It therefore has to be a text that no other part of the state
    // encodes.
    struct Case {
        std::uint32_t field;
        const char* shown;  // a text only that list shows
        std::function<void(AppState&)> change;
    };
    const Case cases[] = {
        {kChannels, "sohbet", kMessageWritten},
        {kServers, "Oyun", kServerRenamed},
        {kMembers, "Cem", kMemberRenamed},
        {kFriends, "friend", [](AppState& s) { s.relationships.edit()["u2"].online = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        SharedAppState shared(account());
        // These helpers return values, so they cannot use ASSERT, which needs a function returning
        // void; a failed EXPECT is recorded and the helper goes on.
        const auto build = [&] {
            auto packet = encode_state_packet(shared);
            EXPECT_TRUE(packet.ok());
            return std::move(packet).value();
        };
        const auto list_of = [&](const host::StatePacket& packet) {
            for (const host::KeptRun& run : packet.left_out) {
                if (run.field == c.field) return run;
            }
            // The empty run returned next has no buffer, so the check on the first list stops the
            // test before anything reads through it.
            ADD_FAILURE() << "the list is not left out";
            return host::KeptRun{};
        };
        // Puts the left-out lists back into the packet and compares with the reference, so each
        // step also proves that the positions given for the lists are right.
        const auto check_whole = [&](const host::StatePacket& packet) {
            const auto envelope = decode_core_packet(host::whole_packet(packet));
            ASSERT_TRUE(envelope.ok()) << envelope.error();
            const auto expected = shared.read([](const AppState& s) { return expected_state(s); });
            EXPECT_EQ(to_hex(envelope->payload), to_hex(*expected));
        };

        const host::StatePacket first = build();
        check_whole(first);
        // Keeping this run alive to the end matters for the pointer checks: a freed buffer's
        // address could be given to the next one, and a new buffer could then look like the old.
        const host::KeptRun list = list_of(first);
        ASSERT_TRUE(list.bytes);
        EXPECT_EQ(first.left_out.size(), kEveryList.size());
        // A copy of the bytes, not another share, so that a later write into the buffer would be
        // seen.
        const Bytes held = *list.bytes;
        EXPECT_NE(held.find(c.shown), std::string::npos) << "the list is in its own buffer";
        EXPECT_EQ(first.bytes.find(c.shown), std::string::npos) << "and not in the packet's bytes";

        ASSERT_TRUE(shared.write(kNothingListed).ok());
        const host::StatePacket same = build();
        check_whole(same);
        // The same pointer shows that the list was not encoded again; equal bytes alone would not.
        EXPECT_EQ(list_of(same).bytes.get(), list.bytes.get());
        EXPECT_EQ(list_of(same).source, list.source);

        ASSERT_TRUE(shared.write(c.change).ok());
        const host::StatePacket changed = build();
        check_whole(changed);
        EXPECT_NE(list_of(changed).bytes.get(), list.bytes.get());
        // The source has to change along with the bytes, because runs of one source are taken as
        // the same without comparing them; an old source on new bytes would leave the change
        // unsent.
        EXPECT_NE(list_of(changed).source, list.source);
        EXPECT_EQ(to_hex(*list.bytes), to_hex(held)) << "the buffer handed out is left as it was";

        // A whole packet is what it always was.
        const auto whole = encode_state_snapshot_packet(shared);
        ASSERT_TRUE(whole.ok());
        const auto envelope = decode_core_packet(*whole);
        ASSERT_TRUE(envelope.ok());
        EXPECT_EQ(to_hex(envelope->payload),
                  to_hex(*shared.read([](const AppState& s) { return expected_state(s); })));
    }
}

// A state whose runs are held apart: each one run of its own, read where it is held, and the
// whole bytes what they would be spliced.
TEST(KeptRunsTest, AStateHoldsItsRunsApartOnlyWhereEachIsOneRunOfItsField) {
    // The lists are serialized from messages that hold nothing else, so their bytes are exactly
    // the run of one field and can be cut in or left out as a block.
    pelmaris::StateMirror mirror;
    mirror.set_username("ayse");
    mirror.add_messages()->set_content("merhaba");
    mirror.set_is_authenticated(true);
    mirror.add_roles()->set_name("yonetici");
    pelmaris::StateMirror members_only;
    for (const char* id : {"u1", "u2"}) members_only.add_members()->set_id(id);
    pelmaris::StateMirror friends_only;
    friends_only.add_friends()->set_user_id("f1");
    const auto members = std::make_shared<const Bytes>(members_only.SerializeAsString());
    const auto friends = std::make_shared<const Bytes>(friends_only.SerializeAsString());
    const Bytes rest = mirror.SerializeAsString();
    // Where the two lists go in the rest: before the authenticated flag (16) and the roles (27).
    IndexedState rest_runs;
    // The rest is indexed first to find where the flag and the roles begin; each list has to be
    // put in right before one of them.
    rest_runs.assign(rest);
    ASSERT_NE(rest_runs.single_run(16), nullptr);
    ASSERT_NE(rest_runs.single_run(27), nullptr);
    const std::size_t members_at = rest_runs.single_run(16)->at;
    const std::size_t friends_at = rest_runs.single_run(27)->at;
    const Bytes whole = rest.substr(0, members_at) + *members +
                        rest.substr(members_at, friends_at - members_at) + *friends +
                        rest.substr(friends_at);
    {
        // Makes sure the bytes joined by hand still parse, with two members and one friend, before
        // anything is measured against them.
        pelmaris::StateMirror check;
        ASSERT_TRUE(check.ParseFromString(whole));
        ASSERT_EQ(check.members_size(), 2);
        ASSERT_EQ(check.friends_size(), 1);
    }
    IndexedState plain;
    plain.assign(whole);

    struct Case {
        const char* name;
        std::vector<host::KeptRun> left_out;
        Bytes bytes;  // the state's bytes as the buffer holds them
        bool apart;   // whether the member list is held where it was handed
    };
    // In the second row the bytes already carry member records at the place where the left-out
    // list goes, and in the third the list is handed over twice. In both, the field's records come
    // from more than one place, so holding one buffer apart would not cover the whole run.
    const Case cases[] = {
        {"both lists at their places",
         {{kMembers, members_at, 5, members}, {kFriends, friends_at, 6, friends}},
         rest,
         true},
        {"a list next to records of its own field: spliced in",
         {{kMembers, members_at, 5, members}},
         rest.substr(0, members_at) + members_only.SerializeAsString() +
             rest.substr(members_at, friends_at - members_at) + *friends + rest.substr(friends_at),
         false},
        {"two lists of one field one after the other: spliced in",
         {{kMembers, members_at, 5, members}, {kMembers, members_at, 6, members}},
         rest,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedState state;
        // The state sits in the middle of a larger buffer, as a payload does in its envelope,
        // which shows that positions and lengths are not counted from the wrong end.
        const Bytes buffer = "hd" + c.bytes + "tl";
        std::vector<host::KeptRun> left_out = c.left_out;
        // Positions handed to adopt count from the start of the buffer, so the two bytes of "hd"
        // are added. The table keeps them relative to the state, which is what splice_runs needs
        // below.
        for (host::KeptRun& run : left_out) run.at += 2;
        state.adopt(buffer, 2, c.bytes.size(), left_out);
        EXPECT_TRUE(state.readable());
        const Bytes spliced = host::splice_runs(c.bytes, c.left_out);
        EXPECT_EQ(to_hex(state.whole_buffer()), to_hex("hd" + spliced + "tl"));
        // The same state in one plain buffer. Comparing it in both directions, and then run by
        // run, shows that where a list is held makes no difference to a reader.
        IndexedState copy;
        copy.assign(spliced);
        EXPECT_TRUE(state.same_state(copy));
        EXPECT_TRUE(copy.same_state(state));
        EXPECT_EQ(state.runs().size(), copy.runs().size());
        // A difference in the number of runs is already reported above; the smaller count keeps
        // the loop from reading past the shorter list.
        for (std::size_t i = 0; i < std::min(state.runs().size(), copy.runs().size()); ++i) {
            EXPECT_EQ(state.runs()[i].field, copy.runs()[i].field);
            EXPECT_EQ(state.run_bytes(state.runs()[i]), copy.run_bytes(copy.runs()[i]));
        }
        const StateRun* run = state.single_run(kMembers);
        EXPECT_NE(run, nullptr);
        // The pointers are compared, not the bytes: a list that was spliced in reads the same but
        // is no longer held in the buffer it was handed in. The first test of run avoids a null
        // dereference, since EXPECT does not stop here.
        EXPECT_EQ(run && run->kept == members.get(), c.apart);
    }

    // Two states are the same only byte for byte; runs of one source are taken as the same.
    IndexedState apart;
    apart.adopt(rest, 0, rest.size(),
                {{kMembers, members_at, 5, members}, {kFriends, friends_at, 6, friends}});
    IndexedState other_friends;
    // As long as the list it stands for, so only the bytes tell them apart.
    const auto renamed =
        std::make_shared<const Bytes>(Bytes(*friends).replace(friends->size() - 1, 1, "X"));
    // Source 7 differs from the 6 used for the friend list before, so the bytes have to be
    // compared, and only the last one differs.
    other_friends.adopt(rest, 0, rest.size(),
                        {{kMembers, members_at, 5, members}, {kFriends, friends_at, 7, renamed}});
    EXPECT_TRUE(apart.same_state(plain));
    EXPECT_FALSE(apart.same_state(other_friends));
    EXPECT_FALSE(other_friends.same_state(plain));
    IndexedState shorter;
    // All the bytes are equal up to the end, so a comparison that stopped at the shorter state
    // would call the two the same.
    shorter.assign(whole.substr(0, whole.size() - 1));
    EXPECT_FALSE(apart.same_state(shorter));
    EXPECT_FALSE(shorter.same_state(apart));

    // A run held apart with the source of the page's is kept without a look at its bytes: even
    // other bytes under that source would be marked as kept.
    const auto marks_friends = [&](std::uint64_t source) {
        IndexedState now;
        now.adopt(rest, 0, rest.size(),
                  {{kMembers, members_at, 5, members}, {kFriends, friends_at, source, renamed}});
        return kept_runs_of(state_changes(now, apart)).contains(kFriends);
    };
    // Source 6 is the one the page's friend list is held under, so the run is marked although its
    // last byte differs; under 7 the bytes are compared and it is not. Whoever assigns sources
    // must therefore never use one for two different contents.
    EXPECT_TRUE(marks_friends(6));
    EXPECT_FALSE(marks_friends(7));
}

// A channel list written anew item for item in place tells the page's changes which of its
// records it copied from the run the page holds: the changes are byte for byte those found by
// comparing every record, whatever changed.
TEST(KeptRunsTest, ChangesOfAChannelListWrittenInPlaceAreThoseOfComparingItsRecords) {
    // Four more channels share position 2, and the cases rely on such ties being ordered by name:
    // "kanal-c4-daha-uzun" stays between "kanal-c3" and "kanal-c5", while "aaa" moves ahead of
    // them.
    const auto channels = [] {
        AppState s = account();
        for (const char* id : {"c3", "c4", "c5", "c6"}) {
            s.channel_map.edit()[id] = testing::text_channel("s1", std::string("kanal-") + id, 2);
        }
        return s;
    };
    struct Case {
        const char* name;
        std::function<void(AppState&)> change;
    };
    const Case cases[] = {
        {"a message counted in the active channel", kMessageWritten},
        {"a channel renamed to a longer name, its place the same",
         [](AppState& s) { s.channel_map.edit()["c4"].name = "kanal-c4-daha-uzun"; }},
        {"a channel renamed to a name that moves it",
         [](AppState& s) { s.channel_map.edit()["c4"].name = "aaa"; }},
        {"the first and the last channel unread",
         [](AppState& s) {
             // With c1 and c6 changed, the copied records are a stretch in the middle, so both
             // ends of the list have to be handled.
             s.read_states.edit("c1") = testing::unread(2);
             s.read_states.edit("c6") = testing::unread(3);
         }},
        {"two channels side by side unread",
         [](AppState& s) {
             // Two changed records touch each other here, with copied ones before and after them.
             s.read_states.edit("c3") = testing::unread(2);
             s.read_states.edit("c4") = testing::unread(9);
         }},
        {"every channel muted",
         [](AppState& s) {
             // No record can be copied in this case, so nothing of the old run is left to refer
             // to.
             for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6"}) s.muted_ids.insert(id);
         }},
        {"a channel's position changed, its place the same: written anew to the same bytes",
         [](AppState& s) {
             // c6 is already last and stays there with position 9, and the list comes out with the
             // same bytes. The sequence number is moved as well, because otherwise the state would
             // be unchanged, no packet would go and the count of two below would fail.
             s.channel_map.edit()["c6"].position = 9;
             ++s.last_seq;
         }},
        {"a channel added: not in place",
         [](AppState& s) { s.channel_map.edit()["c0"] = testing::text_channel("s1", "aaa", -1); }},
        {"channels reordered", [](AppState& s) { s.channel_map.edit()["c5"].position = -1; }},
        {"the last two channels swapped, each written anew to its bytes before",
         [](AppState& s) {
             // Positions 4 and 3 put c6 ahead of c5 while both stay behind c3 and c4. Each record
             // keeps its bytes and only its place changes, so equal bytes alone must not pass for
             // a record copied in place.
             s.channel_map.edit()["c5"].position = 4;
             s.channel_map.edit()["c6"].position = 3;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageOnOutbox page(SnapshotForm::Changes, channels());
        page.outbox.send_state(page.build);
        page.outbox.taken();
        page.event(c.change);
        // A second event with the lists unchanged shows that what was noted about the copied
        // records of the first is not applied again to a packet it does not belong to.
        page.event(kNothingListed);
        ASSERT_EQ(page.changes.size(), 2u);
        for (const auto& sent : page.changes) {
            // Both states are assigned from plain bytes, with no lists held apart and no word of
            // what was copied, so state_changes has to find the differences by comparing. What was
            // sent must match that result byte for byte, not merely lead to the same state.
            IndexedState now;
            now.assign(testing::apply_state_changes(sent.page_before, sent.payload).value_or(""));
            IndexedState before;
            before.assign(sent.page_before);
            EXPECT_EQ(to_hex(sent.payload), to_hex(state_changes(now, before)));
        }
        // The recorded packets are also checked by their effect: applied one after the other, they
        // must have left the page with the reference state.
        const auto expected = page.shared.read([](const AppState& s) { return expected_state(s); });
        EXPECT_EQ(to_hex(page.state.value_or("(none)")), to_hex(*expected));
    }
}

}  // namespace
}  // namespace pelmaris::shell
