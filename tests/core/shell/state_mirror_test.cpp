/*
 * Checks the path from an AppState to the protobuf bytes a page shows. A fixture fills a state,
 * encode_state_mirror or one of the snapshot calls turns it into bytes, and these are compared
 * with hand-written hex or with what libprotobuf serialises from a message filled by
 * fill_state_mirror. Since builds keep data for the next build, a large part of the tests builds
 * twice, changes one input and demands the bytes of a fresh message again. Others go through
 * SharedAppState, whose lock can be poisoned, and PageOutbox, which sends a whole state first and
 * then changes. The last groups read decoded fields to pin counts, sort orders and flags.
 */
#include "core/shell/state_mirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fresh_pages.h"
#include "core/server/records_rules.h"
#include "core/shell/page_outbox.h"
#include "core/shell/server_lists.h"
#include "core/shell/snapshot_buffer.h"
#include "core/shell/view_rows.h"
#include "tests/core/shell/state_changes_apply.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

using testing::dm_channel;
using testing::hash_of;
using testing::ids_of;
using testing::member;
using testing::relation;
using testing::role;
using testing::text_channel;
using testing::to_hex;

// A fixed time in milliseconds, handed to both the encoder and the reference build, so that fields
// depending on the clock come out alike on both sides. The timeout test sets its limits relative
// to it, at kNow + 10'000 and kNow - 1.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The reference the encoder is measured against. It fills a message that starts out empty and
// leaves the serialising to libprotobuf, so equal bytes mean that both the values and the wire
// format agree. Tests that care about single fields read them from this message directly.
pelmaris::StateMirror mirror_of(const AppState& state) {
    pelmaris::StateMirror mirror;
    fill_state_mirror(state, kNow, mirror);
    return mirror;
}

// --- Byte fixtures ---------------------------------------------------------------------------

TEST(StateMirrorBytes, TheInitialStateCarriesOnlyTheAutoLoginStatus) {
    const AppState initial;
    // After the key comes 0x0a, the length of "connecting", which is ten bytes. Proto3 writes no
    // scalar that has its default value, so any other field in the output means that an untouched
    // state carries a value it should not.
    EXPECT_EQ(to_hex(encode_state_mirror(initial, kNow)),
              "b2010a" + to_hex("connecting"));  // field 22: the two-byte key 0xb2 0x01
}

TEST(StateMirrorBytes, MyOwnProfileIsWrittenOnlyOnceLoaded) {
    AppState state;
    state.auto_login = "";
    state.my_user_id = "me";
    pelmaris::StateMirror mirror;
    ASSERT_TRUE(mirror.ParseFromString(encode_state_mirror(state, kNow)));
    EXPECT_FALSE(mirror.has_my_profile());

    // Engaging the optional is what counts as loaded: the earlier build knew my_user_id as well
    // and still wrote no profile. ParseFromString clears the message before it reads, so the same
    // object can be parsed into again without fields of the first build remaining.
    state.my_profile = server::UserProfile{};
    state.my_profile->id = "me";
    ASSERT_TRUE(mirror.ParseFromString(encode_state_mirror(state, kNow)));
    ASSERT_TRUE(mirror.has_my_profile());
    EXPECT_EQ(mirror.my_profile().user_id(), "me");
    // is_me holds because the profile's id equals my_user_id, both being "me". The profile was
    // given no name, so its initial falls back to "?".
    EXPECT_TRUE(mirror.my_profile().is_me());
    EXPECT_EQ(mirror.my_profile().initial(), "?");
    EXPECT_FALSE(mirror.has_profile_card());  // my profile is not an open card
}

TEST(StateMirrorBytes, AnOpenProfileAppearsAsFieldNineteenOnlyWhileOpen) {
    AppState state;
    state.auto_login = "";
    state.my_user_id = "me";
    EXPECT_EQ(to_hex(encode_state_mirror(state, kNow)), "");
    // Opening the profile adds one length-delimited field. Its key is 19 * 8 + 2 = 154, written as
    // the varint 9a 01, and the length 08 covers 0a 01 75 (three bytes), 4a 01 3f (three) and 60
    // 01 (two). The last pair is field 12 with the value 1. A new field in the card changes both
    // the length and the tail.
    state.open_profile = server::UserProfile{};
    state.open_profile->id = "u";
    state.open_profile->username = "";
    // userId "u", initial "?", canReport.
    EXPECT_EQ(to_hex(encode_state_mirror(state, kNow)),
              "9a0108"
              "0a0175"
              "4a013f"
              "6001");
}

TEST(StateMirrorBytes, AHomeSnapshotWithAFriendInVoiceEndsWithFieldThirtyTwo) {
    AppState state;
    state.auto_login = "";
    state.home_active = true;
    state.my_servers = {{"s", "S", std::nullopt}};
    state.channel_map.edit()["v"] = testing::voice_channel("s", "V");
    // The room's occupant and the friend set on the next line share the id "7", which is what
    // joins them. The names differ on purpose: the expected bytes hold 41 6c 69, "Ali", in both
    // rows and nowhere the "x", so the active-now row takes its name from the relationship.
    state.voice_rooms["v"]["7"] = VoiceMember{"x"};
    state.relationships.edit()["7"] = relation("7", "Ali");

    // Nested lengths have to be recounted when a row changes. The last row's key is 32 * 8 + 2 =
    // 258, the varint 82 02, and its length 0x16 is 22: 3 + 5 + 3 + 3 + 3 + 3 for the six texts
    // and 2 for the room size 40 01. The friend row before it has the length 0x13, 3 + 5 + 3 + 8 =
    // 19.
    const std::string expected =
        "3001"  // 6 serverCount 1
        "3801"  // 7 channelCount 1
        "720b"
        "0a0173"
        "120153"
        "220153"
        "2801"    // 14 server s
        "b80101"  // 23 homeActive
        "c20113"
        "0a0137"
        "1203416c69"
        "2a0141"
        "3a06667269656e64"  // 24 friend
        "820216"
        "0a0137"
        "1203416c69"
        "220141"
        "2a0176"
        "320156"
        "3a0153"
        "4001";  // 32
    EXPECT_EQ(to_hex(encode_state_mirror(state, kNow)), expected);
}

TEST(StateMirrorBytes, EncodingRoundTripsThroughTheDecoder) {
    AppState state;
    // The literal is split because a hex escape takes every hex digit that follows it. Joined to
    // "en", the second escape would read on into the "e" and no longer fit one byte. The same
    // holds for the split member name further down.
    state.my_username =
        "\xc3\x9f"
        "en";  // non-ASCII texts travel as UTF-8
    // Needs 41 bits, so a sequence number squeezed into 32 bits anywhere on the way would come
    // back as 0.
    state.last_seq = 1ull << 40;
    state.gateway_connected = true;
    state.last_warning = GatewayWarning{"rate_limited", 1234};
    const std::string bytes = encode_state_mirror(state, kNow);
    pelmaris::StateMirror decoded;
    ASSERT_TRUE(decoded.ParseFromString(bytes));
    // Serialising the decoded message again and comparing it with the reference covers every field
    // at once. The single checks after it make sure that the values set above are there at all,
    // since two messages lacking the same field would also be equal.
    EXPECT_EQ(decoded.SerializeAsString(), mirror_of(state).SerializeAsString());
    EXPECT_EQ(decoded.last_seq(), 1ull << 40);
    EXPECT_EQ(decoded.warning(), "rate_limited");
    EXPECT_EQ(decoded.warning_at_ms(), 1234u);
    // One user is counted here, where my name and the gateway connection are set. CountsAndFlags
    // sets neither of them and expects 0.
    EXPECT_EQ(decoded.user_count(), 1u);
    EXPECT_TRUE(decoded.is_connected());
}

// The encoder writes member rows itself and splices them in: its bytes must be libprotobuf's
// for the whole mirror, wherever the members land and however long their texts are.
TEST(StateMirrorBytes, TheEncoderWritesWhatLibprotobufWritesForTheWholeMirror) {
    AppState server;
    server.my_user_id = "me";
    server.my_username = "Ben";
    server.selected_server_id = "s";
    server.active_channel_id = "t";
    server.my_servers = {{"s", "Sunucu", hash_of('c')}};
    server.channel_map.edit()["t"] = text_channel("s", "genel");
    server.server_roles = {role("r1", "Renkli", 5, 0x12ab34), role("r2", "", 9, 0),
                           role("r3", "Alt", 1, 0xff)};
    const std::string long_name(200, 'z');  // a two-byte length, and a row over 127 bytes
    // The rows vary in rank, role ids, name length and character set, so that each kind of member
    // row passes through the encoder's own writer. The position of a row matters too: index 2 is
    // "g", which is turned into a guest below.
    server.server_members = {
        member("me", "Ben", "admin", {"r3"}),
        member("own", "Sahip", "owner"),
        member("g", "", "member", {"r2"}),
        member("u1",
               "\xc3\xa7i\xc3\xa7"
               "ek",
               "moderator", {"r1", "r3"}),
        member("u2", long_name, "member", {"r1"}),
        member("u1", "Tekrar", "member"),  // a repeated id: the first entry decides
    };
    server.server_members.edit()[2].is_guest = true;
    // The avatar text of 130 characters is past 127 just as the long name is, so the avatar's
    // length also needs a two-byte varint, in the same row u2.
    server.avatar_hashes = {{"me", hash_of('a')}, {"u2", std::string(130, 'b')}, {"g", ""}};
    server.blocked_ids = {"u2"};
    server.relationships.edit()["f"] =
        relation("f", "Dost", server::RelationshipKind::Friend, true);
    server.last_warning = GatewayWarning{"rate_limited", 5};

    // Each variant is a copy and edits its own lists, so clearing roles or members in one must
    // leave the others as they were. The check for six members in server at the end runs after
    // those edits and would fail if the copies shared their changes.
    AppState members_last = server;  // nothing numbered above the members is written
    members_last.auto_login = "";
    members_last.relationships.edit().clear();
    members_last.last_warning.reset();
    members_last.server_roles.edit().clear();
    members_last.server_categories.clear();

    AppState members_first;  // nothing numbered below the members is written
    members_first.auto_login = "";
    members_first.server_members = {member("a", "Ayse"), member("b", "Bora")};

    AppState home = server;  // the direct-message rows: me and a friend with an avatar
    home.home_active = true;
    home.active_channel_id = "d";
    home.channel_map.edit()["d"] = dm_channel("Dost", std::string("f"));
    home.relationships.edit()["f"].avatar_hash = hash_of('d');

    // Copies home, not server, and so inherits the home view and the active channel "d". Only the
    // channel under that key is replaced: its peer "x" has no entry in relationships, while "f"
    // has one.
    AppState stranger = home;  // a peer who is no friend: the channel's title names them
    stranger.channel_map.edit()["d"] = dm_channel("Yabanci", std::string("x"));

    AppState no_members = server;
    no_members.server_members.edit().clear();

    // Both sides are compared as hex so that a failure prints readable bytes. The expectation does
    // not end the loop, so the remaining states are still compared after a mismatch.
    for (const AppState* state :
         {&server, &members_last, &members_first, &home, &stranger, &no_members}) {
        const pelmaris::StateMirror mirror = mirror_of(*state);
        EXPECT_EQ(to_hex(encode_state_mirror(*state, kNow)), to_hex(mirror.SerializeAsString()));
    }
    // Six rows for six entries: the repeated id "u1" keeps a row of its own. In the home view the
    // count drops to two, me and the peer of the open direct message, although server_members
    // still holds the six.
    EXPECT_EQ(mirror_of(server).members_size(), 6);
    EXPECT_EQ(mirror_of(home).members_size(), 2);
}

