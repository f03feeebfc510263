// Texts from the server are held to their bounds where they enter the core, by event and by list:
// a value over its bound is cut between two characters, the rest of the event or record still
// applies, and an identifier over its bound is no identifier.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/gateway/event_reducer.h"
#include "core/gateway/handshake.h"
#include "core/server/records_messages.h"
#include "core/server/records_moderation.h"
#include "core/server/records_rules.h"
#include "core/server/records_servers.h"
#include "core/server/records_users.h"
#include "core/shell/state_mirror.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

namespace json = boost::json;
using shell::AppState;
using shell::testing::hash_of;
using testing::apply;
using testing::rich_state;

// A four-byte character (U+1F600): a cut by bytes at the bound would split it.
constexpr std::string_view kWide = "\xF0\x9F\x98\x80";

// Reserving the full size first means the appends don't reallocate; callers ask for as many as
// 50,000 pieces. Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// bound - 1 letters, the wide character as the bound's last one, then 50,000 two-byte
// characters (100 KB).
std::string oversized(std::size_t bound) {
    // For bound 32 this is 31 letters (31 bytes), the 4-byte character, then 100,000 bytes:
    // 100,035 bytes in all. The wide character sits across the boundary, so a cut after 32 bytes
    // would keep just its first byte. The bound must be at least 1, as bound - 1 is unsigned and
    // would wrap at 0.
    return std::string(bound - 1, 'a') + std::string(kWide) + repeated("\xC5\x9F", 50'000);
}

// What the bound keeps of it: the letters and the whole wide character.
std::string kept_of_oversized(std::size_t bound) {
    // For bound 32 this is 32 characters in 35 bytes, so a comparison with it shows that the bound
    // counts characters and not bytes. The tests also feed it in as an input that is exactly at
    // the bound.
    return std::string(bound - 1, 'a') + std::string(kWide);
}

// A text that doesn't parse is recorded as a test failure and a null value goes on to the reader.
// The message shows only the first 200 bytes because the texts here can be over 100 KB long.
json::value parsed(std::string_view text) {
    auto value = base::parse_json(text);
    EXPECT_TRUE(value.ok()) << text.substr(0, 200);
    return value.ok() ? std::move(*value) : json::value();
}

// Looks at the user id alone, whatever the server. The result points into the state's own list, so
// the state has to outlive it and the list must not change meanwhile; a missing member gives
// nullptr.
const server::ServerMember* member_of(const AppState& state, std::string_view id) {
    const auto& members = state.server_members;
    const auto found = std::find_if(members.begin(), members.end(),
                                    [&](const server::ServerMember& m) { return m.id == id; });
    return found == members.end() ? nullptr : &*found;
}

// What a case kept of the oversized text, and whether the rest of its event or record applied.
struct Outcome {
    // Cases that look for a missing record leave this empty. That can never equal the expected
    // text, which holds at least the wide character, so a lost record shows up as a failed
    // comparison.
    std::string kept;
    // Judged by a neighbouring field of the same event or record, so that a handler that drops the
    // whole thing because of one long text fails the case.
    bool rest_applied = false;
};

struct Case {
    const char* what;
    // Counted in characters. The same number builds both the input and the expected result, so a
    // changed limit in the core needs a change in one place per case.
    std::size_t bound;
    // Takes the oversized text (plain JSON-safe characters) and gives what was kept of it.
    std::function<Outcome(const std::string& text)> run;
};

// The state after the event, whose data has the text in place of {}.
AppState after(std::string_view event, std::string_view data_around, const std::string& text) {
    // Each call starts from a fresh state, so no case can see what an earlier one left behind.
    AppState state = rich_state();
    std::string data(data_around);
    // Replaces the first {} in the data, so nothing before the placeholder may be an empty object.
    // Data without one makes replace throw, since find then gives npos. The text goes in unescaped
    // and must hold no quote or backslash.
    data.replace(data.find("{}"), 2, text);
    apply(state, event, data);
    return state;
}

// Each case sends one event through after() and reads back two things: the text that was cut and a
// second value from the same event. The bound belongs to the kind of text, so display names share
// 32 whichever event brings them.
TEST(TextBounds, EveryKindOfTextArrivingByEventIsCutAtItsBoundAndTheRestApplies) {
    // The first case captures this by reference, so it has to live as long as the table below.
    const std::string avatar = hash_of('c');
    const Case cases[] = {
        {"user_update: display name", 32,
         [&](const std::string& text) {
             // The joined data is a temporary string that after() sees through a string_view. It
             // lives until the call has returned, and after() makes its own copy for the
             // replacement.
             const auto state =
                 after("user_update",
                       R"({"user_id":"u2","username":"{}","avatar_hash":")" + avatar + "\"}", text);
             const auto* member = member_of(state, "u2");
             // The name is read from the member list and the hash from a separate map, so this
             // case shows that one event reached both places. The name is copied out before the
             // local state goes away.
             return Outcome{member ? member->username : "",
                            state.avatar_hashes.find("u2")->second == avatar};
         }},
        {"member_add: display name", 32,
         [](const std::string& text) {
             const auto state =
                 after("member_add",
                       R"({"server_id":"s1","id":"u9","username":"{}","role":"moderator"})", text);
             const auto* member = member_of(state, "u9");
             return Outcome{member ? member->username : "", member && member->role == "moderator"};
         }},
        {"voice_state: display name", 32,
         [](const std::string& text) {
             const auto state = after(
                 "voice_state",
                 R"({"channel_id":"v1","user_id":"u5","username":"{}","self_mute":true})", text);
             // at() throws when the room or the user is absent, which the test framework reports
             // as a failure, so no check for a missing entry is needed here.
             const auto& entry = state.voice_rooms.at("v1").at("u5");
             return Outcome{entry.username, entry.self_mute};
         }},
        {"message_create: author's display name", 32,
         [](const std::string& text) {
             const auto state =
                 after("message_create",
                       R"({"channel_id":"c1","id":"101","author":{"id":"u7","username":"{}"},)"
                       R"("content":"selam"})",
                       text);
             const auto& messages = state.message_cache.at("c1");
             // With a live message the author's name is looked up in the map of author names by
             // user id, while the content is on the message itself. The case therefore also shows
             // that cutting the name leaves the message in place.
             return Outcome{state.author_names.find("u7")->second,
                            messages.back().content == "selam"};
         }},
        {"dm_create: the peer's display name", 32,
         [](const std::string& text) {
             const auto state =
                 after("dm_create",
                       R"({"channel":{"id":"d9"},"members":[{"id":"u8","username":"{}"}]})", text);
             const auto& channel = state.channel_map.find("d9")->second;
             // A direct-message channel takes its name from the other member, so the bound for
             // display names applies here and not the 48 of channel names.
             return Outcome{channel.name, channel.dm_peer_id == "u8"};
         }},
        {"friend_update: user name (handle)", 32,
         [](const std::string& text) {
             const auto state =
                 after("friend_update",
                       R"({"user":{"id":"u3","username":"Can"},"handle":"{}","status":"accepted"})",
                       text);
             const auto& friend_entry = state.relationships.find("u3")->second;
             // The handle and the display name are separate fields of one entry. The short display
             // name has to come through unchanged while the handle beside it is cut.
             return Outcome{friend_entry.handle, friend_entry.username == "Can"};
         }},
        {"server_update: server name", 64,
         [](const std::string& text) {
             const auto state =
                 after("server_update",
                       R"({"id":"s1","name":"{}","icon_hash":")" + hash_of('d') + "\"}", text);
             // Relies on s1 being the first server in the starting state.
             return Outcome{state.my_servers[0].name,
                            state.my_servers[0].icon_hash == hash_of('d')};
         }},
        {"channel_create: channel name", 48,
         [](const std::string& text) {
             const auto state =
                 after("channel_create", R"({"id":"c9","server_id":"s1","name":"{}","position":7})",
                       text);
             const auto& channel = state.channel_map.find("c9")->second;
             return Outcome{channel.name, channel.position == 7 && channel.server_id == "s1"};
         }},
        {"channel_update: channel name", 48,
         [](const std::string& text) {
             const auto state = after("channel_update", R"({"id":"c2","name":"{}"})", text);
             const auto& channel = state.channel_map.find("c2")->second;
             // The event carries no server id, so the s1 expected here has to come from the
             // starting state: an update that cuts the name must leave the fields it doesn't
             // mention alone.
             return Outcome{channel.name, channel.server_id == "s1"};
         }},
        {"layout: category name", 48,
         [](const std::string& text) {
             // The category is defined and used in one event. Its long name must not stop channel
             // c2 from being placed under k1, which is what the second value checks.
             const auto state = after("layout",
                                      R"({"server_id":"s1","categories":[{"id":"k1","name":"{}"}],)"
                                      R"("channels":[{"id":"c2","category_id":"k1"}]})",
                                      text);
             const auto& categories = state.server_categories;
             // An empty list gives an empty name, and so a failed comparison, where reading the
             // first element would be undefined behaviour.
             return Outcome{categories.empty() ? "" : categories[0].name,
                            state.channel_map.find("c2")->second.category_id == "k1"};
         }},
        {"roles_update: role name", 100,
         [](const std::string& text) {
             const auto state = after(
                 "roles_update",
                 R"({"server_id":"s1","roles":[{"id":"r1","name":"{}","color":255,"position":2}]})",
                 text);
             const auto& roles = state.server_roles;
             return Outcome{roles.empty() ? "" : roles[0].name,
                            !roles.empty() && roles[0].color == 255};
         }},
        {"member_update: rank", 64,
         [](const std::string& text) {
             const auto state = after(
                 "member_update",
                 R"({"server_id":"s1","user_id":"u2","role":"{}","role_ids":["r1","r2"]})", text);
             const auto* member = member_of(state, "u2");
             // The rank is kept as cut text even though it is no known rank, and both role ids
             // from the same event still have to arrive.
             return Outcome{member ? member->role : "", member && member->role_ids.size() == 2};
         }},
        {"error: warning code", 64,
         [](const std::string& text) {
             const auto state = after("error", R"({"code":"{}"})", text);
             // This event has no second field to look at, so the existence of the warning stands
             // for the rest having applied.
             return Outcome{state.last_warning ? state.last_warning->code : "",
                            state.last_warning.has_value()};
         }},
    };
    // The checks are EXPECT and carry the case's name, so one failing kind of text doesn't hide
    // the others.
    for (const auto& c : cases) {
        const Outcome outcome = c.run(oversized(c.bound));
        EXPECT_EQ(outcome.kept, kept_of_oversized(c.bound)) << c.what;
        EXPECT_TRUE(outcome.rest_applied) << c.what;
        // A text at its bound is kept whole.
        EXPECT_EQ(c.run(kept_of_oversized(c.bound)).kept, kept_of_oversized(c.bound)) << c.what;
    }
}

