// The reducer's message events: the cache, unread counts, acknowledgements and notifications,
// and the cache work handed back to the gateway reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/gateway/event_reducer.h"
#include "core/server/message_retention.h"
#include "tests/core/gateway/event_fixtures.h"

namespace pelmaris::gateway {
namespace {

using shell::AppState;
using shell::PendingAck;
using shell::PendingNotification;
using shell::ReadPosition;
using testing::apply;
using testing::rich_state;

std::string message_event(const std::string& channel, const std::string& id,
                          const std::string& author, const std::string& content = "selam") {
    return R"({"channel_id":")" + channel + R"(","id":")" + id + R"(","author":{"id":")" + author +
           R"(","username":"Ayse"},"content":")" + content + R"("})";
}

// In rich_state the user looks at c1 (read up to 100), c2 has 2 unread (read 5, newest 7), and
// c3 is muted.
TEST(MessageCreateUnread, ReadStateAcknowledgementsAndNotifications) {
    struct Case {
        const char* name;
        void (*arrange)(AppState&);
        const char* channel;
        const char* id;
        const char* author;
        ReadPosition expected;
        std::vector<PendingAck> acks;
        std::size_t notifications;
    };
    auto none = [](AppState&) {};
    const Case cases[] = {
        {"active channel, focused: read at once and acknowledged",
         none,
         "c1",
         "101",
         "u2",
         {101, 101, 0},
         {{"c1", "101"}},
         0},
        {"active channel, unfocused: unread and notified",
         [](AppState& s) { s.window_unfocused = true; },
         "c1",
         "101",
         "u2",
         {100, 101, 1},
         {},
         1},
        {"my own message in the active channel", none, "c1", "101", "me", {101, 101, 0}, {}, 0},
        {"my own message elsewhere marks that channel read",
         none,
         "c2",
         "8",
         "me",
         {8, 8, 0},
         {},
         0},
        {"another channel: unread and notified", none, "c2", "8", "u2", {5, 8, 3}, {}, 1},
        {"a muted channel counts unread without a notification",
         none,
         "c3",
         "201",
         "u2",
         {0, 201, 1},
         {},
         0},
        {"a muted server counts unread without a notification",
         [](AppState& s) { s.muted_ids.insert("s1"); },
         "c2",
         "8",
         "u2",
         {5, 8, 3},
         {},
         0},
        {"notifications off",
         [](AppState& s) { s.notifications_off = true; },
         "c2",
         "8",
         "u2",
         {5, 8, 3},
         {},
         0},
        {"the friends page hides the active channel",
         [](AppState& s) {
             s.home_active = true;
             s.friends_open = true;
         },
         "c1",
         "101",
         "u2",
         {100, 101, 1},
         {},
         1},
        {"a direct message being viewed is acknowledged",
         [](AppState& s) {
             s.home_active = true;
             s.active_channel_id = "d1";
         },
         "d1",
         "300",
         "u2",
         {300, 300, 0},
         {{"d1", "300"}},
         0},
        {"an older message in the viewed channel is still acknowledged",
         none,
         "c1",
         "50",
         "u2",
         {100, 100, 0},
         {{"c1", "50"}},
         0},
        {"an older message elsewhere counts nothing but notifies",
         none,
         "c2",
         "6",
         "u2",
         {5, 7, 2},
         {},
         1},
        {"an id that is no number counts as 0", none, "c2", "abc", "u2", {5, 7, 2}, {}, 1},
        {"an id that is no number is not acknowledged",
         none,
         "c1",
         "12a",
         "u2",
         {100, 100, 0},
         {},
         0},
        {"a blocked author only moves the newest id",
         [](AppState& s) { s.blocked_ids.edit().insert("u2"); },
         "c2",
         "8",
         "u2",
         {5, 8, 2},
         {},
         0},
        {"a blocked author in the viewed channel is not acknowledged",
         [](AppState& s) { s.blocked_ids.edit().insert("u2"); },
         "c1",
         "101",
         "u2",
         {100, 101, 0},
         {},
         0},
        {"the unread count stops at 100",
         [](AppState& s) {
             s.read_states.edit("c2") = {0, 100, 100};
         },
         "c2",
         "101",
         "u2",
         {0, 101, 100},
         {},
         1},
        {"a message not newer than the last read one adds no unread",
         [](AppState& s) {
             s.read_states.edit("c2") = {9, 7, 0};
         },
         "c2",
         "8",
         "u2",
         {9, 8, 0},
         {},
         1},
        {"without a user id nothing is my own",
         [](AppState& s) { s.my_user_id.clear(); },
         "c2",
         "8",
         "",
         {5, 8, 3},
         {},
         1},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        c.arrange(state);
        apply(state, "message_create", message_event(c.channel, c.id, c.author), 11);
        EXPECT_EQ(state.read_states.at(c.channel), c.expected) << c.name;
        EXPECT_EQ(state.pending_acks, c.acks) << c.name;
        EXPECT_EQ(state.pending_notifications.size(), c.notifications) << c.name;
        ASSERT_FALSE(state.message_cache.at(c.channel).empty()) << c.name;
        EXPECT_EQ(state.message_cache.at(c.channel).back().id, c.id) << c.name;
    }
}