// Builds reuse kept storage; builds that run at once must still each write their own state.
TEST(StateMirrorBytes, BuildsRunningAtOnceOnSeveralThreadsEachWriteTheirOwnState) {
    AppState large;
    large.my_user_id = "m0";
    large.selected_server_id = "s";
    large.active_channel_id = "t";
    large.my_servers = {{"s", "Sunucu", hash_of('c')}};
    large.channel_map.edit()["t"] = text_channel("s", "genel");
    large.server_roles = {role("r1", "Renkli", 5, 0x12ab34), role("r2", "Alt", 1, 0xff)};
    // Makes 400 rows with distinct names that are out of step with the ids. As 7919 % 400 is 319
    // and shares no factor with 400, i * 7919 % 400 meets each number below 400 once: m1 becomes
    // "uye 319" and m2 "uye 238". Ranks follow i % 3 and roles i % 2, so neighbouring rows differ
    // in more than their name.
    for (int i = 0; i < 400; ++i) {
        const std::string id = "m" + std::to_string(i);
        large.server_members.edit().push_back(member(id, "uye " + std::to_string(i * 7919 % 400),
                                                     i % 3 ? "member" : "moderator",
                                                     {i % 2 ? "r1" : "r2"}));
        // Every fifth member gets an avatar, its digit picked by i % 16: m5 gets '5' and m20 gets
        // '4'. Rows with and without an avatar therefore alternate within storage that is used
        // again.
        if (i % 5 == 0) large.avatar_hashes.edit()[id] = hash_of("0123456789abcdef"[i % 16]);
    }
    large.blocked_ids = {"m7", "m8"};
    AppState small;  // fewer rows than the kept ones: a stale row must not show through
    small.my_user_id = "me";
    small.selected_server_id = "s";
    small.my_servers = {{"s", "Baska", hash_of('e')}};
    small.server_members = {member("b", "Bora"), member("a", "Ayse", "owner")};
    small.avatar_hashes = {{"a", hash_of('f')}};
    // The wanted bytes come from the reference build before a thread starts, so the threads only
    // read them. They must differ between the two states, or a build that wrote the other thread's
    // state would go unnoticed.
    const std::string want_large = mirror_of(large).SerializeAsString();
    const std::string want_small = mirror_of(small).SerializeAsString();
    ASSERT_NE(want_large, want_small);

    constexpr int kThreads = 4;
    constexpr int kBuilds = 30;
    // Holds the threads back until all four have arrived, so that the builds overlap. Without it
    // the first thread could be through its 30 builds before the last one has started.
    std::latch start(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index t is captured by value because the loop changes it while the threads run.
        // Everything else is captured by reference, which is sound only because the threads are
        // joined before those locals go out of scope.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kBuilds; ++i) {
                // Alternates by the parity of i + t. In round 0 threads 0 and 2 build the large
                // state while 1 and 3 build the small one, and in round 1 they swap. A thread thus
                // goes from 400 rows to 2 and back, which is where rows left from the build before
                // would show.
                const bool big = (i + t) % 2 == 0;
                // Mismatches are counted in an atomic and judged once after the join, instead of
                // printing from four threads. A full run makes 4 * 30 = 120 comparisons, so the
                // number in a failure tells a rare mix-up from a constant one.
                if (encode_state_mirror(big ? large : small, kNow) !=
                    (big ? want_large : want_small))
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // And one build after them all, reusing what they left.
    EXPECT_EQ(to_hex(encode_state_mirror(small, kNow)), to_hex(want_small));
}

// --- Snapshot under the lock -----------------------------------------------------------------

TEST(StateSnapshot, ThePacketEnvelopesTheSnapshotAsMakeCorePacketWould) {
    SharedAppState state;
    ASSERT_TRUE(state
                    .write([](AppState& s) {
                        s.my_username = "Ben";
                        s.server_members = {member("a", "Ayse"), member("b", "Bora")};
                    })
                    .ok());
    // The packet stamps itself with the time of encoding, which the test cannot foresee. It is
    // therefore decoded first, and the expected envelope is built with the decoded timestamp. The
    // payload is compared with a separate encode_state_snapshot of the unchanged state.
    const auto packet = encode_state_snapshot_packet(state);
    ASSERT_TRUE(packet.ok());
    const auto decoded = decode_core_packet(*packet);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->type, static_cast<std::int32_t>(PacketType::STATE_MIRROR));
    EXPECT_GT(decoded->timestamp, 0u);
    const std::string payload = *encode_state_snapshot(state);
    EXPECT_EQ(decoded->payload, payload);
    EXPECT_EQ(to_hex(*packet),
              to_hex(encode_core_packet(decoded->type, payload, decoded->timestamp)));

    // An empty snapshot leaves the payload out of the envelope.
    SharedAppState empty;
    ASSERT_TRUE(empty.write([](AppState& s) { s.auto_login = ""; }).ok());
    // One build only: a second would read the clock again and could carry another millisecond.
    const auto bare_packet = encode_state_snapshot_packet(empty);
    ASSERT_TRUE(bare_packet.ok());
    const auto bare = decode_core_packet(*bare_packet);
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(*bare_packet, encode_core_packet(bare->type, "", bare->timestamp));

    // An exception thrown inside write reaches the caller and leaves the shared state poisoned,
    // since the change may be half done. From then on encoding reports an error in its result
    // instead of giving out a packet, as the next line checks. This has to come last for this
    // state.
    EXPECT_THROW((void)state.write([](AppState&) { throw std::runtime_error("half-way"); }),
                 std::runtime_error);
    EXPECT_FALSE(encode_state_snapshot_packet(state).ok());
}

// A packet written into the buffer a larger or a smaller snapshot was handed back in holds exactly
// the new snapshot: no byte of the old one left at the end or in the payload.
TEST(StateSnapshot, APacketWrittenIntoAKeptBufferIsExactlyTheNewSnapshot) {
    SharedAppState large;
    ASSERT_TRUE(large
                    .write([](AppState& s) {
                        // The 4000 rows are there for size: the packet built from them has to fill
                        // a buffer of at least base::kPrefaultBytes, which is asserted before that
                        // buffer is handed back.
                        for (int i = 0; i < 4000; ++i) {
                            s.server_members.edit().push_back(
                                member("u" + std::to_string(i), "Uye " + std::to_string(i)));
                        }
                    })
                    .ok());
    SharedAppState small;
    ASSERT_TRUE(small.write([](AppState& s) { s.my_username = "Ben"; }).ok());

    // Builds one packet and checks it in two ways: against a fresh envelope around its own decoded
    // payload, which catches extra bytes behind the message, and against a snapshot encoded
    // separately, which catches wrong bytes inside the payload. The caller gets the packet itself
    // so that it can hand the buffer back.
    const auto envelope_of = [](const SharedAppState& state) {
        auto packet = encode_state_snapshot_packet(state);
        EXPECT_TRUE(packet.ok());
        auto decoded = decode_core_packet(*packet);
        EXPECT_TRUE(decoded.ok());
        // The whole packet, as a fresh envelope around the snapshot would be.
        EXPECT_EQ(to_hex(*packet),
                  to_hex(encode_core_packet(decoded->type, decoded->payload, decoded->timestamp)));
        EXPECT_EQ(to_hex(decoded->payload), to_hex(*encode_state_snapshot(state)));
        // Moved, not copied, because the caller is to return the very buffer the packet was
        // written into. A copy would have storage of its own, possibly with a smaller capacity,
        // and the assertion on the capacity would then measure the wrong buffer.
        return std::move(*packet);
    };
    // Larger, then smaller, then larger again than the buffer's last contents.
    Bytes first = envelope_of(large);
    ASSERT_GE(first.capacity(), base::kPrefaultBytes);
    // Handing the buffer back gives up its ownership, so first and second are not read again after
    // their moves. The order of the calls is the test: each envelope_of after the first one
    // follows a returned buffer whose last contents had a different size, except for the closing
    // build, which meets a buffer of its own size.
    keep_snapshot_buffer(std::move(first));
    Bytes second = envelope_of(small);
    keep_snapshot_buffer(std::move(second));
    keep_snapshot_buffer(envelope_of(large));
    (void)envelope_of(large);
}

TEST(StateSnapshot, APoisonedLockGivesNoBytes) {
    SharedAppState state;
    auto fine = encode_state_snapshot(state);
    ASSERT_TRUE(fine.ok());
    // encode_state_snapshot is given no time, yet its bytes can be compared with a build at kNow,
    // because a default state shows nothing that depends on the clock.
    EXPECT_EQ(*fine, encode_state_mirror(AppState{}, kNow));

    EXPECT_THROW((void)state.write([](AppState&) { throw std::runtime_error("half-way"); }),
                 std::runtime_error);
    // The same state gave bytes a moment ago. The failure is reported through the result and not
    // thrown, so callers have to look at ok() before they use the value.
    EXPECT_FALSE(encode_state_snapshot(state).ok());
}