// Runs a reader on the JSON text with the oversized text in place of {}.
template <typename Reader>
auto read_with(Reader read, std::string_view around, const std::string& text) {
    // Inside this function the name json means this string and no longer the namespace alias. As
    // in after(), the first {} is replaced and has to exist.
    std::string json(around);
    json.replace(json.find("{}"), 2, text);
    // The parsed value is a temporary that is gone after the return, so the reader's result must
    // own its data. The plain auto return type drops a reference, which gives the caller a copy.
    return read(parsed(json));
}

TEST(TextBounds, EveryKindOfTextArrivingByListIsCutAtItsBoundAndTheRestApplies) {
    using namespace server;
    // Some readers take an array and others a plain value; this adapts the first kind. A value
    // that isn't an array becomes an empty one, and at(0) in the case then throws instead of
    // reading past the end.
    const auto array_of = [](const json::value& value) {
        return value.is_array() ? value.get_array() : json::array();
    };
    const Case cases[] = {
        {"member list: display name", 32,
         [&](const std::string& text) {
             const auto members =
                 read_with([&](const json::value& v) { return read_member_list(array_of(v)); },
                           R"([{"id":"u1","username":"{}","role":"admin"}])", text);
             return Outcome{members.at(0).username, members.at(0).role == "admin"};
         }},
        {"channel list: channel name", 48,
         [&](const std::string& text) {
             const auto channels =
                 read_with([&](const json::value& v) { return read_channel_list(array_of(v)); },
                           R"([{"id":"c1","name":"{}","type":"voice"}])", text);
             return Outcome{channels.at(0).name, channels.at(0).type == "voice"};
         }},
        {"ready: server name", 64,
         [](const std::string& text) {
             const auto servers =
                 read_with(read_ready_servers, R"([{"id":"s1","name":"{}"},{"id":"s2"}])", text);
             // The second server has no name and gets the default "sunucu". Finding it there shows
             // that the long name of the first entry neither ends the list nor spills into the
             // next one.
             return Outcome{servers.at(0).name, servers.size() == 2 && servers[1].name == "sunucu"};
         }},
        {"profile: display name", 32,
         [](const std::string& text) {
             const auto profile =
                 read_with(read_profile, R"({"id":"u1","username":"{}","bio":"merhaba"})", text);
             return Outcome{profile->username, profile->bio == "merhaba"};
         }},
        {"profile: user name (handle)", 32,
         [](const std::string& text) {
             const auto profile =
                 read_with(read_profile, R"({"id":"u1","handle":"{}","bio":"merhaba"})", text);
             // This record has a handle and no display name, and it still has to give a profile.
             return Outcome{profile->handle, profile->bio == "merhaba"};
         }},
        {"profile: bio", 190,
         [](const std::string& text) {
             const auto profile =
                 read_with(read_profile, R"({"id":"u1","username":"Can","bio":"{}"})", text);
             return Outcome{profile->bio, profile->username == "Can"};
         }},
        {"relationships: display name", 32,
         [&](const std::string& text) {
             const auto friends = read_with(
                 [&](const json::value& v) { return read_relationship_list(array_of(v)); },
                 R"([{"user":{"id":"u3","username":"{}"},"status":"accepted","online":true}])",
                 text);
             return Outcome{friends.at(0).username, friends.at(0).online};
         }},
        {"blocked users: display name", 32,
         [](const std::string& text) {
             const auto users = read_with(read_user_list, R"([{"id":"u4","username":"{}"}])", text);
             return Outcome{users.at(0).username, users.at(0).id == "u4"};
         }},
        {"direct messages: the recipient's display name", 32,
         [&](const std::string& text) {
             const auto channels =
                 read_with([&](const json::value& v) { return read_dm_channel_list(array_of(v)); },
                           R"([{"id":"d1","recipients":[{"id":"u2","username":"{}"}]}])", text);
             // With one recipient the title is just that person's name, so the 32 of a display
             // name applies before the title's own limit of 200 could matter.
             return Outcome{channels.at(0).title, channels.at(0).peer_id == "u2"};
         }},
        {"ban list: reason", 500,
         [](const std::string& text) {
             const auto ban = read_with(read_ban_entry,
                                        R"({"user_id":"u5","username":"Cem","reason":"{}"})", text);
             return Outcome{ban->reason, ban->username == "Cem"};
         }},
        {"audit log: reason", 500,
         [](const std::string& text) {
             const auto entry =
                 read_with(read_audit_entry, R"({"id":"a1","action":"ban","reason":"{}"})", text);
             return Outcome{entry->reason, entry->action == "ban"};
         }},
        {"notices: body", 2000,
         [&](const std::string& text) {
             const auto notices =
                 read_with([&](const json::value& v) { return read_unread_notices(array_of(v)); },
                           R"([{"id":"n1","kind":"warning","body":"{}","read_at":null}])", text);
             return Outcome{notices.at(0).body, notices.at(0).kind == "warning"};
         }},
        {"roles: role name", 100,
         [](const std::string& text) {
             const auto roles =
                 read_with(read_roles_sorted, R"([{"id":"r1","name":"{}","position":3}])", text);
             return Outcome{roles.at(0).name, roles.at(0).position == 3};
         }},
        {"history: author's display name", 32,
         [](const std::string& text) {
             const auto message = read_with(
                 read_history_message,
                 R"({"id":"5","author":{"id":"u2","username":"{}"},"content":"selam"})", text);
             // Unlike the live event, where the name is read from the state's map, the history
             // reader puts the author's name on the message itself, so the limit has to hold on
             // this path as well.
             return Outcome{message->author_username, message->content == "selam"};
         }},
    };
    // The same two runs as for events. The largest bound, 2000, turns 102,003 bytes into 2,003:
    // 1,999 letters and the four bytes of the wide character.
    for (const auto& c : cases) {
        const Outcome outcome = c.run(oversized(c.bound));
        EXPECT_EQ(outcome.kept, kept_of_oversized(c.bound)) << c.what;
        EXPECT_TRUE(outcome.rest_applied) << c.what;
        EXPECT_EQ(c.run(kept_of_oversized(c.bound)).kept, kept_of_oversized(c.bound)) << c.what;
    }
}

