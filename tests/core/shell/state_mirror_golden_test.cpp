// Golden snapshots for the interface's codec tests: each is one CorePacket of type 8 carrying the
// StateMirror of a small but rich AppState, with a JSON file beside it holding every field the
// interface's reader must find (names as the interface spells them, every default included).
// See golden_file.h for how they are kept.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "core/shell/state_mirror.h"
#include "proto/packets.pb.h"
#include "tests/core/shell/golden_file.h"
#include "tests/core/shell/state_fixtures.h"

namespace pelmaris::shell {
namespace {

namespace json = boost::json;
using google::protobuf::FieldDescriptor;
using testing::check_golden;
using testing::hash_of;
using testing::kGoldenDir;
using testing::member;
using testing::relation;

// A fixed clock in milliseconds. Real time would change the encoded bytes on every run and no
// golden could match.
constexpr std::int64_t kNow = 1'700'000'000'000;
// Differs from kNow by 456 ms, so a reader that mixes up the envelope's time and the state's time
// gets a visibly different number.
constexpr std::uint64_t kEnvelopeTime = 1'700'000'000'456;
constexpr std::int32_t kStateMirrorType = 8;

// Declared ahead because the two functions call each other: a record converts its fields, and a
// field holding a record converts that in turn.
json::value field_value(const google::protobuf::Message& message, const FieldDescriptor& field,
                        int index);

// Every field of the record under its interface name; an absent record is null.
json::object plain_record(const google::protobuf::Message& message) {
    json::object out;
    const auto* descriptor = message.GetDescriptor();
    const auto* reflection = message.GetReflection();
    // Walks the descriptor, not the fields that are set, so unset fields are written out with
    // their defaults and a newly added field shows up without a change here.
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor& field = *descriptor->field(i);
        // Repeated fields must be handled first, since HasField may not be called on them. An
        // empty one becomes an empty array rather than null.
        if (field.is_repeated()) {
            json::array items;
            for (int k = 0; k < reflection->FieldSize(message, &field); ++k) {
                items.push_back(field_value(message, field, k));
            }
            out[field.json_name()] = std::move(items);
        } else if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
                   !reflection->HasField(message, &field)) {
            out[field.json_name()] = nullptr;
        } else {
            // Reached by plain values, set or not, and by records that are present. An absent
            // record must not get here: reflection would return its default instance, which would
            // look like a real record full of defaults.
            out[field.json_name()] = field_value(message, field, -1);
        }
    }
    return out;
}

// One value of a field; index -1 for a singular field.
json::value field_value(const google::protobuf::Message& message, const FieldDescriptor& field,
                        int index) {
    const auto* r = message.GetReflection();
    // Reflection has separate getters for singular and repeated fields, and using the wrong one is
    // a fatal error, so each case below picks by this flag.
    const bool one = index < 0;
    switch (field.cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
            return json::string(one ? r->GetString(message, &field)
                                    : r->GetRepeatedString(message, &field, index));
        case FieldDescriptor::CPPTYPE_BOOL:
            return one ? r->GetBool(message, &field) : r->GetRepeatedBool(message, &field, index);
        case FieldDescriptor::CPPTYPE_UINT32:
            return one ? r->GetUInt32(message, &field)
                       : r->GetRepeatedUInt32(message, &field, index);
        // Written as a JSON number, unlike protobuf's own JSON mapping, which turns 64-bit
        // integers into strings.
        case FieldDescriptor::CPPTYPE_UINT64:
            return one ? r->GetUInt64(message, &field)
                       : r->GetRepeatedUInt64(message, &field, index);
        case FieldDescriptor::CPPTYPE_MESSAGE:
            return plain_record(one ? r->GetMessage(message, &field)
                                    : r->GetRepeatedMessage(message, &field, index));
        default:
            // Other types, such as signed integers and enums, fail the test instead of quietly
            // becoming null. A schema change that adds one needs its own case above.
            ADD_FAILURE() << "field type without a plain form: " << field.full_name();
            return nullptr;
    }
}