// A change made to a state after a build, for the tests of what builds keep for the next one.
struct KeptCase {
    // Added to the message of a failed expectation. As a whole table runs in one loop, this text
    // is the way to tell which row failed, so it should be unique within its table.
    const char* name;
    // Applied in place to a state that has already been built from. It must alter something the
    // mirror shows, because expect_each_change_shows also fails when the bytes stay the same.
    std::function<void(AppState&)> change;
};

// Each change shows in the next build, which is byte for byte a build from nothing kept; and a
// build after that, from the same state, gives the same bytes again.
template <std::size_t N>
void expect_each_change_shows(const std::function<AppState()>& base, const KeptCase (&cases)[N]) {
    for (const auto& c : cases) {
        // Each case starts from a newly made state, so changes do not pile up and the rows of a
        // table may stand in any order.
        AppState state = base();
        (void)encode_state_mirror(state, kNow);
        // The build before this one fills what is kept, and this one is already made with it. The
        // change below therefore meets a state whose kept data has been both written and read.
        const std::string before = encode_state_mirror(state, kNow);
        c.change(state);
        const std::string after = encode_state_mirror(state, kNow);
        // Three demands on each case. The bytes must differ from those before, so a row that
        // changes nothing visible cannot pass unnoticed. They must equal the reference build,
        // which finds kept data that was not renewed. Building once more must repeat them, which
        // finds a build that spoils what it keeps.
        EXPECT_NE(to_hex(after), to_hex(before)) << c.name << ": the change shows";
        EXPECT_EQ(to_hex(after), to_hex(mirror_of(state).SerializeAsString())) << c.name;
        EXPECT_EQ(to_hex(encode_state_mirror(state, kNow)), to_hex(after)) << c.name;
    }
}

// The member and friend lists a build keeps for the next one follow every change of what they
// show, however it is made: the fields edited, replaced or moved away, my id, the view, a whole
// other state.
AppState kept_lists_base() {
    // The user u2 appears here as a member, as a friend and as the peer of the direct message d1,
    // and u3 only as a member with an avatar. One fixture can thus serve changes in the server
    // view as well as in the home view, where d1 becomes the active channel.
    AppState s;
    s.my_user_id = "me";
    s.my_username = "Ben";
    s.selected_server_id = "s1";
    s.my_servers = {{"s1", "Oyun", std::nullopt}, {"s2", "Is", std::nullopt}};
    s.server_members = {member("me", "Ben", "admin"), member("u2", "Ayse", "member", {"r1"}),
                        member("u3", "Cem")};
    s.server_roles = {role("r1", "Yardimci", 2, 0x00ff00)};
    s.shown_lists_loaded = true;
    s.avatar_hashes.edit()["u3"] = hash_of('3');
    s.relationships.edit()["u2"] = relation("u2", "Ayse");
    s.channel_map.edit()["d1"] = dm_channel("Ayse", std::string("u2"));
    return s;
}

// A change to each thing the kept member and friend lists are derived from.
const KeptCase kKeptListsCases[] = {
    {"a member renamed in place",
     [](AppState& s) { s.server_members.edit()[1].username = "Ayse Y"; }},
    // As long as before: a page taking changes is not saved by a run's length.
    {"a member renamed to a name as long",
     [](AppState& s) { s.server_members.edit()[1].username = "Ayla"; }},
    {"the member list replaced", [](AppState& s) { s.server_members = {member("u9", "Dora")}; }},
    {"a role recoloured", [](AppState& s) { s.server_roles.edit()[0].color = 0xff0000; }},
    {"an avatar learned", [](AppState& s) { s.avatar_hashes.edit()["u2"] = hash_of('2'); }},
    {"a member blocked", [](AppState& s) { s.blocked_ids.edit().insert("u3"); }},
    {"my id known", [](AppState& s) { s.my_user_id = "u3"; }},
    {"another server shown", [](AppState& s) { show_server_lists(s, "s2"); }},
    {"the member list moved away (a moved-from list is empty here)",
     [](AppState& s) {
         // The count proves that the move really took the three members out of the state. The
         // taken list ends with the lambda, so the next build runs when those members no longer
         // exist anywhere in the state.
         const std::vector<server::ServerMember> taken = std::move(s.server_members);
         EXPECT_EQ(taken.size(), 3u);
     }},
    {"the home view with a direct message",
     [](AppState& s) {
         s.home_active = true;
         s.active_channel_id = "d1";
     }},
    {"a friend renamed", [](AppState& s) { s.relationships.edit()["u2"].username = "Ayse Y"; }},
    {"a friend renamed to a name as long",
     [](AppState& s) { s.relationships.edit()["u2"].username = "Ayla"; }},
    {"a friend added", [](AppState& s) { s.relationships.edit()["u4"] = relation("u4", "Dila"); }},
    {"a whole other state",
     [](AppState& s) {
         // The change is made on a copy and comes back by assignment, so the state under test
         // never sees an edit() of its own. Kept data must notice that the lists behind it are
         // different ones, even though it is still the same AppState object.
         AppState other = s;
         other.server_members.edit().pop_back();
         other.relationships.edit().clear();
         s = other;
     }},
};

// Runs the table on whole builds. The test that follows sends the same table through a page that
// takes changes, so a row added to it is checked on both paths.
TEST(StateSnapshot, KeptListsFollowEveryChangeOfWhatTheyShow) {
    expect_each_change_shows(kept_lists_base, kKeptListsCases);
}

// A page that takes changes is handed the kept lists as runs it already holds while they are the
// same, and gets every change of them: after each event it holds exactly a build from nothing.
TEST(StateSnapshot, KeptListsReachAPageTakingChangesAfterEveryChange) {
    for (const auto& c : kKeptListsCases) {
        SharedAppState shared(kept_lists_base());
        // What the page holds, empty until the first packet arrives. A whole state replaces it,
        // and a change packet is applied to the bytes held so far. The types of the packets are
        // recorded next to it, in the order they came.
        std::optional<Bytes> page;
        std::vector<std::int32_t> types;
        PageOutbox outbox(
            [&](Bytes packet) {
                auto envelope = decode_core_packet(packet);
                // An ASSERT in a lambda returns from that lambda alone, which therefore has to
                // return void, and the test itself goes on. The later check in event that the page
                // has a value catches the case where nothing was stored here.
                ASSERT_TRUE(envelope.ok());
                types.push_back(envelope->type);
                if (envelope->type != static_cast<std::int32_t>(PacketType::STATE_CHANGES)) {
                    page = envelope->payload;
                    return;
                }
                const Bytes before = page.value_or("");
                // Applying can fail, in which case the page is left without a value and the
                // assertion stops here. The bytes from before are kept in a copy because they are
                // needed again below as the older side of the comparison.
                page = testing::apply_state_changes(before, envelope->payload);
                ASSERT_TRUE(page.has_value()) << c.name;
                // The very changes a comparison of the two whole states writes.
                IndexedState now;
                now.assign(*page);
                IndexedState was;
                was.assign(before);
                // Checks the packet itself, not just its effect: a packet that sent too much would
                // still lead to the right page. The new state is the first argument of
                // state_changes and the old one the second.
                EXPECT_EQ(to_hex(envelope->payload), to_hex(state_changes(now, was))) << c.name;
            },
            SnapshotForm::Changes);
        // Adapts encode_state_packet to what the outbox calls for: an error becomes an empty
        // optional, and a good packet is moved out of its result. It reads the shared state when
        // it is called, so a change has to be written before send_state.
        const SnapshotBuilder build = [&]() -> std::optional<host::StatePacket> {
            auto packet = encode_state_packet(shared);
            if (!packet) return std::nullopt;
            return std::move(packet).value();
        };
        // One round of the life of a page: write the change, offer a build to the outbox, report
        // the packet as taken, then compare the page with a reference build of the same state.
        // taken() has to follow each send, so that the next event starts with nothing outstanding.
        const auto event = [&](const std::function<void(AppState&)>& change) {
            ASSERT_TRUE(shared.write(change).ok());
            outbox.send_state(build);
            outbox.taken();
            // The reference uses kNow while the packet's build is given no time. This works
            // because the base state sets no timeout, so nothing in it depends on the clock.
            const auto expected = shared.read([](const AppState& s) { return mirror_of(s); });
            ASSERT_TRUE(expected.ok());
            ASSERT_TRUE(page.has_value()) << c.name;
            EXPECT_EQ(to_hex(*page), to_hex(expected->SerializeAsString())) << c.name;
        };
        // Changes nothing, but as the first event it brings the page its whole state, to which the
        // later changes are applied.
        event([](AppState&) {});
        // An event that leaves the lists alone, then the change, then one more of the first kind.
        event([](AppState& s) { ++s.last_seq; });
        event(c.change);
        event([](AppState& s) { ++s.last_seq; });
        const std::int32_t whole = static_cast<std::int32_t>(PacketType::STATE_MIRROR);
        const std::int32_t changes = static_cast<std::int32_t>(PacketType::STATE_CHANGES);
        // Pins the form of the packets as well: one whole state, then three times changes. If a
        // change of the lists made the outbox fall back to a whole state, the page would still
        // hold the right bytes and only this line would fail.
        EXPECT_EQ(types, (std::vector<std::int32_t>{whole, changes, changes, changes})) << c.name;
    }
}