TEST(MessageCreateUnread, ARepeatedMessageChangesNothingMore) {
    AppState state = rich_state();
    state.window_unfocused = true;
    apply(state, "message_create", message_event("c2", "8", "u2"));
    const AppState once = state;
    const auto effects = apply(state, "message_create", message_event("c2", "8", "u2"));
    EXPECT_EQ(state, once);
    EXPECT_EQ(state.read_states.at("c2").unread_count, 3u);
    EXPECT_EQ(state.pending_notifications.size(), 1u);
    // The cache row is written again (it is keyed by id).
    ASSERT_TRUE(effects.message_to_store.has_value());
    EXPECT_EQ(effects.message_to_store->id, "8");
}

TEST(MessageCreateCache, MessagesAreKeptInArrivalOrderWithoutTimeOrType) {
    AppState state = rich_state();
    apply(state, "message_create", message_event("c1", "102", "u2", "ilk"));
    apply(state, "message_create", message_event("c1", "101", "u2", "ikinci"));
    apply(state, "message_create", R"({"channel_id":"c2","id":"103","author":{}})");
    const auto& c1 = state.message_cache.at("c1");
    ASSERT_EQ(c1.size(), 3u);
    EXPECT_EQ(c1[1], (shell::Message{"102", "c1", "u2", "ilk", 0, 0}));
    EXPECT_EQ(c1[2], (shell::Message{"101", "c1", "u2", "ikinci", 0, 0}));
    // A channel without a list gets one; missing texts are empty. A message without its id is
    // no message.
    apply(state, "message_create", R"({"channel_id":"c2","author":{},"content":"kimliksiz"})");
    ASSERT_EQ(state.message_cache.at("c2").size(), 1u);
    EXPECT_EQ(state.message_cache.at("c2")[0], (shell::Message{"103", "c2", "", "", 0, 0}));
}

std::string repeated(std::string_view character, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += character;
    return text;
}

std::string message_with_content(const std::string& channel, const std::string& content) {
    boost::json::object data{{"channel_id", channel},
                             {"id", "900"},
                             {"author", {{"id", "u7"}, {"username", "Yabanci"}}},
                             {"content", content}};
    return boost::json::serialize(data);
}

// A message the server could not have sent the user changes nothing but the sequence number:
// no name learned, no list, no unread mark, no notification, nothing for the store.
TEST(MessageCreateRefused, NothingOfTheEventIsTakenIn) {
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"a channel the user does not have", message_with_content("zz", "selam")},
        {"one character over the server's limit", message_with_content("c2", repeated("a", 4001))},
        {"over the limit in two-byte characters", message_with_content("c2", repeated("ğ", 4001))},
        {"over the limit in four-byte characters",
         message_with_content("c2", repeated("\U0001F600", 4001))},
        {"eight mebibytes", message_with_content("c2", std::string(8 << 20, 'x'))},
        {"no channel", R"({"id":"900","author":{"id":"u7","username":"Yabanci"}})"},
        {"an empty channel", message_with_content("", "selam")},
        {"a channel that is no text",
         R"({"channel_id":5,"id":"900","author":{"id":"u7","username":"Yabanci"}})"},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        state.window_unfocused = true;
        AppState expected = state;
        expected.last_seq = 11;
        const auto effects = apply(state, "message_create", c.data, 11);
        EXPECT_EQ(state, expected) << c.name;
        EXPECT_EQ(effects, EventEffects{}) << c.name;
    }
}