// The shared part of both goldens: two servers, a categorised channel list with a voice room,
// members with roles, three messages, an open card, notices, friends, a warning.
AppState rich_state() {
    AppState s;
    s.my_user_id = "100";
    s.my_username = "Deniz";
    s.access_token = "never-in-a-snapshot";
    s.base_url = "https://sohbet.example";
    s.auto_login = "";
    s.gateway_connected = s.authenticated = s.has_saved_session = true;
    s.last_seq = 42;
    s.persisted_messages = 7;

    // One server has an image hash and the other has none, so the optional field appears in both
    // forms.
    s.my_servers = {{"1", "kahve", hash_of('a')}, {"2", "Oyun", std::nullopt}};
    // The muted server also owns channel 21, which has an unread message below, so muting and
    // unread state meet.
    s.muted_ids = {"2"};
    s.selected_server_id = "1";
    s.active_channel_id = "11";
    s.server_categories = {{"c1", "Genel"}};
    // Channels 11 and 13 share position 0 but only 11 is in a category, so position alone cannot
    // order them. Channel 12 is the single voice channel, and the coverage test expects it at
    // index 2 of the list.
    s.channel_map.edit()["11"] = testing::text_channel("1", "sohbet", 0, std::string("c1"));
    s.channel_map.edit()["12"] = testing::voice_channel("1", "ses", 1);
    // Set afterwards because the voice builder takes no category.
    s.channel_map.edit()["12"].category_id = "c1";
    s.channel_map.edit()["13"] = testing::text_channel("1", "duyuru", 0);
    s.channel_map.edit()["21"] = testing::text_channel("2", "lobi", 0);
    s.channel_map.edit()["90"] = testing::dm_channel("Ayse", std::string("200"));

    s.server_roles = {testing::role("r1", "Yonetim", 10, 0xe91e63), testing::role("r2", "Uye", 1)};
    auto ayse = member("200", "Ayse", "admin", {"r2"});
    ayse.avatar_hash = hash_of('b');
    // One hour after kNow, and ten minutes after it for the account's own member below. Both lie
    // in the future of the fixed clock, so neither timeout has run out when the snapshot is built.
    ayse.timeout_until = kNow + 3'600'000;
    auto deniz = member("100", "Deniz", "owner", {"r1"});
    deniz.timeout_until = kNow + 600'000;
    s.server_members = {deniz, ayse, member("300", "can", "member")};
    s.avatar_hashes.edit()["200"] = hash_of('b');
    // User 300 is also in the member list and wrote message 1004, so the snapshot meets a blocked
    // user in both places.
    s.blocked_ids = {"300"};

    // The reference is used up before edit is called for channel 90, so it does not have to
    // survive a second entry being added.
    auto& messages = s.message_cache.edit("11");
    // The escapes are the two UTF-8 bytes of a single letter, which makes byte length and
    // character count differ for the reader.
    messages.push_back(testing::message("1001", "11", "200", "Merhaba d\xc3\xbcnya"));
    messages.push_back(testing::message("1002", "11", "200", "nasilsin?"));
    messages.push_back(testing::message("1003", "11", "100", "iyiyim"));
    messages.push_back(testing::message("1004", "11", "300", "selam"));
    s.message_cache.edit("90").push_back(testing::message("9001", "90", "200", "dm"));

    // Three different places hold unread messages: a channel of the selected server, one of the
    // muted server and a direct message. Their counts 3, 1 and 2 differ, so a swapped value is
    // noticed.
    s.read_states.edit("13") = testing::unread(3);
    s.read_states.edit("21") = testing::unread(1);
    s.read_states.edit("90") = testing::unread(2);

    // The room key must equal the id of voice channel 12 for the members to belong to it. The two
    // members have different flags set, which reveals flags read in the wrong order.
    s.voice_rooms["12"]["100"] = VoiceMember{"Deniz", true, false, false, false};
    s.voice_rooms["12"]["200"] = VoiceMember{"Ayse", false, false, true, true};
    s.current_voice_room = "12";

    // The open card has an avatar and a bio but no banner; the account's own profile below has a
    // banner but neither of the others. Together they show these fields both filled and left out.
    server::UserProfile card;
    card.id = "200";
    card.username = "Ayse";
    card.handle = "ayse";
    card.bio = "Selam!";
    card.created_at = "2023-05-01T10:00:00Z";
    card.avatar_hash = hash_of('b');
    s.open_profile = card;
    server::UserProfile mine;
    mine.id = "100";
    mine.username = "Deniz";
    mine.handle = "deniz";
    mine.created_at = "2022-12-31T23:59:59Z";
    mine.banner_hash = hash_of('c');
    s.my_profile = mine;

    s.unread_notices = {{"n1", "timeout", "10 dakika", "2024-03-01T08:00:00Z"}};
    auto friend_ayse = relation("200", "Ayse", server::RelationshipKind::Friend, true);
    friend_ayse.handle = "ayse";
    friend_ayse.avatar_hash = hash_of('b');
    s.relationships.edit()["200"] = friend_ayse;
    // The second relation keeps its defaults for handle and avatar and is of another kind, next to
    // the fully filled friend above.
    s.relationships.edit()["400"] = relation("400", "efe", server::RelationshipKind::Incoming);
    s.last_warning = GatewayWarning{"rate_limited", 1'700'000'000'123};
    return s;
}