// The member table a build keeps for the next one (who wrote a message, in what colour, what I
// may do to them, my own rank) follows every change of the member list, however it is made.
TEST(StateSnapshot, KeptMemberLookupsFollowEveryChangeOfTheMembers) {
    const auto base = [] {
        AppState s;
        s.my_user_id = "me";
        s.my_username = "Ben";
        s.selected_server_id = "s1";
        s.active_channel_id = "c1";
        s.my_servers = {{"s1", "Oyun", std::nullopt}};
        s.channel_map.edit()["c1"] = text_channel("s1", "genel");
        s.server_members = {member("me", "Ben", "admin"), member("u2", "Ayse", "member", {"r1"})};
        s.server_roles = {role("r1", "Yardimci", 2, 0x00ff00)};
        s.shown_lists_loaded = true;
        // The three authors stand in different relations to the list: u2 is a member with a
        // coloured role, u3 is no member yet, and me is the one whose rank decides what may be
        // done to the others. Letting u3 join, removing u2 or lowering my rank thus each alters at
        // least one message row.
        s.message_cache.edit("c1") = {testing::message("1", "c1", "u2"),
                                      testing::message("2", "c1", "u3"),
                                      testing::message("3", "c1", "me")};
        return s;
    };
    const KeptCase cases[] = {
        {"a writer joins the list",
         [](AppState& s) {
             s.server_members.edit().push_back(member("u3", "Cem", "member", {"r1"}));
         }},
        {"a writer leaves the list",
         [](AppState& s) { s.server_members.edit().erase(s.server_members.edit().begin() + 1); }},
        {"the list replaced, with an id twice",
         [](AppState& s) {
             // Both entries for u2 differ in name, rank and roles, so it matters which one the
             // lookup finds for the author of message 1. The kept table has to settle on the same
             // entry as a build from nothing.
             s.server_members = {member("me", "Ben", "member"), member("u2", "Ayse 1", "owner"),
                                 member("u2", "Ayse 2", "member", {"r1"})};
         }},
        {"my rank lowered in place",
         [](AppState& s) { s.server_members.edit()[0].role = "member"; }},
        {"the list moved away (a moved-from list is empty here)",
         [](AppState& s) {
             const std::vector<server::ServerMember> taken = std::move(s.server_members);
             EXPECT_EQ(taken.size(), 2u);
         }},
        {"a whole other state",
         [](AppState& s) {
             AppState other = s;
             other.server_members.edit()[1].username = "Ayse Y";
             s = other;
         }},
    };
    expect_each_change_shows(base, cases);
}

// The channel list's order and the servers' channel counts a build keeps for the next one follow
// every change of what they derive from: the channel map, however it is changed, the view and
// the categories' order; the unread marks follow the read positions and mutes they are not kept
// for.
TEST(StateSnapshot, KeptChannelLayoutFollowsEveryChangeOfWhatItShows) {
    const auto base = [] {
        AppState s;
        s.my_user_id = "me";
        s.selected_server_id = "s1";
        s.active_channel_id = "a";
        // The three servers cover different counts: s1 has four channels, s2 has two and s3 none.
        // A channel moved to s3 therefore changes two counts at once, and selecting s3 gives an
        // empty channel list.
        s.my_servers = {
            {"s1", "Oyun", std::nullopt}, {"s2", "Is", std::nullopt}, {"s3", "Bos", std::nullopt}};
        s.server_categories = {{"k1", "Bir"}, {"k2", "Iki"}};
        s.channel_map.edit()["a"] = text_channel("s1", "genel", 0, std::string("k2"));
        s.channel_map.edit()["b"] = text_channel("s1", "sohbet", 1, std::string("k1"));
        s.channel_map.edit()["c"] = text_channel("s1", "duyuru", 2);
        s.channel_map.edit()["v"] =
            testing::channel("voice", std::string("s1"), "ses", 0, std::string("k1"));
        s.channel_map.edit()["x"] = text_channel("s2", "genel");
        s.channel_map.edit()["y"] = text_channel("s2", "oyun", 1);
        s.channel_map.edit()["d1"] = dm_channel("Ayse", std::string("u2"));
        s.channel_map.edit()["d2"] = dm_channel("Cem", std::string("u3"));
        // One channel of the server not shown and one direct message start out unread. That gives
        // the cases which read or mute them something to take away, while b and d2 begin without
        // unread messages for the cases that add some.
        s.read_states.edit("y") = testing::unread(2);
        s.read_states.edit("d1") = testing::unread(3);
        return s;
    };
    const KeptCase cases[] = {
        {"a channel added to the shown server",
         [](AppState& s) { s.channel_map.edit()["e"] = text_channel("s1", "yeni", 1); }},
        {"a shown channel renamed, which moves it",
         [](AppState& s) { s.channel_map.edit()["b"].name = "aaa"; }},
        {"a shown channel moved up", [](AppState& s) { s.channel_map.edit()["b"].position = -1; }},
        {"a shown channel moved to another category",
         [](AppState& s) { s.channel_map.edit()["a"].category_id = "k1"; }},
        {"a shown channel removed", [](AppState& s) { s.channel_map.edit().erase("c"); }},
        {"another server's channel removed, which it counts",
         [](AppState& s) { s.channel_map.edit().erase("x"); }},
        {"a shown channel moved to another server",
         [](AppState& s) { s.channel_map.edit()["b"].server_id = "s3"; }},
        {"a direct message turned into a server's channel",
         [](AppState& s) { s.channel_map.edit()["d2"] = text_channel("s1", "eski dm"); }},
        {"the map replaced",
         [](AppState& s) {
             s.channel_map = OrderedStringMap<ChannelRecord>{{"z", text_channel("s1", "tek")}};
         }},
        {"the map moved away (a moved-from map is empty here)",
         [](AppState& s) {
             const OrderedStringMap<ChannelRecord> taken = std::move(s.channel_map);
             // Eight is the whole fixture: a, b, c and v of s1, x and y of s2, and the direct
             // messages d1 and d2. A channel added to the base needs this number raised.
             EXPECT_EQ(taken.size(), 8u);
         }},
        {"a whole other state",
         [](AppState& s) {
             AppState other = s;
             other.channel_map.edit()["a"].name = "zzz";
             s = other;
         }},
        {"another server selected", [](AppState& s) { s.selected_server_id = "s2"; }},
        {"a server selected that has no channel", [](AppState& s) { s.selected_server_id = "s3"; }},
        {"the home view", [](AppState& s) { s.home_active = true; }},
        {"the categories swapped",
         [](AppState& s) { std::swap(s.server_categories[0], s.server_categories[1]); }},
        {"a category's id changed", [](AppState& s) { s.server_categories[0].id = "k9"; }},
        {"a category added in front",
         [](AppState& s) {
             // The id k2 is already listed second, so afterwards it stands in the list twice,
             // before and after k1. Channel a belongs to k2, which makes its place depend on which
             // of the two entries is used.
             s.server_categories.insert(s.server_categories.begin(), CategoryEntry{"k2", "Iki"});
         }},
        {"a shown channel unread",
         [](AppState& s) { s.read_states.edit("b") = testing::unread(4); }},
        {"another server's channel read", [](AppState& s) { s.read_states.erase("y"); }},
        {"another server's unread channel muted", [](AppState& s) { s.muted_ids.insert("y"); }},
        {"the shown server muted", [](AppState& s) { s.muted_ids.insert("s1"); }},
        {"a direct message unread",
         [](AppState& s) { s.read_states.edit("d2") = testing::unread(5); }},
        {"a direct message muted", [](AppState& s) { s.muted_ids.insert("d1"); }},
    };
    expect_each_change_shows(base, cases);
}

// The channel and server items a build keeps for the next one follow every change of what each
// one shows: each input of an item changed alone, the lists reordered, items added and removed.
AppState kept_items_base() {
    AppState s;
    s.my_user_id = "me";
    s.my_username = "Ben";
    s.selected_server_id = "s1";
    s.active_channel_id = "a";
    s.my_servers = {{"s1", "Oyun", std::nullopt},
                    {"s2", "Is", std::nullopt},
                    {"s3", "Ev", std::string(hash_of('3'))}};
    s.server_members = {member("me", "Ben", "admin"), member("u2", "Ayse")};
    s.shown_lists_loaded = true;
    s.server_categories = {{"k1", "Bir"}, {"k2", "Iki"}};
    s.channel_map.edit()["a"] = text_channel("s1", "genel", 0, std::string("k1"));
    s.channel_map.edit()["b"] = text_channel("s1", "sohbet", 1, std::string("k1"));
    s.channel_map.edit()["c"] = text_channel("s1", "duyuru", 2);
    s.channel_map.edit()["v"] = testing::voice_channel("s1", "ses", 3);
    s.channel_map.edit()["v2"] = testing::voice_channel("s1", "ses2", 4);
    s.channel_map.edit()["x"] = text_channel("s2", "genel");
    s.channel_map.edit()["y"] = text_channel("s3", "genel");
    // The server s4 has a channel here but is not in my_servers. One case gives s2 this id: both
    // have one channel, so the count stays at 1 and only the id tells the item apart. Another case
    // adds s4 to the list, and its channel is then counted.
    s.channel_map.edit()["w"] = text_channel("s4", "genel");
    s.channel_map.edit()["d1"] = dm_channel("Ayse", std::string("u2"));
    s.channel_map.edit()["d2"] = dm_channel("Cem", std::string("u3"));
    s.message_cache.edit("a") = {testing::message("1", "a", "u2")};
    // The shown channel c and the direct message d2 start with counts above zero, so that the
    // cases can alter, drop and replace a read position that exists, and not only add a first one.
    s.read_states.edit("c") = testing::unread(2);
    s.read_states.edit("d2") = testing::unread(1);
    // Room v has one person and v2 has nobody. The cases can therefore fill an empty room, empty a
    // full one, or move everybody across, which alters two channel items in one step.
    s.voice_rooms["v"]["u2"] = VoiceMember{"Ayse"};
    s.relationships.edit()["u2"] = relation("u2", "Ayse");
    return s;
}

// The same data in the home view, where the channel list holds the direct messages d1 and d2 and
// not the channels of s1. Its items depend on their peers, u2 who is a friend and u3 who is not.
AppState kept_items_home() {
    AppState s = kept_items_base();
    s.home_active = true;
    s.active_channel_id = "d1";
    return s;
}

// With a shown channel, another server and a direct message muted, and two servers without
// channels, one of them muted.
AppState kept_items_muted() {
    AppState s = kept_items_base();
    s.my_servers.edit().push_back({"s5", "Bos", std::nullopt});
    s.my_servers.edit().push_back({"s6", "Sessiz", std::nullopt});
    s.muted_ids = StringSet{"c", "s2", "d2", "s6"};
    // Gives the muted server s2 an unread channel. While the mute lasts the server does not show
    // as unread, so lifting it has to light the item without any change in the read positions.
    s.read_states.edit("x") = testing::unread(4);
    return s;
}

// The channel's read position erased, then set again to another one.
std::function<void(AppState&)> read_position_set_again(std::string id, std::uint32_t count) {
    // Captures its arguments by value because the function returned is called long after they are
    // gone. When it has run, the entry exists just as before: for c the count goes from 2 to 8,
    // and a check that merely asks whether there still is an entry would miss it.
    return [id, count](AppState& s) {
        s.read_states.erase(id);
        s.read_states.edit(id) = testing::unread(count);
    };
}