TEST(MessageCreateRefused, ContentUpToTheServersLimitIsTaken) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"4000 one-byte characters", repeated("a", 4000)},
        {"4000 two-byte characters", repeated("ğ", 4000)},
        {"4000 four-byte characters", repeated("\U0001F600", 4000)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        const auto effects = apply(state, "message_create", message_with_content("c2", c.content));
        ASSERT_EQ(state.message_cache.at("c2").size(), 1u) << c.name;
        EXPECT_EQ(state.message_cache.at("c2")[0].content, c.content) << c.name;
        ASSERT_TRUE(effects.message_to_store.has_value()) << c.name;
        EXPECT_EQ(effects.message_to_store->content, c.content) << c.name;
    }
}

// Each channel keeps its newest kKeptMessagesPerChannel messages; the one after drops the
// oldest, and the held count the reader forwards to the store's count stays put.
TEST(MessageRetention, AChannelKeepsItsNewestMessages) {
    constexpr std::size_t kept = server::kKeptMessagesPerChannel;
    AppState state = rich_state();
    for (std::size_t i = 0; i < kept; ++i) {
        const auto effects =
            apply(state, "message_create", message_event("c2", std::to_string(1000 + i), "u2"));
        ASSERT_EQ(effects.kept_change, 1) << i;
    }
    const auto effects =
        apply(state, "message_create", message_event("c2", std::to_string(1000 + kept), "u2"));
    EXPECT_EQ(effects.kept_change, 0);
    ASSERT_TRUE(effects.message_to_store.has_value());
    const auto& c2 = state.message_cache.at("c2");
    ASSERT_EQ(c2.size(), kept);
    EXPECT_EQ(c2.front().id, "1001");
    EXPECT_EQ(c2.back().id, std::to_string(1000 + kept));
    // The newcomer is still counted as unread; other channels keep what they had.
    EXPECT_EQ(state.read_states.at("c2").last_message_id, 1000 + kept);
    EXPECT_EQ(state.message_cache.at("c1").size(), 1u);

    // A deletion makes room again, so the next message adds one.
    apply(state, "message_delete", R"({"id":"1100","channel_id":"c2"})");
    EXPECT_EQ(apply(state, "message_create", message_event("c2", "5000", "u2")).kept_change, 1);
    EXPECT_EQ(state.message_cache.at("c2").size(), kept);
}

TEST(MessageCreateCache, AuthorNamesAndAvatarsLearnedFromMessages) {
    const std::string other_hash(64, 'c');
    AppState state = rich_state();
    const std::uint64_t names_before = state.author_names.stamp();
    apply(state, "message_create",
          R"({"channel_id":"c2","id":"8","author":{"id":"u2","username":"Ayse2","avatar_hash":")" +
              other_hash + R"("}})");
    EXPECT_EQ(state.author_names.at("u2"), "Ayse2");
    // A name learned tells the snapshot builder; the same name again leaves what it derived.
    const std::uint64_t names_learned = state.author_names.stamp();
    EXPECT_NE(names_learned, names_before);
    apply(state, "message_create",
          R"({"channel_id":"c2","id":"8b","author":{"id":"u2","username":"Ayse2"}})");
    EXPECT_EQ(state.author_names.stamp(), names_learned);
    // An avatar already known is kept.
    EXPECT_EQ(state.avatar_hashes.at("u2"), std::string(64, 'b'));

    apply(state, "message_create",
          R"({"channel_id":"c2","id":"9","author":{"id":"u7","username":"","avatar_hash":"any"}})");
    EXPECT_FALSE(state.author_names.contains("u7"));
    // This path takes any text as the hash.
    EXPECT_EQ(state.avatar_hashes.at("u7"), "any");

    apply(state, "message_create", R"({"channel_id":"c2","id":"10","author":{"username":"Kim"}})");
    EXPECT_FALSE(state.author_names.contains(""));
}