// Each name is far below its own bound, so only a limit on the joined title can stop it.
// Unbounded, 5,000 names of two letters with separators between them would give 19,998 characters.
TEST(TextBounds, ADirectMessageTitleStopsAtItsBoundHoweverManyRecipients) {
    std::string recipients;
    for (int i = 0; i < 5000; ++i) {
        // The comma goes in front of each recipient but the first, because JSON allows none after
        // the last.
        if (i > 0) recipients += ',';
        recipients += R"({"id":"u)" + std::to_string(i) + R"(","username":"Ad"})";
    }
    const auto channel =
        server::read_dm_channel(parsed(R"({"id":"d1","recipients":[)" + recipients + "]}"));
    ASSERT_TRUE(channel);
    // "Ad, " is 4 characters and 50 of them make 200, so the cut falls right after a separator and
    // the title keeps that trailing comma and space.
    EXPECT_EQ(channel->title, repeated("Ad, ", 50));  // 200 characters
    // The peer is the first recipient, whatever the title had room for.
    EXPECT_EQ(channel->peer_id, "u0");
}

TEST(TextBounds, AnIdentifierOverItsBoundIsNoIdentifier) {
    // One character over the bound of 128, and all digits, so that the reader for unsigned ids has
    // no reason but the length to refuse it.
    const std::string long_id(129, '7');
    const std::string at_bound(128, '7');

    AppState state = rich_state();
    // Taken before the events, so the test doesn't depend on how many members the starting state
    // has.
    const std::size_t members = state.server_members.size();
    apply(state, "member_add", R"({"server_id":"s1","id":")" + long_id + R"(","username":"Cem"})");
    EXPECT_EQ(state.server_members.size(), members) << "a member whose id is too long";
    apply(state, "member_add", R"({"server_id":"s1","id":")" + at_bound + R"(","username":"Cem"})");
    EXPECT_EQ(state.server_members.size(), members + 1) << "an id at its bound";

    // The message still comes; only its author is unknown.
    apply(state, "message_create",
          R"({"channel_id":"c1","id":"101","author":{"id":")" + long_id +
              R"(","username":"Cem","avatar_hash":")" + long_id + R"("},"content":"selam"})");
    const auto& message = state.message_cache.at("c1").back();
    EXPECT_EQ(message.content, "selam");
    // The id is emptied and not cut to 128 characters, because a shortened id could be the id of
    // somebody else.
    EXPECT_EQ(message.sender_id, "");
    EXPECT_FALSE(state.author_names.contains(long_id));

    // A member is nothing without an id, so the whole record is refused; the two id readers below
    // likewise give no value instead of a shortened one.
    EXPECT_FALSE(server::read_member(parsed(R"({"id":")" + long_id + "\"}")));
    EXPECT_FALSE(server::json_id_string(json::value(long_id)));
    EXPECT_FALSE(server::json_unsigned_id_string(json::value(long_id)));
    EXPECT_EQ(server::json_id_string(json::value(at_bound)), at_bound);
    const auto history = server::read_history_message(
        parsed(R"({"id":"5","author":{"id":"u2","avatar_hash":")" + long_id + R"("}})"));
    ASSERT_TRUE(history);
    // An over-long hash costs the message its avatar and nothing more: the record is still read.
    EXPECT_FALSE(history->author_avatar_hash);
}