// Changes of other keys, more than the tables log between two builds.
void many_other_changes(AppState& s) {
    // Adds 200 entries to each of the three tables, under ids that belong to no channel in the
    // fixtures. They show nowhere, and an empty message list adds nothing to the counts. What does
    // show is the change a case made just before, which must survive even when single changes can
    // no longer be traced.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "unknown" + std::to_string(i);
        s.read_states.edit(id) = testing::unread(1);
        s.muted_ids.insert(id);
        s.message_cache.edit(id);
    }
}

TEST(StateSnapshot, KeptChannelAndServerItemsFollowEveryChangeOfTheirInputs) {
    const KeptCase server_view[] = {
        // A channel item's own inputs.
        {"a channel's id changed, its record the same",
         [](AppState& s) {
             // The record moves to a new key unaltered. An item compared by its record alone would
             // look the same as before, so this case fails unless the id takes part in the
             // comparison.
             auto& channels = s.channel_map.edit();
             channels["b2"] = channels["b"];
             channels.erase("b");
         }},
        {"a channel renamed in place",
         [](AppState& s) { s.channel_map.edit()["c"].name = "ilan"; }},
        {"a channel's kind changed", [](AppState& s) { s.channel_map.edit()["c"].kind = "news"; }},
        {"a channel moved to another category",
         [](AppState& s) { s.channel_map.edit()["b"].category_id = "k2"; }},
        {"another channel active", [](AppState& s) { s.active_channel_id = "b"; }},
        {"a message cached",
         [](AppState& s) {
             s.message_cache.edit("a").push_back(testing::message("2", "a", "me"));
         }},
        {"a channel unread", [](AppState& s) { s.read_states.edit("b") = testing::unread(3); }},
        {"an unread count changed",
         [](AppState& s) { s.read_states.edit("c") = testing::unread(5); }},
        {"a channel muted", [](AppState& s) { s.muted_ids.insert("b"); }},
        // The read positions, mutes and cached messages, entry by entry and whole.
        {"a channel's first message cached",
         [](AppState& s) {
             s.message_cache.edit("b").push_back(testing::message("2", "b", "me"));
         }},
        {"a cached message dropped", [](AppState& s) { s.message_cache.edit("a").pop_back(); }},
        {"a channel's cached messages dropped", [](AppState& s) { s.message_cache.erase("a"); }},
        {"a channel's cached messages dropped and cached again",
         [](AppState& s) {
             // Drops the entry and makes it anew in one go, with two messages where there was one.
             // Between the two builds the key a is both erased and edited, and the last of these
             // has to win.
             s.message_cache.erase("a");
             s.message_cache.edit("a") = {testing::message("1", "a", "u2"),
                                          testing::message("2", "a", "u2")};
         }},
        {"the cached messages replaced whole",
         [](AppState& s) {
             // The list for a is the same as before, and b gains its first message. Since the
             // table as a whole is assigned, no single entry reports a change, yet the count of b
             // has to rise from 0 to 1.
             s.message_cache =
                 StringMap<std::vector<Message>>{{"a", {testing::message("1", "a", "u2")}},
                                                 {"b", {testing::message("3", "b", "u2")}}};
         }},
        {"a read position read in place",
         [](AppState& s) { s.read_states.edit("c").unread_count = 0; }},
        {"a read position dropped", [](AppState& s) { s.read_states.erase("c"); }},
        {"a read position dropped and set again", read_position_set_again("c", 8)},
        {"the read positions replaced whole",
         [](AppState& s) {
             // Mixes the three outcomes of a replacement: c keeps its count of 2, b is new with 1,
             // and the position for d2 is gone.
             s.read_states =
                 StringMap<ReadPosition>{{"c", testing::unread(2)}, {"b", testing::unread(1)}};
         }},
        {"the mutes replaced whole", [](AppState& s) { s.muted_ids = StringSet{"c"}; }},
        {"a channel unread, then more changes than are logged",
         [](AppState& s) {
             // The visible change comes first on purpose. The 200 changes after it are what pushes
             // it out of a log of limited length, so the next build has to find it without the
             // log. In the other order it could still be the newest entry.
             s.read_states.edit("b") = testing::unread(3);
             many_other_changes(s);
         }},
        {"a channel muted, then more changes than are logged",
         [](AppState& s) {
             s.muted_ids.insert("c");
             many_other_changes(s);
         }},
        {"a message cached, then more changes than are logged",
         [](AppState& s) {
             s.message_cache.edit("b").push_back(testing::message("2", "b", "me"));
             many_other_changes(s);
         }},
        {"another server's channel unread, then more changes than are logged",
         [](AppState& s) {
             s.read_states.edit("x") = testing::unread(1);
             many_other_changes(s);
         }},
        {"someone joins a voice room", [](AppState& s) { s.voice_rooms["v"]["u4"] = {"Dila"}; }},
        {"someone joins a voice room nobody was in",
         [](AppState& s) { s.voice_rooms["v2"]["u4"] = {"Dila"}; }},
        {"everyone moves to another voice room",
         [](AppState& s) { s.voice_rooms["v2"] = std::move(s.voice_rooms["v"]); }},
        {"someone in a voice room mutes",
         [](AppState& s) { s.voice_rooms["v"]["u2"].self_mute = true; }},
        {"a voice room emptied", [](AppState& s) { s.voice_rooms.erase("v"); }},
        {"an avatar learned of someone in a voice room",
         [](AppState& s) { s.avatar_hashes.edit()["u2"] = hash_of('2'); }},
        {"my id is someone's in a voice room", [](AppState& s) { s.my_user_id = "u2"; }},
        // A server item's own inputs.
        {"a server's id changed, with as many channels",
         [](AppState& s) { s.my_servers.edit()[1].id = "s4"; }},
        {"a server renamed", [](AppState& s) { s.my_servers.edit()[1].name = "Okul"; }},
        {"a server's icon set",
         [](AppState& s) { s.my_servers.edit()[1].icon_hash = hash_of('9'); }},
        {"a server's icon removed", [](AppState& s) { s.my_servers.edit()[2].icon_hash.reset(); }},
        {"another server selected", [](AppState& s) { s.selected_server_id = "s2"; }},
        {"a channel added to another server",
         [](AppState& s) { s.channel_map.edit()["x2"] = text_channel("s2", "oyun"); }},
        {"my rank raised to owner", [](AppState& s) { s.server_members.edit()[0].role = "owner"; }},
        {"my rank lowered", [](AppState& s) { s.server_members.edit()[0].role = "member"; }},
        {"a server muted", [](AppState& s) { s.muted_ids.insert("s2"); }},
        {"the shown server muted", [](AppState& s) { s.muted_ids.insert("s1"); }},
        {"another server's channel unread",
         [](AppState& s) { s.read_states.edit("x") = testing::unread(1); }},
        // The lists' order and members.
        {"servers reordered",
         [](AppState& s) { std::swap(s.my_servers.edit()[0], s.my_servers.edit()[2]); }},
        {"a server added in front",
         [](AppState& s) {
             auto& servers = s.my_servers.edit();
             servers.insert(servers.begin(), ServerEntry{"s4", "Yeni", std::nullopt});
         }},
        {"a server left", [](AppState& s) { s.my_servers.edit().erase(s.my_servers.begin() + 1); }},
        {"a server listed twice",
         [](AppState& s) { s.my_servers.edit().push_back(s.my_servers[0]); }},
        {"a channel added in front",
         [](AppState& s) { s.channel_map.edit()["e"] = text_channel("s1", "aaa", -1); }},
        {"channels reordered", [](AppState& s) { s.channel_map.edit()["b"].position = -1; }},
        {"a channel removed", [](AppState& s) { s.channel_map.edit().erase("b"); }},
    };
    expect_each_change_shows(kept_items_base, server_view);

    // The items of the home view depend on data a server's channel has no use for: the peer's
    // online flag, their own avatar, the learned avatar and whether they are a friend. Hence the
    // separate table on the separate base.
    const KeptCase home_view[] = {
        {"a peer comes online", [](AppState& s) { s.relationships.edit()["u2"].online = true; }},
        {"a peer's own avatar set",
         [](AppState& s) { s.relationships.edit()["u2"].avatar_hash = hash_of('4'); }},
        {"an avatar learned of a friend without one",
         [](AppState& s) { s.avatar_hashes.edit()["u2"] = hash_of('5'); }},
        {"an avatar learned of a peer who is no friend",
         [](AppState& s) { s.avatar_hashes.edit()["u3"] = hash_of('6'); }},
        {"a peer became a friend",
         [](AppState& s) { s.relationships.edit()["u3"] = relation("u3", "Cem", {}, true); }},
        {"a direct message's peer changed",
         [](AppState& s) { s.channel_map.edit()["d1"].dm_peer_id = "u3"; }},
        {"a direct message read", [](AppState& s) { s.read_states.erase("d2"); }},
        {"a direct message muted", [](AppState& s) { s.muted_ids.insert("d2"); }},
        {"a server's channel unread",
         [](AppState& s) { s.read_states.edit("x") = testing::unread(1); }},
        {"a direct message's unread count raised",
         [](AppState& s) { s.read_states.edit("d2").unread_count = 7; }},
        {"a direct message's read position dropped and set again",
         read_position_set_again("d2", 4)},
        {"a direct message's first message cached",
         [](AppState& s) {
             s.message_cache.edit("d2").push_back(testing::message("5", "d2", "u3"));
         }},
        {"a direct message unread, then more changes than are logged",
         [](AppState& s) {
             s.read_states.edit("d1") = testing::unread(2);
             many_other_changes(s);
         }},
    };
    expect_each_change_shows(kept_items_home, home_view);

    // Starts from a state in which mutes already exist, because lifting one needs something to
    // lift. The servers s5 and s6 have no channels, so their items can change through the mute
    // alone and not through a channel.
    const KeptCase muted[] = {
        {"a shown channel's mute lifted", [](AppState& s) { s.muted_ids.erase("c"); }},
        {"another server's mute lifted", [](AppState& s) { s.muted_ids.erase("s2"); }},
        {"a direct message's mute lifted", [](AppState& s) { s.muted_ids.erase("d2"); }},
        {"a server without channels muted", [](AppState& s) { s.muted_ids.insert("s5"); }},
        {"a server without channels unmuted", [](AppState& s) { s.muted_ids.erase("s6"); }},
        {"a mute lifted and set again, and another lifted",
         [](AppState& s) {
             // The mute of c is lifted and set again between two builds, so in the end just s2 has
             // changed. Following the first entry for c alone would show it as unmuted, though the
             // table still holds its mute.
             s.muted_ids.erase("c");
             s.muted_ids.insert("c");
             s.muted_ids.erase("s2");
         }},
        {"the mutes cleared", [](AppState& s) { s.muted_ids.clear(); }},
        {"a muted server's channel unread, then its mute lifted",
         [](AppState& s) {
             // The count of x goes from 4 to 9 while s2 is still muted, which shows nothing on the
             // server's item yet. Both changes reach the same build, after the mute is gone, and
             // the item must then show as unread.
             s.read_states.edit("x") = testing::unread(9);
             s.muted_ids.erase("s2");
         }},
        {"a mute lifted, then more changes than are logged",
         [](AppState& s) {
             s.muted_ids.erase("s2");
             many_other_changes(s);
         }},
    };
    expect_each_change_shows(kept_items_muted, muted);
}