TEST(MessageCreateNotification, TitleNamesTheChannelAndServerAndTheBodyFollowsPreferences) {
    struct Case {
        const char* name;
        void (*arrange)(AppState&);
        const char* channel;
        PendingNotification expected;
    };
    const Case cases[] = {
        {"server channel", [](AppState&) {}, "c2", {"Ayse \u00B7 #sohbet (Oyun)", "selam", "c2"}},
        {"hidden content",
         [](AppState& s) { s.content_hidden = true; },
         "c2",
         {"Ayse \u00B7 #sohbet (Oyun)", "", "c2"}},
        {"direct message", [](AppState&) {}, "d1", {"Ayse", "selam", "d1"}},
        {"server not in my list",
         [](AppState& s) { s.channel_map.edit()["c9"] = shell::testing::text_channel("s9", "x"); },
         "c9",
         {"Ayse \u00B7 #x ()", "selam", "c9"}},
        {"channel without a server",
         [](AppState& s) { s.channel_map.edit()["c9"] = shell::testing::channel("text", {}, "y"); },
         "c9",
         {"Ayse \u00B7 #y ()", "selam", "c9"}},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        c.arrange(state);
        apply(state, "message_create", message_event(c.channel, "900", "u2"));
        ASSERT_EQ(state.pending_notifications.size(), 1u) << c.name;
        EXPECT_EQ(state.pending_notifications[0], c.expected) << c.name;
    }
}

// The characters of a plain text that stand outside every embedding, override and isolate (the
// explicit rules of the bidirectional algorithm; the controls themselves left out): the text
// whose order no user value can change.
std::string outside_every_isolate(std::string_view text) {
    enum Opened { Embedding, Isolate };
    std::vector<Opened> open;
    std::string outside;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character = text.substr(at, length);
        at += length;
        if (character >= "\u202A" && character <= "\u202E" && character != "\u202C") {
            open.push_back(Embedding);
        } else if (character == "\u202C") {
            if (!open.empty() && open.back() == Embedding) open.pop_back();
        } else if (character >= "\u2066" && character <= "\u2068") {
            open.push_back(Isolate);
        } else if (character == "\u2069") {
            const auto isolate = std::find(open.rbegin(), open.rend(), Isolate);
            if (isolate != open.rend()) open.erase(std::prev(isolate.base()), open.end());
        } else if (open.empty()) {
            outside += character;
        }
    }
    return outside;
}

TEST(MessageCreateNotification, DirectionControlsInANameReorderNothingElseOfTheTitle) {
    struct Control {
        const char* name;
        const char* character;
    };
    const Control controls[] = {
        {"override", "\u202E"}, {"embedding", "\u202B"}, {"unclosed isolate", "\u2067"}};
    struct Place {
        const char* name;
        void (*name_it)(AppState&, std::string&, const std::string&);
        // The title's text outside every isolate once the named value is isolated.
        const char* outside;
    };
    const Place places[] = {
        {"author",
         [](AppState&, std::string& author, const std::string& control) {
             author = control + "Ayse";
         },
         " \u00B7 #sohbet (Oyun)"},
        {"channel",
         [](AppState& s, std::string&, const std::string& control) {
             s.channel_map.edit()["c2"] = shell::testing::text_channel("s1", control + "sohbet", 1);
         },
         "Ayse \u00B7 # (Oyun)"},
        {"server",
         [](AppState& s, std::string&, const std::string& control) {
             s.my_servers.edit()[0].name = control + "Oyun";
         },
         "Ayse \u00B7 #sohbet ()"},
    };
    for (const auto& place : places) {
        for (const auto& control : controls) {
            const std::string where = std::string(place.name) + " with an " + control.name;
            AppState state = rich_state();
            std::string author = "Ayse";
            place.name_it(state, author, control.character);
            apply(state, "message_create",
                  R"({"channel_id":"c2","id":"900","author":{"id":"u2","username":")" + author +
                      R"("},"content":"selam"})");
            ASSERT_EQ(state.pending_notifications.size(), 1u) << where;
            const std::string& title = state.pending_notifications[0].title;
            EXPECT_EQ(outside_every_isolate(title), place.outside) << where;
            // The value itself is all there.
            EXPECT_NE(title.find(std::string(control.character)), std::string::npos) << where;
        }
    }
}