// An event whose own id is over its bound names nothing: it is dropped whole, as one without its
// id is, and nothing is shown (or cached) with an empty id. Two such events and then a sound one
// leave what the sound one alone leaves.
TEST(TextBounds, AnEventWhoseOwnIdIsOverItsBoundIsDropped) {
    const std::string long_id(300, '7');
    struct IdCase {
        const char* kind;
        const char* event;
        // The event's data with {} where its id goes.
        std::string around;
    };
    const IdCase cases[] = {
        {"message", "message_create",
         R"({"channel_id":"c1","id":"{}","author":{"id":"u2","username":"Ayse"},"content":"selam"})"},
        {"channel", "channel_create", R"({"id":"{}","server_id":"s1","name":"yeni","position":7})"},
        {"direct-message channel", "dm_create",
         R"({"channel":{"id":"{}"},"members":[{"id":"u8","username":"Cem"}]})"},
        {"member", "member_add", R"({"server_id":"s1","id":"{}","username":"Cem"})"},
        {"friend", "friend_update", R"({"user":{"id":"{}","username":"Can"},"status":"accepted"})"},
    };
    for (const IdCase& c : cases) {
        // Builds the same event with a given id, so the dropped and the sound event differ in the
        // id alone.
        const auto with_id = [&](const std::string& id) {
            std::string data = c.around;
            data.replace(data.find("{}"), 2, id);
            return data;
        };
        AppState state = rich_state();
        // Default effects mean that the dropped event asks for no follow-up work, in addition to
        // leaving the state as it was.
        EXPECT_EQ(apply(state, c.event, with_id(long_id)), EventEffects{}) << c.kind;
        // Compares the whole state with a fresh one, so a stray entry under an empty id in any
        // compared field would show. This needs rich_state() to build the same state each time.
        EXPECT_EQ(state, rich_state()) << c.kind;
        apply(state, c.event, with_id(long_id));
        apply(state, c.event, with_id("901"));

        AppState sound = rich_state();
        apply(sound, c.event, with_id("901"));
        // Without this the comparison below would prove nothing: if the sound event had no effect,
        // both states would be equal for the wrong reason.
        EXPECT_NE(sound, rich_state()) << c.kind << ": the sound event changed nothing";
        EXPECT_EQ(state, sound) << c.kind;
    }
}