// The message items a build keeps for the next one follow every change of what each one shows:
// its message, its place in the window, and everything an author's label, avatar, colour, block
// and permissions are read from.
AppState kept_messages_base() {
    AppState s;
    s.my_user_id = "me";
    s.my_username = "Ben";
    s.selected_server_id = "s1";
    s.active_channel_id = "a";
    s.my_servers = {{"s1", "Oyun", std::nullopt}};
    s.server_members = {member("me", "Ben", "admin"), member("u2", "Ayse", "member", {"r1"}),
                        member("u3", "Cem")};
    s.server_roles = {role("r1", "Yardimci", 2, 0x00ff00)};
    s.shown_lists_loaded = true;
    s.channel_map.edit()["a"] = text_channel("s1", "genel");
    s.channel_map.edit()["d1"] = dm_channel("Dila", std::string("p1"));
    s.avatar_hashes.edit()["u2"] = hash_of('2');
    s.relationships.edit()["f1"] = relation("f1", "Ferhat");
    s.author_names.edit()["u9"] = "Gezgin";
    // A full window: its first two messages share an author, so the second item is grouped until
    // the window moves past the first. Then one message of each kind of author.
    auto& messages = s.message_cache.edit("a");
    messages.push_back(testing::message("m0", "a", "u2", "ilk"));
    messages.push_back(testing::message("m1", "a", "u2", "ikinci"));
    // Starts at 2 because m0 and m1 are already in the list, so the ids go on without a gap. It
    // stops seven short of kMessageWindow and the next loop adds exactly seven, which fills the
    // window to its last place. A sender added there needs the 7 changed as well.
    for (std::size_t i = 2; messages.size() < kMessageWindow - 7; ++i) {
        messages.push_back(testing::message("m" + std::to_string(i), "a", "u3", "dolgu"));
    }
    // One message for each source a name can come from: me, a member with a role, a member without
    // one, a name learned from messages (u9), a friend (f1), the peer of a direct message (p1),
    // and zz, whom nothing in the state names.
    for (const char* sender : {"me", "u2", "u3", "u9", "f1", "p1", "zz"}) {
        messages.push_back(testing::message(std::string("from-") + sender, "a", sender, "merhaba"));
    }
    // The same messages are stored under the direct message too, still carrying the channel id
    // "a". Switching to d1 therefore changes the channel around the items but not the messages, so
    // whatever differs must come from the channel.
    s.message_cache.edit("d1") = messages;
    return s;
}

TEST(StateSnapshot, KeptMessageItemsFollowEveryChangeOfTheirInputs) {
    // Where a row picks a message from the end, it counts on the order of the base's last seven
    // senders: me, u2, u3, u9, f1, p1, zz. For instance end() - 3 is the message from f1, whose
    // neighbours are u9 and p1, so giving it to u3 leaves the grouping as it was.
    const KeptCase cases[] = {
        // An item's own message and its place.
        {"a message edited",
         [](AppState& s) { s.message_cache.edit("a")[3].content = "duzeltildi"; }},
        {"a message's id changed", [](AppState& s) { s.message_cache.edit("a")[3].id = "yeni"; }},
        {"a message's author changed, its group the same",
         [](AppState& s) { (s.message_cache.edit("a").end() - 3)->sender_id = "u3"; }},
        {"a message inserted, which ends a group",
         [](AppState& s) {
             auto& messages = s.message_cache.edit("a");
             // Placed between m0 and m1, which share the author u2, so that m1 no longer follows a
             // message of its own author and has to give up its grouping, though m1 itself is
             // unaltered.
             messages.insert(messages.begin() + 1, testing::message("araya", "a", "u3"));
         }},
        {"a message removed, which joins a group",
         [](AppState& s) {
             auto& messages = s.message_cache.edit("a");
             messages.erase(messages.end() - 4);
         }},
        {"the window moved on: its new first item starts a group",
         [](AppState& s) {
             // The list is now one longer than the window, so m0 drops out at the front and m1
             // becomes the first item. It was grouped under m0 and has to start a group now,
             // although neither its text nor its author has changed.
             s.message_cache.edit("a").push_back(testing::message("son", "a", "u3"));
         }},
        {"another channel shown with the same messages",
         [](AppState& s) { s.active_channel_id = "d1"; }},
        {"a channel without messages shown",
         [](AppState& s) {
             // Takes the messages of d1 away in the same step that shows it, so the new channel
             // has no list at all and the items kept for a must not appear in their place.
             s.active_channel_id = "d1";
             s.message_cache.erase("d1");
         }},
        // What the authors are read from.
        {"a member renamed", [](AppState& s) { s.server_members.edit()[1].username = "Ayla"; }},
        {"a member left", [](AppState& s) { s.server_members.edit().pop_back(); }},
        {"my rank lowered", [](AppState& s) { s.server_members.edit()[0].role = "member"; }},
        {"a role's colour changed", [](AppState& s) { s.server_roles.edit()[0].color = 0xff0000; }},
        {"an avatar learned", [](AppState& s) { s.avatar_hashes.edit()["u3"] = hash_of('3'); }},
        {"a friend renamed", [](AppState& s) { s.relationships.edit()["f1"].username = "Fikret"; }},
        {"a friend's avatar set",
         [](AppState& s) { s.relationships.edit()["f1"].avatar_hash = hash_of('4'); }},
        {"a name learned from messages changed",
         [](AppState& s) { s.author_names.edit()["u9"] = "Yolcu"; }},
        {"a name learned for an unknown author",
         [](AppState& s) { s.author_names.edit()["zz"] = "Zeki"; }},
        {"a direct message renamed",
         [](AppState& s) { s.channel_map.edit()["d1"].name = "Deniz"; }},
        {"the channel moved out of the server",
         [](AppState& s) { s.channel_map.edit()["a"].server_id.reset(); }},
        {"an author blocked", [](AppState& s) { s.blocked_ids.edit().insert("u3"); }},
        {"my id changed", [](AppState& s) { s.my_user_id = "u3"; }},
        {"my name changed", [](AppState& s) { s.my_username = "Benim"; }},
    };
    expect_each_change_shows(kept_messages_base, cases);
}

// --- Scalars ---------------------------------------------------------------------------------

TEST(StateMirrorScalars, CountsAndFlags) {
    AppState state;
    state.my_servers = {{"1", "A", std::nullopt}, {"2", "B", std::nullopt}};
    state.channel_map.edit()["c1"] = text_channel("1", "a");
    state.channel_map.edit()["orphan"] = testing::channel("text", std::nullopt, "no server");
    state.channel_map.edit()["dm"] = testing::dm_channel("D", std::nullopt);
    // More messages than the mirror carries. It lists 200 of them but reports all 250 as the
    // active channel's total, and the overall count is 251 with the one in the direct message. The
    // three numbers are kept apart so that a mix-up shows.
    for (int i = 0; i < 250; ++i)
        state.message_cache.edit("c1").push_back(testing::message("x", "c1", "u"));
    state.message_cache.edit("dm").push_back(testing::message("y", "dm", "u"));
    state.message_cache.edit("gone");  // an empty list counts nothing
    state.active_channel_id = "c1";
    state.selected_server_id = "1";
    state.persisted_messages = 77;
    state.authenticated = state.has_saved_session = state.friends_open = true;
    state.current_voice_room = "vc";

    const auto mirror = mirror_of(state);
    EXPECT_EQ(mirror.server_count(), 2u);
    EXPECT_EQ(mirror.channel_count(), 3u);  // the channel without a server counts too
    EXPECT_EQ(mirror.message_count(), 251u);
    EXPECT_EQ(mirror.messages_size(), 200);
    EXPECT_EQ(mirror.active_channel_total(), 250u);
    EXPECT_EQ(mirror.persisted_messages(), 77u);
    EXPECT_EQ(mirror.active_channel_id(), "c1");
    EXPECT_EQ(mirror.active_voice_room_id(), "vc");
    EXPECT_FALSE(mirror.is_connected());
    EXPECT_EQ(mirror.user_count(), 0u);
    EXPECT_TRUE(mirror.is_authenticated());
    EXPECT_TRUE(mirror.has_saved_session());
    EXPECT_TRUE(mirror.friends_open());
    EXPECT_EQ(mirror.auto_login(), "connecting");
    // Of the three channels counted above, only the one that belongs to the selected server is
    // listed. The direct message and the channel without a server count towards the total but have
    // no row in this view.
    EXPECT_EQ(ids_of(mirror.channels()), std::vector<std::string>{"c1"});
}