// The home view of the same account: the direct message with Ayse open, who is in a voice room.
AppState rich_home_state() {
    // Changes two fields and leaves the rest, including selected_server_id, so differences between
    // the two goldens come from the view alone.
    AppState s = rich_state();
    s.home_active = true;
    s.active_channel_id = "90";
    return s;
}

// The bytes the interface would receive: the encoded state inside an envelope. With both times
// fixed, the same state gives the same content on each run.
std::string envelope_of(const AppState& state) {
    pelmaris::CorePacket packet;
    packet.set_type(kStateMirrorType);
    packet.set_payload(encode_state_mirror(state, kNow));
    packet.set_timestamp(kEnvelopeTime);
    return packet.SerializeAsString();
}

std::string expectation_of(const AppState& state) {
    // Filled directly from the state rather than parsed back from the envelope, but with the same
    // kNow, or time-dependent fields would disagree between the two files. The envelope's
    // timestamp is not part of the expectation.
    pelmaris::StateMirror mirror;
    fill_state_mirror(state, kNow, mirror);
    json::object expected;
    expected["type"] = kStateMirrorType;
    expected["payload"] = plain_record(mirror);
    return json::serialize(expected) + "\n";
}

TEST(StateMirrorGolden, SmallServerView) {
    // The same state object feeds the bytes and the JSON, which keeps the pair describing one
    // snapshot.
    const AppState state = rich_state();
    check_golden(kGoldenDir / "state_mirror_small.bin", envelope_of(state));
    check_golden(kGoldenDir / "state_mirror_small.json", expectation_of(state));
}

// The home view has its own pair, as some fields may be filled in just one of the views.
TEST(StateMirrorGolden, SmallHomeView) {
    const AppState state = rich_home_state();
    check_golden(kGoldenDir / "state_mirror_home.bin", envelope_of(state));
    check_golden(kGoldenDir / "state_mirror_home.json", expectation_of(state));
}

// The goldens must exercise what the interface's reader has to handle, or they prove little.
TEST(StateMirrorGolden, TheFixturesCoverEveryRepeatedAndNestedField) {
    pelmaris::StateMirror server_view;
    fill_state_mirror(rich_state(), kNow, server_view);
    pelmaris::StateMirror home_view;
    fill_state_mirror(rich_home_state(), kNow, home_view);
    const auto* descriptor = pelmaris::StateMirror::descriptor();
    // Reflection belongs to the message type, not to one object, so the one taken from server_view
    // also reads home_view.
    const auto* reflection = server_view.GetReflection();
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const FieldDescriptor* field = descriptor->field(i);
        // Single plain values are skipped: one at its default cannot be told from one left unset,
        // so presence would mean nothing.
        if (!field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
            continue;
        }
        const auto present = [&](const pelmaris::StateMirror& m) {
            return field->is_repeated() ? reflection->FieldSize(m, field) > 0
                                        : reflection->HasField(m, field);
        };
        // One view is enough. A failure names a field that neither fixture fills, and the remedy
        // is to extend rich_state or rich_home_state and renew the goldens.
        EXPECT_TRUE(present(server_view) || present(home_view)) << field->name();
    }
    // The loop sees top-level fields only, so lists nested inside the card and the voice channel
    // are checked by hand.
    EXPECT_GT(server_view.profile_card().rank_options_size(), 0);
    EXPECT_GT(server_view.profile_card().roles_size(), 0);
    // ASSERT stops here if the channel order changed; otherwise the next line would report missing
    // voice members on a channel that is not a voice one.
    ASSERT_EQ(server_view.channels(2).kind(), "voice");
    EXPECT_GT(server_view.channels(2).voice_members_size(), 0);
}

}  // namespace
}  // namespace pelmaris::shell