// The name every message item repeats: a 1 MB one is held to its bound, so 200 messages from its
// author make a snapshot a few kilobytes from a short name's, not 200 MB.
TEST(TextBounds, ALongAuthorNameDoesNotMultiplyIntoTheSnapshot) {
    const auto snapshot_size = [](const std::string& name) {
        AppState state = rich_state();
        // The name arrives by both routes, once for the member and then again with each message,
        // so a limit missing on either one would show in the size.
        apply(state, "user_update", R"({"user_id":"u2","username":")" + name + "\"}");
        for (int i = 0; i < 200; ++i) {
            apply(state, "message_create",
                  R"({"channel_id":"c1","id":")" + std::to_string(1000 + i) +
                      R"(","author":{"id":"u2","username":")" + name + R"("},"content":"mesaj"})");
        }
        // The second argument is the same for both names, so the two sizes differ only through the
        // name.
        return shell::encode_state_mirror(state, 1'700'000'000'000).size();
    };
    const std::size_t short_name = snapshot_size("Ayse");
    const std::size_t long_name = snapshot_size(std::string(1 << 20, 'a'));
    // A name cut to 32 letters is 28 bytes longer than "Ayse". Repeated in 200 messages that is
    // 5,600 bytes, well within the 16,384 allowed here, while one uncut name alone would go far
    // over it.
    EXPECT_LE(long_name, short_name + 16 * 1024)
        << "short name: " << short_name << " bytes, 1 MB name: " << long_name << " bytes";
}

}  // namespace
}  // namespace pelmaris::gateway