TEST(StateMirrorScalars, MyTimeoutInTheSelectedServer) {
    AppState state;
    state.my_user_id = "me";
    auto me = member("me", "Ben");
    me.timeout_until = kNow + 10'000;
    state.server_members = {me};
    // A limit that lies ahead is passed on as it is, as an absolute time. One that has passed,
    // even by a single millisecond as in the second check, is reported as 0, so the page does not
    // have to compare it with a clock of its own.
    EXPECT_EQ(mirror_of(state).my_timeout_until_ms(), std::uint64_t(kNow + 10'000));
    state.server_members.edit()[0].timeout_until = kNow - 1;
    EXPECT_EQ(mirror_of(state).my_timeout_until_ms(), 0u);
}

TEST(StateMirrorScalars, DirectMessageUnreadIsCappedAndSkipsMutedAndReadChannels) {
    struct Case {
        const char* name;
        std::vector<ReadPosition> dms;
        bool mute_first;
        std::uint32_t expected;
    };
    // The first row adds up to 40 + 40 + 30 + 10 = 120 and is cut to 100. Muting dm0 in the third
    // takes off its 40 and leaves 9. In the fourth, ReadPosition{5, 5, 40} has two equal
    // positions, which means everything is read, so its count of 40 is ignored and 3 remains.
    const Case cases[] = {
        {"sum capped at 100",
         {testing::unread(40), testing::unread(40), testing::unread(30), testing::unread(10)},
         false,
         100},
        {"below the cap", {testing::unread(40), testing::unread(9)}, false, 49},
        {"muted channel skipped", {testing::unread(40), testing::unread(9)}, true, 9},
        {"read channel skipped", {ReadPosition{5, 5, 40}, testing::unread(3)}, false, 3},
        {"zero count", {ReadPosition{1, 5, 0}}, false, 0},
    };
    for (const auto& c : cases) {
        AppState state;
        for (std::size_t i = 0; i < c.dms.size(); ++i) {
            const std::string id = "dm" + std::to_string(i);
            state.channel_map.edit()[id] = testing::dm_channel(id, std::nullopt);
            state.read_states.edit(id) = c.dms[i];
        }
        if (c.mute_first) state.muted_ids.insert("dm0");
        // A server channel's unread messages are no direct messages, nor are those of a text
        // channel that names no server.
        state.channel_map.edit()["t"] = text_channel("s", "genel");
        // Both channels added at this point hold 50 unread messages in every case. If one of them
        // were counted, the case that expects 49 would give 99, so the exclusion is tested by each
        // row whose sum is below the cap.
        state.read_states.edit("t") = testing::unread(50);
        state.channel_map.edit()["o"] = testing::channel("text", std::nullopt, "sahipsiz");
        state.read_states.edit("o") = testing::unread(50);
        EXPECT_EQ(mirror_of(state).dm_unread(), c.expected) << c.name;
    }
}

// --- Servers ---------------------------------------------------------------------------------

TEST(StateMirrorServers, FlagsCountsAndIcons) {
    AppState state;
    state.my_user_id = "me";
    state.selected_server_id = "2";
    state.my_servers = {
        {"1", "alpha", hash_of('1')}, {"2", "", std::nullopt}, {"3", "muted", std::nullopt}};
    state.server_members = {member("me", "Ben", "admin")};
    state.channel_map.edit()["a1"] = text_channel("1", "a");
    state.channel_map.edit()["a2"] = text_channel("1", "b");
    state.channel_map.edit()["b1"] = text_channel("2", "c");
    state.channel_map.edit()["c1"] = text_channel("3", "d");
    state.read_states.edit("a2") = testing::unread(1);
    // Channel c1 is unread, but its server 3 is muted, so the server's item must show as muted and
    // not as unread. This is the other way a mute works, next to a2, which is muted as a single
    // channel.
    state.read_states.edit("c1") = testing::unread(1);
    // a2 is muted itself and would not light server 1; a1 does.
    state.muted_ids = {"3", "a2"};
    state.read_states.edit("a1") = testing::unread(2);

    auto mirror = mirror_of(state);
    ASSERT_EQ(mirror.servers_size(), 3);
    const auto& alpha = mirror.servers(0);
    EXPECT_EQ(alpha.initial(), "A");
    EXPECT_EQ(alpha.icon(), server::image_url(hash_of('1')));
    // Muting does not affect the count: a2 is muted and is still one of the two channels.
    EXPECT_EQ(alpha.channel_count(), 2u);
    EXPECT_FALSE(alpha.is_active());
    EXPECT_FALSE(alpha.can_manage());  // only the selected server says
    EXPECT_TRUE(alpha.unread());
    const auto& selected = mirror.servers(1);
    EXPECT_EQ(selected.initial(), "?");
    EXPECT_EQ(selected.icon(), "");
    EXPECT_TRUE(selected.is_active());
    EXPECT_TRUE(selected.can_manage());
    EXPECT_FALSE(selected.is_owner());
    EXPECT_FALSE(selected.unread());
    const auto& muted = mirror.servers(2);
    EXPECT_TRUE(muted.muted());
    EXPECT_FALSE(muted.unread());

    state.server_members.edit()[0].role = "owner";
    mirror = mirror_of(state);
    EXPECT_TRUE(mirror.servers(1).is_owner());
    EXPECT_TRUE(mirror.servers(1).can_manage());

    state.home_active = true;  // the home view selects no server
    mirror = mirror_of(state);
    EXPECT_FALSE(mirror.servers(1).is_active());
    EXPECT_FALSE(mirror.servers(1).can_manage());
    EXPECT_FALSE(mirror.servers(1).is_owner());
}

// --- Channels --------------------------------------------------------------------------------

// The channels of two servers and a direct message take turns in the map's order; each server
// counts and is lit by its own channels only.
TEST(StateMirrorServers, EachServerCountsItsOwnChannelsWhereverTheyStand) {
    struct Case {
        const char* name;
        std::vector<std::string> unread;
        bool first_unread;
        bool second_unread;
    };
    const Case cases[] = {
        {"none unread", {}, false, false},
        {"the last of the first server", {"f"}, true, false},
        {"one of the second between the first's", {"b"}, false, true},
        {"the second's after the direct message", {"e"}, false, true},
        {"only the direct message", {"d"}, false, false},
    };
    for (const Case& c : cases) {
        AppState state;
        state.selected_server_id = "s1";
        state.my_servers = {{"s1", "bir", std::nullopt}, {"s2", "iki", std::nullopt}};
        // In the order of the ids the owners run s1, s2, s1, direct message, s2, s1, so neither
        // server has its channels side by side. The 3 for s1 comes from three separate places and
        // the 2 for s2 from two, so a count that starts again whenever the owner changes would
        // give too little.
        state.channel_map.edit()["a"] = text_channel("s1", "a");
        state.channel_map.edit()["b"] = text_channel("s2", "b");
        state.channel_map.edit()["c"] = text_channel("s1", "c");
        state.channel_map.edit()["d"] = dm_channel("Ayse", std::string("u2"));
        state.channel_map.edit()["e"] = text_channel("s2", "e");
        state.channel_map.edit()["f"] = text_channel("s1", "f");
        for (const auto& id : c.unread) state.read_states.edit(id) = testing::unread(1);

        const auto mirror = mirror_of(state);
        ASSERT_EQ(mirror.servers_size(), 2) << c.name;
        EXPECT_EQ(mirror.servers(0).channel_count(), 3u) << c.name;
        EXPECT_EQ(mirror.servers(1).channel_count(), 2u) << c.name;
        EXPECT_EQ(mirror.servers(0).unread(), c.first_unread) << c.name;
        EXPECT_EQ(mirror.servers(1).unread(), c.second_unread) << c.name;
    }
}

TEST(StateMirrorChannels, TheSelectedServersChannelsInGroupedOrder) {
    AppState state;
    state.selected_server_id = "s";
    state.active_channel_id = "t2";
    state.server_categories = {{"A", "A"}, {"B", "B"}};
    // The expected order goes through the groups first and sorts inside each. Without a category
    // come lost (-9), v (1) and the two at position 3. Then category A gives aneg (-1) before a0
    // (0), though "zz" sorts after "a0" by name, and B gives b0. t10 and t2 share position and
    // name, so their ids decide, as text: "t10" before "t2".
    state.channel_map.edit()["b0"] = text_channel("s", "b0", 0, std::string("B"));
    state.channel_map.edit()["a0"] = text_channel("s", "a0", 0, std::string("A"));
    state.channel_map.edit()["aneg"] = text_channel("s", "zz", -1, std::string("A"));
    state.channel_map.edit()["t2"] = text_channel("s", "same", 3);
    state.channel_map.edit()["t10"] = text_channel("s", "same", 3);
    state.channel_map.edit()["lost"] = text_channel("s", "lost", -9, std::string("gone"));
    state.channel_map.edit()["v"] = testing::voice_channel("s", "ses", 1);
    state.channel_map.edit()["other"] = text_channel("x", "other");
    state.channel_map.edit()["orphan"] = testing::channel("text", std::nullopt, "orphan");
    state.channel_map.edit()["dm"] = testing::dm_channel("dm", std::string("p"));
    state.voice_rooms["v"]["u1"] = VoiceMember{"zed"};
    state.voice_rooms["v"]["u2"] = VoiceMember{"amy"};
    state.voice_rooms["v"]["u3"] = VoiceMember{"Bo"};
    state.read_states.edit("t2") = testing::unread(4);
    state.read_states.edit("t10") = ReadPosition{9, 9, 4};  // a stale count on a read channel
    state.muted_ids.insert("b0");
    state.read_states.edit("b0") = testing::unread(2);
    state.message_cache.edit("t10").push_back(testing::message("1", "t10", "u"));

    const auto mirror = mirror_of(state);
    // A category the server does not list counts as none.
    EXPECT_EQ(ids_of(mirror.channels()),
              (std::vector<std::string>{"lost", "v", "t10", "t2", "aneg", "a0", "b0"}));
    const auto& voice = mirror.channels(1);
    EXPECT_EQ(voice.kind(), "voice");
    ASSERT_EQ(voice.voice_members_size(), 3);
    // Names are compared byte by byte, so capitals sort ahead of small letters: "Bo" comes before
    // "amy" since B is 0x42 and a is 0x61. The ids u1 to u3 run in a different order and play no
    // part here.
    EXPECT_EQ(voice.voice_members(0).username(), "Bo");
    EXPECT_EQ(voice.voice_members(1).username(), "amy");
    EXPECT_EQ(voice.voice_members(2).username(), "zed");
    const auto& t10 = mirror.channels(2);
    EXPECT_EQ(t10.message_count(), 1u);
    EXPECT_FALSE(t10.unread());
    EXPECT_EQ(t10.unread_count(), 0u);
    EXPECT_FALSE(t10.is_active());
    const auto& t2 = mirror.channels(3);
    EXPECT_TRUE(t2.is_active());
    EXPECT_TRUE(t2.unread());
    EXPECT_EQ(t2.unread_count(), 4u);
    EXPECT_EQ(mirror.channels(4).category_id(), "A");
    const auto& b0 = mirror.channels(6);
    EXPECT_TRUE(b0.muted());
    // A muted channel gives up both signs of unread messages. The state holds two for b0, yet the
    // flag is false and the count is 0.
    EXPECT_FALSE(b0.unread());
    EXPECT_EQ(b0.unread_count(), 0u);
    // The unknown category changes only where the channel is placed. Its item still carries the id
    // "gone" as stored.
    EXPECT_EQ(mirror.channels(0).category_id(), "gone");
}

TEST(StateMirrorChannels, TheHomeViewListsDirectMessagesWithTheirPeers) {
    AppState state;
    state.home_active = true;
    state.selected_server_id = "s";
    state.channel_map.edit()["t"] = text_channel("s", "genel");
    state.channel_map.edit()["d1"] = testing::dm_channel("Friend with avatar", std::string("f1"));
    state.channel_map.edit()["d2"] = testing::dm_channel("Friend without", std::string("f2"));
    state.channel_map.edit()["d3"] = testing::dm_channel("Stranger", std::string("x"));
    state.channel_map.edit()["d4"] = testing::dm_channel("Group", std::nullopt);
    auto f1 = relation("f1", "F1", server::RelationshipKind::Friend, true);
    // Sets up the order in which an avatar is looked for. f1 has one in the relationship and
    // another in avatar_hashes, and the relationship's wins. f2 has none of its own and takes the
    // learned one, and so does x, who is in no relationship at all.
    f1.avatar_hash = hash_of('1');
    state.relationships.edit()["f1"] = f1;
    // A request that has not been accepted is a relationship as well, so the peer's online flag is
    // shown for it. x has no relationship and is therefore listed as offline.
    state.relationships.edit()["f2"] =
        relation("f2", "F2", server::RelationshipKind::Incoming, true);
    state.avatar_hashes.edit()["f1"] = hash_of('9');
    state.avatar_hashes.edit()["f2"] = hash_of('2');
    state.avatar_hashes.edit()["x"] = hash_of('3');
    state.server_roles = {testing::role("r", "R", 1)};
    state.server_categories = {{"c", "C"}};

    const auto mirror = mirror_of(state);
    // Sorted by name and not by id: "Group" (d4) comes before "Stranger" (d3). "Friend with
    // avatar" precedes "Friend without" because a space sorts before the letter o. The text
    // channel of the selected server is left out.
    ASSERT_EQ(ids_of(mirror.channels()), (std::vector<std::string>{"d1", "d2", "d4", "d3"}));
    EXPECT_EQ(mirror.channels(0).avatar(), server::image_url(hash_of('1')));
    EXPECT_TRUE(mirror.channels(0).online());
    EXPECT_EQ(mirror.channels(1).avatar(), server::image_url(hash_of('2')));
    EXPECT_TRUE(mirror.channels(1).online());
    EXPECT_EQ(mirror.channels(2).avatar(), "");
    EXPECT_EQ(mirror.channels(3).avatar(), server::image_url(hash_of('3')));
    EXPECT_FALSE(mirror.channels(3).online());
    EXPECT_EQ(mirror.channels(0).kind(), "dm");
    // The state does hold a role and a category, set above for this purpose. The home view must
    // leave out both lists even so.
    EXPECT_EQ(mirror.roles_size(), 0);
    EXPECT_EQ(mirror.categories_size(), 0);
    EXPECT_TRUE(mirror.home_active());
}

// --- Lists of the selected server ------------------------------------------------------------

TEST(StateMirrorLists, RolesCategoriesNoticesAndVoiceParticipants) {
    AppState state;
    state.my_user_id = "2";
    // The colour number becomes a "#" with six hex digits. A role given no colour yields an empty
    // text and not "#000000", so a page can tell the two apart.
    state.server_roles = {testing::role("9", "Top", 9, 0xabcdef), testing::role("1", "Plain", 1)};
    state.server_categories = {{"c2", "Second"}, {"c1", "First"}};
    state.unread_notices = {{"n1", "warn", "dikkat", "2024-01-05T10:00:00Z"},
                            {"n2", "kick", "", "2024-01-0"}};
    state.current_voice_room = "v";
    state.voice_rooms["v"]["1"] = VoiceMember{"b", true};
    state.voice_rooms["v"]["2"] = VoiceMember{"a", false, false, true};

    const auto mirror = mirror_of(state);
    ASSERT_EQ(mirror.roles_size(), 2);
    EXPECT_EQ(mirror.roles(0).color(), "#abcdef");
    EXPECT_EQ(mirror.roles(1).color(), "");
    EXPECT_EQ(mirror.roles(1).name(), "Plain");
    // Categories keep the order in which the state lists them. c2 stands before c1, which a sort
    // by id or by name would turn round.
    EXPECT_EQ(ids_of(mirror.categories()), (std::vector<std::string>{"c2", "c1"}));
    ASSERT_EQ(mirror.notices_size(), 2);
    // Only the first ten bytes of the stored time are shown, the part that holds the day. The
    // second notice has nine bytes, too few for that, and gives an empty text instead of a
    // shortened one.
    EXPECT_EQ(mirror.notices(0).created(), "2024-01-05");
    EXPECT_EQ(mirror.notices(0).kind(), "warn");
    EXPECT_EQ(mirror.notices(0).body(), "dikkat");
    EXPECT_EQ(mirror.notices(1).created(), "");  // nine bytes
    ASSERT_EQ(mirror.voice_participants_size(), 2);
    // The participants are sorted by name: "a" with the id 2 comes before "b" with the id 1. In
    // the VoiceMember initialisers the second value is the mute flag and the fourth the video
    // flag, as the checks below show.
    EXPECT_EQ(mirror.voice_participants(0).user_id(), "2");
    EXPECT_TRUE(mirror.voice_participants(0).is_me());
    EXPECT_TRUE(mirror.voice_participants(0).self_video());
    EXPECT_TRUE(mirror.voice_participants(1).self_mute());
}

TEST(StateMirrorLists, FriendsSortedOnlineFirstThenByName) {
    AppState state;
    auto with_avatar = relation("3", "carl", server::RelationshipKind::Outgoing, false);
    with_avatar.avatar_hash = "not-even-a-hash";  // friend avatars are taken as they come
    with_avatar.handle = "carl#3";
    state.relationships.edit()["3"] = with_avatar;
    state.relationships.edit()["1"] =
        relation("1", "Bea", server::RelationshipKind::Incoming, false);
    state.relationships.edit()["2"] = relation("2", "zoe", server::RelationshipKind::Friend, true);
    state.relationships.edit()["4"] = relation("4", "", server::RelationshipKind::Friend, false);

    const auto mirror = mirror_of(state);
    std::vector<std::string> order;
    // Joins the id and the relation so that one comparison covers the order and the relation's
    // text. Zoe is the only one online and leads although her name sorts last. The offline ones
    // follow by name, Bea before carl, and the kind of relation has no influence on the order.
    for (const auto& f : mirror.friends()) order.push_back(f.user_id() + ":" + f.relation());
    EXPECT_EQ(order,
              (std::vector<std::string>{"2:friend", "4:friend", "1:incoming", "3:outgoing"}));
    EXPECT_EQ(mirror.friends(1).initial(), "?");
    EXPECT_EQ(mirror.friends(2).initial(), "B");
    EXPECT_EQ(mirror.friends(3).avatar(), server::image_url("not-even-a-hash"));
    EXPECT_EQ(mirror.friends(3).handle(), "carl#3");
    EXPECT_EQ(mirror.friends(3).display_name(), "carl");
    EXPECT_TRUE(mirror.friends(0).online());
}

// --- Active now ------------------------------------------------------------------------------

TEST(StateMirrorActiveNow, FriendsInVoiceRoomsLargerRoomsFirst) {
    AppState state;
    state.home_active = true;
    state.my_servers = {{"s", "Sunucu", std::nullopt}};
    state.channel_map.edit()["big"] = testing::voice_channel("s", "Buyuk");
    state.channel_map.edit()["small"] = testing::voice_channel("s", "Kucuk");
    // Three rooms that must not appear although friends sit in them: this one's server is not
    // among my_servers, the next has no server at all, and "unknown" used further down names no
    // channel. If one of these filters were lost, eve, fay or gus would turn up in the result.
    state.channel_map.edit()["foreign"] = testing::voice_channel("not-mine", "X");
    state.channel_map.edit()["loose"] = testing::channel("voice", std::nullopt, "Loose");
    for (const char* user : {"bob", "Amy", "carl"}) state.voice_rooms["big"][user] = VoiceMember{};
    state.voice_rooms["big"]["blocked"] = VoiceMember{};
    // The room holds one friend and one person who has merely asked to be one. asker gets no row
    // but still counts as a person, so the room size shown for dan is 2.
    for (const char* user : {"dan", "asker"}) state.voice_rooms["small"][user] = VoiceMember{};
    state.voice_rooms["foreign"]["eve"] = VoiceMember{};
    state.voice_rooms["loose"]["fay"] = VoiceMember{};
    state.voice_rooms["unknown"]["gus"] = VoiceMember{};
    // The subscript alone creates the entry, which gives a room without anybody in it.
    state.voice_rooms["empty"];
    for (const char* user : {"bob", "Amy", "carl", "dan", "eve", "fay", "gus", "blocked"}) {
        state.relationships.edit()[user] = relation(user, user);
    }
    state.relationships.edit()["carl"].username = "";
    state.relationships.edit()["asker"] =
        relation("asker", "asker", server::RelationshipKind::Incoming);
    state.blocked_ids.edit().insert("blocked");

    auto mirror = mirror_of(state);
    std::vector<std::string> order;
    for (const auto& item : mirror.active_now()) order.push_back(item.user_id());
    // Room of four (the blocked friend still counts as a person there), then the room of two.
    EXPECT_EQ(order, (std::vector<std::string>{"carl", "Amy", "bob", "dan"}));
    const auto& carl = mirror.active_now(0);
    EXPECT_EQ(carl.initial(), "");  // an empty name has no initial here
    EXPECT_EQ(carl.room_size(), 4u);
    EXPECT_EQ(carl.channel_id(), "big");
    EXPECT_EQ(carl.channel_name(), "Buyuk");
    EXPECT_EQ(carl.server_name(), "Sunucu");
    EXPECT_EQ(mirror.active_now(1).initial(), "A");
    EXPECT_EQ(mirror.active_now(3).room_size(), 2u);

    // The rooms and friends stay the same and only the view changes, so the list depends on the
    // home view being shown and not just on there being friends in voice.
    state.home_active = false;
    EXPECT_EQ(mirror_of(state).active_now_size(), 0);
}

}  // namespace
}  // namespace pelmaris::shell