TEST(MessageCreateNotification, AuthorWithoutNameGivesAnEmptyTitle) {
    AppState state = rich_state();
    apply(state, "message_create", R"({"channel_id":"d1","id":"5","author":{"id":"u2"}})");
    ASSERT_EQ(state.pending_notifications.size(), 1u);
    EXPECT_EQ(state.pending_notifications[0].title, "");
}

TEST(MessageEffects, TheReaderGetsTheCacheWorkOfMessageEvents) {
    AppState state = rich_state();
    auto effects = apply(state, "message_create", message_event("c2", "8", "u2", "metin"));
    EXPECT_EQ(effects.message_to_store, (server::store::StoredMessage{"8", "c2", "u2", "metin"}));
    EXPECT_EQ(effects.message_to_delete, std::nullopt);

    // An event the reducer cannot place is not written.
    effects = apply(state, "message_create", R"({"id":"9","content":"x"})");
    EXPECT_EQ(effects, EventEffects{});

    // A deletion is handed on by id, even for a channel the client does not hold.
    effects = apply(state, "message_delete", R"({"id":"77","channel_id":"nowhere"})");
    EXPECT_EQ(effects.message_to_delete, "77");
    effects = apply(state, "message_delete", R"({"id":""})");
    EXPECT_EQ(effects.message_to_delete, "");
    effects = apply(state, "message_delete", R"({"id":77,"channel_id":"c1"})");
    EXPECT_EQ(effects, EventEffects{});

    effects = apply(state, "mute_update", R"({"target_id":"c1","muted":true})");
    EXPECT_EQ(effects, EventEffects{});
}

TEST(MessageEffects, TheHeldMessagesChangeIsHandedOnForTheCacheCount) {
    struct Case {
        const char* name;
        const char* event;
        std::string data;
        std::int64_t kept_change;
    };
    const Case cases[] = {
        {"a new message", "message_create", message_event("c2", "8", "u2"), 1},
        {"the same message again", "message_create", message_event("c1", "100", "u2"), 0},
        {"a blocked author's message", "message_create", message_event("c1", "9", "blocked"), 1},
        {"a held message deleted", "message_delete", R"({"id":"100","channel_id":"c1"})", -1},
        {"a message never held deleted", "message_delete", R"({"id":"55","channel_id":"c1"})", 0},
        {"a deletion in a channel not held", "message_delete", R"({"id":"1","channel_id":"zz"})",
         0},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        state.blocked_ids.edit().insert("blocked");
        state.message_cache.edit("c1").push_back(shell::testing::message("100", "c1", "u2"));
        // A copy the cache keeps as one row.
        state.message_cache.edit("c1").push_back(shell::testing::message("100", "c1", "u2"));
        EXPECT_EQ(apply(state, c.event, c.data).kept_change, c.kept_change) << c.name;
    }
}

TEST(MessageDelete, RemovesEveryCopyAndKeepsTheReadState) {
    AppState state = rich_state();
    state.message_cache.edit("c1").push_back(shell::testing::message("101", "c1", "u2"));
    state.message_cache.edit("c1").push_back(shell::testing::message("100", "c1", "u2"));
    apply(state, "message_delete", R"({"id":"100","channel_id":"c1"})");
    ASSERT_EQ(state.message_cache.at("c1").size(), 1u);
    EXPECT_EQ(state.message_cache.at("c1")[0].id, "101");
    EXPECT_EQ(state.read_states.at("c1"), (ReadPosition{100, 100, 0}));

    // The id must be in the named channel's list.
    apply(state, "message_delete", R"({"id":"101","channel_id":"c2"})");
    EXPECT_EQ(state.message_cache.at("c1").size(), 1u);
    EXPECT_FALSE(state.message_cache.contains("c2"));
}

// What a fresh read of my read states would show once unread messages are deleted: the server
// counts only the messages it still holds.
TEST(MessageDelete, AnUnreadMessageDeletedCountsNoMore) {
    struct Case {
        const char* name;
        std::vector<const char*> deleted;
        ReadPosition expected;
    };
    // c2 starts read up to 5; messages 6 and 7 arrive from u2 and count as unread.
    const Case cases[] = {
        {"both unread messages deleted", {"6", "7"}, ReadPosition{5, 5, 0}},
        {"the newest deleted", {"7"}, ReadPosition{5, 6, 1}},
        {"the older deleted", {"6"}, ReadPosition{5, 7, 1}},
        {"a message never held deleted", {"9"}, ReadPosition{5, 7, 2}},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        state.read_states.edit("c2") = ReadPosition{5, 5, 0};
        apply(state, "message_create", message_event("c2", "6", "u2"));
        apply(state, "message_create", message_event("c2", "7", "u2"));
        ASSERT_EQ(state.read_states.at("c2"), (ReadPosition{5, 7, 2})) << c.name;
        for (const char* id : c.deleted) {
            apply(state, "message_delete",
                  std::string(R"({"id":")") + id + R"(","channel_id":"c2"})");
        }
        EXPECT_EQ(state.read_states.at("c2"), c.expected) << c.name;
    }
}

TEST(ReadStateEvent, RaisesTheLastReadIdAndClearsTheCountWhenCaughtUp) {
    struct Case {
        const char* name;
        const char* data;
        const char* channel;
        ReadPosition expected;
    };
    const Case cases[] = {
        {"caught up", R"({"channel_id":"c2","last_read_id":"7"})", "c2", {7, 7, 0}},
        {"beyond the newest", R"({"channel_id":"c2","last_read_id":"+9"})", "c2", {9, 7, 0}},
        {"partly read keeps the count",
         R"({"channel_id":"c2","last_read_id":"6"})",
         "c2",
         {6, 7, 2}},
        {"never falls back", R"({"channel_id":"c2","last_read_id":"3"})", "c2", {5, 7, 2}},
        {"an unreadable id reads as 0",
         R"({"channel_id":"c2","last_read_id":"x"})",
         "c2",
         {5, 7, 2}},
        {"a new channel is created", R"({"channel_id":"n","last_read_id":"4"})", "n", {4, 0, 0}},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        apply(state, "read_state", c.data);
        EXPECT_EQ(state.read_states.at(c.channel), c.expected) << c.name;
        EXPECT_TRUE(state.pending_acks.empty()) << c.name;
    }
}

TEST(DmCreate, TheChannelIsNamedAfterTheFirstMemberThatIsNotMe) {
    struct Case {
        const char* name;
        const char* members;
        const char* title;
        std::optional<std::string> peer;
    };
    const Case cases[] = {
        {"me first", R"([{"id":"me","username":"Ben"},{"id":"u5","username":"Can"}])", "Can", "u5"},
        {"all me", R"([{"id":"me","username":"Ben"}])", "DM", std::nullopt},
        {"no members", "null", "DM", std::nullopt},
        {"a member without a text id is picked", R"([{"id":5,"username":"Num"},{"id":"u6"}])",
         "Num", std::nullopt},
        {"a member without a name", R"([{"id":"u6","username":7}])", "DM", "u6"},
        {"an empty name stays empty", R"([{"id":"u6","username":""}])", "", "u6"},
    };
    for (const auto& c : cases) {
        AppState state = rich_state();
        apply(state, "dm_create",
              std::string(R"({"channel":{"id":"d1"},"members":)") + c.members + "}");
        auto expected = shell::testing::dm_channel(c.title, c.peer);
        EXPECT_EQ(state.channel_map.at("d1"), expected) << c.name;
    }
}

}  // namespace
}  // namespace pelmaris::gateway
