// The channel history loader: the REST read (reversal, skipped elements, replies that are not a
// list), the merge into AppState, and the background task through the assembled core against the
// test chat server (loaded once per connection and kept on disk, the disk copy when the server
// fails, one token renewal, channels that are never loaded).
#include "core/commands/history.h"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/block_on.h"
#include "core/server/message_retention.h"
#include "tests/core/commands/core_app_fixture.h"
#include "tests/core/server/store_fixture.h"
#include "tests/testserver/faults.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using server::HistoryMessage;
using shell::AppState;
using testserver::Fault;

std::vector<std::string> ids_of(const std::vector<HistoryMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& message : messages) ids.push_back(message.id);
    return ids;
}

std::vector<std::string> cached_ids(const AppState& state, const std::string& channel_id) {
    std::vector<std::string> ids;
    const auto list = state.message_cache.find(channel_id);
    if (list == state.message_cache.end()) return ids;
    for (const auto& message : list->second) ids.push_back(message.id);
    return ids;
}

// --- fetch_channel_history against scripted replies

class FetchHistoryTest : public ::testing::Test {
  public:
    void SetUp() override {
        server.start();
        const auto user = server.model().add_account(
            {.email = kEmail, .password = kPassword, .handle = "ali", .username = "Ali"});
        token = server.model().issue_tokens(user).access_token;
    }
    void TearDown() override { server.stop(); }

    base::Result<std::vector<HistoryMessage>, server::RestError> fetch(const std::string& channel) {
        return base::block_on(fetch_channel_history(server.base_url(), token, channel));
    }

    testserver::TestServer server;
    std::string token;
};

TEST_F(FetchHistoryTest, ReadsTheReplyOldestFirstAndSkipsUnusableElements) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"newest first becomes oldest first",
         R"([{"id":"30","content":"c"},{"id":"20","content":"b"},{"id":"10","content":"a"}])",
         {"10", "20", "30"}},
        {"numeric, empty and missing ids are skipped",
         R"([{"id":"3"},{"id":2},{"id":""},{"content":"x"},{"id":"1"}])",
         {"1", "3"}},
        {"content over the server's limit is skipped, content at it kept",
         R"([{"id":"3","content":")" + std::string(4001, 'x') + R"("},{"id":"2","content":")" +
             std::string(4000, 'x') + R"("}])",
         {"2"}},
        {"an object is no list", R"({"id":"1"})", {}},
        {"null is no list", "null", {}},
        {"an empty body reads as null", "", {}},
        {"an empty list", "[]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.faults().clear();
        server.faults().script({.method = "GET", .path = "/api/v1/channels/77/messages"},
                               Fault::reply(200, c.body));
        auto fetched = fetch("77");
        ASSERT_TRUE(fetched.ok()) << server::rest_error_detail(fetched.error());
        EXPECT_EQ(ids_of(*fetched), c.ids);
    }
}

TEST_F(FetchHistoryTest, ReadsTheAuthorAndAsksForOneHundred) {
    server.faults().script(
        {.method = "GET", .path = "/api/v1/channels/77/messages"},
        Fault::reply(200, R"([{"id":"5","channel_id":"baska","content":"selam",)"
                          R"("author":{"id":"u1","username":"Ayse","avatar_hash":"h1"}}])"));
    auto fetched = fetch("77");
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched->size(), 1u);
    const HistoryMessage& message = fetched->front();
    EXPECT_EQ(message.author_id, "u1");
    EXPECT_EQ(message.author_username, "Ayse");
    EXPECT_EQ(message.author_avatar_hash, std::optional<std::string>("h1"));
    EXPECT_EQ(message.content, "selam");
    const auto logged = server.requests().matching("GET", "/api/v1/channels/77/messages");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().request.query, "limit=100");
}

TEST_F(FetchHistoryTest, FailuresAndOddIdsComeBackAsErrors) {
    server.faults().script({.method = "GET", .path = "/api/v1/channels/77/messages"},
                           Fault::reply(500, "bozuk"));
    auto failed = fetch("77");
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(server::rest_error_message(failed.error()).find("kanal gecmisi basarisiz"),
              std::string::npos)
        << server::rest_error_message(failed.error());

    // The id stays one path segment; ids that would change the path are refused locally.
    auto slashed = fetch("a/b");
    EXPECT_EQ(server.requests().count("GET", "/api/v1/channels/a%2Fb/messages"), 1u);
    EXPECT_FALSE(slashed.ok());  // no such channel
    const std::size_t before = server.requests().all().size();
    for (const std::string id : {"", ".", ".."}) {
        auto refused = fetch(id);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(server::rest_error_message(refused.error()), "gecersiz kimlik: " + id);
    }
    EXPECT_EQ(server.requests().all().size(), before);
}

// --- merge_channel_history

HistoryMessage loaded(std::string id, std::string author = "u1", std::string name = "",
                      std::optional<std::string> avatar = std::nullopt) {
    return HistoryMessage{std::move(id),   "ignored",         std::move(author),
                          std::move(name), std::move(avatar), "metin"};
}

TEST(MergeChannelHistory, AddsNewMessagesSortedByNumericIdAndKeepsKnownOnes) {
    struct Case {
        const char* name;
        std::vector<shell::Message> cached;
        std::vector<HistoryMessage> messages;
        std::vector<std::string> ids;
    };
    const shell::Message live{"20", "c", "u9", "canli", 1234, 3};
    const std::vector<Case> cases = {
        {"into an empty channel",
         {},
         {loaded("10"), loaded("9"), loaded("100")},
         {"9", "10", "100"}},
        {"a known id keeps the gateway's message",
         {live},
         {loaded("10"), loaded("20"), loaded("30")},
         {"10", "20", "30"}},
        {"duplicates inside one merge count once", {}, {loaded("7"), loaded("7")}, {"7"}},
        {"plus sign, and unreadable ids sort as zero",
         {},
         {loaded("10"), loaded("+5"), loaded("abc")},
         {"abc", "+5", "10"}},
        {"too large for 64 bits sorts as zero",
         {},
         {loaded("3"), loaded("99999999999999999999")},
         {"99999999999999999999", "3"}},
        {"equal keys keep their order",
         {},
         {loaded("x"), loaded("y"), loaded("1")},
         {"x", "y", "1"}},
        {"nothing loaded still makes the list", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        if (!c.cached.empty()) state.message_cache.edit("c") = c.cached;
        merge_channel_history(state, "c", c.messages);
        ASSERT_TRUE(state.message_cache.contains("c"));
        EXPECT_EQ(cached_ids(state, "c"), c.ids);
        for (const auto& message : state.message_cache.at("c")) {
            EXPECT_EQ(message.channel_id, "c");
            if (message.id == "20" && !c.cached.empty()) {
                EXPECT_EQ(message, live);
            } else {
                EXPECT_EQ(message.timestamp, 0u);
                EXPECT_EQ(message.type, 0);
                EXPECT_EQ(message.sender_id, "u1");
            }
        }
    }
}

// A page merged into a channel that holds the bound's worth keeps the newest by id: a page of
// older messages adds nothing, a page of newer ones pushes the oldest out.
TEST(MergeChannelHistory, KeepsTheNewestOfTheBound) {
    constexpr std::size_t kept = server::kKeptMessagesPerChannel;
    struct Case {
        const char* name;
        std::uint64_t first_loaded;  // ids first_loaded .. first_loaded + 99 are loaded
        std::string oldest;          // the oldest id held afterwards
        std::string newest;
    };
    const Case cases[] = {
        {"an older page", 1, "1000", std::to_string(1000 + kept - 1)},
        {"a newer page", 5000, std::to_string(1000 + 100), "5099"},
        {"an overlapping page", 1000 + kept - 50, "1050", std::to_string(1000 + kept + 49)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        auto& held = state.message_cache.edit("c");
        for (std::size_t i = 0; i < kept; ++i) {
            held.push_back(shell::Message{std::to_string(1000 + i), "c", "u1", "canli", 0, 0});
        }
        std::vector<HistoryMessage> page;
        for (std::uint64_t i = 0; i < 100; ++i)
            page.push_back(loaded(std::to_string(c.first_loaded + i)));
        merge_channel_history(state, "c", page);
        const auto ids = cached_ids(state, "c");
        ASSERT_EQ(ids.size(), kept);
        EXPECT_EQ(ids.front(), c.oldest);
        EXPECT_EQ(ids.back(), c.newest);
    }
}

TEST(MergeChannelHistory, LearnsNamesButNeverReplacesAKnownAvatar) {
    AppState state;
    state.avatar_hashes.edit()["u1"] = "eski";
    state.author_names.edit()["u1"] = "Eski Ad";
    state.author_names.edit()["u3"] = "Kalir";
    merge_channel_history(state, "c",
                          {loaded("1", "u1", "Yeni Ad", "yeni"), loaded("2", "u2", "Veli", "h2"),
                           loaded("3", "u2", "", "h3"), loaded("4", "u3", "", std::nullopt)});
    EXPECT_EQ(state.author_names.at("u1"), "Yeni Ad");
    EXPECT_EQ(state.avatar_hashes.at("u1"), "eski");
    EXPECT_EQ(state.author_names.at("u2"), "Veli");
    EXPECT_EQ(state.avatar_hashes.at("u2"), "h2");
    EXPECT_EQ(state.author_names.at("u3"), "Kalir");
    EXPECT_FALSE(state.avatar_hashes.contains("u3"));
}

// --- the background task through the assembled core

class HistoryTaskTest : public CoreAppFixture {
  public:
    void SetUp() override {
        CoreAppFixture::SetUp();
        server_id = server.model().create_server(ali, "Bahce");
        const auto channels = server.model().channels_of(ali, server_id);
        ASSERT_TRUE(channels.ok());
        ASSERT_FALSE(channels->empty());
        genel = channels->front().id;
    }

    // Short polls by default: the task runs many passes while a test waits on a condition.
    void start_fast_app(std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
        auto opts = options();
        opts.history_poll_pause = pause;
        opts.load_history = true;
        app.emplace(memory, opts);
        ASSERT_TRUE(app->setup().ok());
        ASSERT_TRUE(eventually([&] { return state().auto_login.empty(); }));
        subscribe();
    }

    std::string history_path(const std::string& channel_id) {
        return "/api/v1/channels/" + channel_id + "/messages";
    }

    std::size_t fetches(const std::string& channel_id) {
        return server.requests().count("GET", history_path(channel_id));
    }

    std::vector<std::string> kept_ids(const std::string& channel_id) {
        auto rows = base::block_on(store().recent_messages(channel_id, 1000));
        std::vector<std::string> ids;
        if (!rows.ok()) return ids;
        for (const auto& row : *rows) ids.push_back(row.id);
        return ids;
    }

    // A text channel the server knows, shown to the logged-in core as the gateway would.
    std::string add_text_channel(const std::string& name) {
        const std::string id = server.model().add_channel(server_id, name);
        edit([&](AppState& s) {
            s.channel_map.edit()[id] = shell::ChannelRecord{name, "text", server_id};
        });
        return id;
    }

    // A short bounded watch that the loader does not ask for the channel.
    bool never_fetched(const std::string& channel_id) {
        return !eventually([&] { return fetches(channel_id) > 0; }, std::chrono::milliseconds(100));
    }

    void activate(const std::string& channel_id) {
        edit([&](AppState& s) { s.active_channel_id = channel_id; });
    }

    // The number of messages the last snapshot pushed to the page shows.
    int last_pushed_message_count() {
        if (!channel) return -1;
        int count = -1;
        for (const auto& bytes : channel->packets()) {
            auto packet = shell::decode_core_packet(bytes);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) count = mirror.messages_size();
        }
        return count;
    }

    // Orman, Veli's server with one message in its #genel and the invite code ORMAN.
    struct OtherServer {
        std::string owner;
        std::string id;
        std::string genel;
        std::string message_id;
    };
    OtherServer make_other_server() {
        OtherServer other;
        other.owner = server.model().add_account({.email = "veli@ornek.com",
                                                  .password = kPassword,
                                                  .handle = "veli",
                                                  .username = "Veli"});
        other.id = server.model().create_server(other.owner, "Orman");
        const auto channels = server.model().channels_of(other.owner, other.id);
        if (!channels.ok() || channels->empty()) {
            ADD_FAILURE() << "Orman has no channel";
            return other;
        }
        other.genel = channels->front().id;
        server.model().add_invite(other.id, "ORMAN");
        const auto message = server.model().post_message(other.owner, other.genel, "orman selam");
        if (message.ok()) other.message_id = message->message.id;
        return other;
    }

    static std::uint64_t numeric(const std::string& id) { return std::stoull(id); }

    std::string server_id;
    std::string genel;
};

TEST_F(HistoryTaskTest, LoadsTheActiveChannelOnceAndKeepsItOnDisk) {
    std::vector<std::string> posted;
    for (const char* text : {"bir", "iki", "uc"}) {
        auto message = server.model().post_message(ali, genel, text);
        ASSERT_TRUE(message.ok());
        posted.push_back(message->message.id);
    }
    const std::string ikinci = server.model().add_channel(server_id, "ikinci");
    start_fast_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_EQ(state().active_channel_id, genel);

    ASSERT_TRUE(eventually([&] { return state().persisted_messages == 3; }));
    const AppState loaded_state = state();
    EXPECT_EQ(cached_ids(loaded_state, genel), posted);
    EXPECT_EQ(loaded_state.message_cache.at(genel).front().content, "bir");
    EXPECT_EQ(loaded_state.author_names.at(ali), "Ali");
    EXPECT_TRUE(loaded_state.history_loaded.contains(genel));
    EXPECT_EQ(kept_ids(genel), posted);

    // Away and back: the channel is not asked for again on this connection.
    activate(ikinci);
    ASSERT_TRUE(eventually([&] { return fetches(ikinci) == 1; }));
    activate(genel);
    EXPECT_FALSE(eventually([&] { return fetches(genel) > 1; }, std::chrono::milliseconds(100)));
    EXPECT_EQ(fetches(genel), 1u);

    // A new connection empties the loaded set: fetched again, nothing doubled.
    activate(genel);
    edit([](AppState& s) { s.history_loaded.clear(); });
    ASSERT_TRUE(eventually([&] { return fetches(genel) == 2; }));
    ASSERT_TRUE(eventually([&] { return state().history_loaded.contains(genel); }));
    ASSERT_TRUE(eventually([&] { return cached_ids(state(), genel).size() == 3; }));
    EXPECT_EQ(cached_ids(state(), genel), posted);
    EXPECT_EQ(kept_ids(genel), posted);
}

// A message event whose cache work is still on its way is already in the kept count; the count
// the load writes keeps it there, or that work, should the store refuse it, would take it off
// from a count that never had it.
TEST_F(HistoryTaskTest, TheCountAfterALoadKeepsWhatCacheWorkHasForeseen) {
    for (const char* text : {"bir", "iki", "uc"})
        ASSERT_TRUE(server.model().post_message(ali, genel, text).ok());
    start_fast_app();
    edit([](AppState& s) { s.unconfirmed_kept_change = 1; });
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually(
        [&] { return state().history_loaded.contains(genel) && kept_ids(genel).size() == 3; }));
    EXPECT_TRUE(eventually([&] { return state().persisted_messages == 4; }))
        << state().persisted_messages;
}

// A page reaches the disk as one transaction: when the store refuses a row halfway (as when the
// process ends there), none of the page is kept, though all of it is shown; the next load keeps
// it whole.
TEST_F(HistoryTaskTest, APageIsKeptWholeOrNotAtAll) {
    std::vector<std::string> posted;
    for (int i = 0; i < 100; ++i) {
        auto message = server.model().post_message(ali, genel, "mesaj " + std::to_string(i));
        ASSERT_TRUE(message.ok());
        posted.push_back(message->message.id);
    }
    start_fast_app();
    const std::filesystem::path database =
        temp / ("veri" + std::to_string(apps_made)) / server::store::kDatabaseFileName;
    server::store::testing::RawDatabase(database).exec(
        "CREATE TRIGGER yarida_kes BEFORE INSERT ON messages WHEN NEW.id = '" + posted[50] +
        "' BEGIN SELECT RAISE(ABORT, 'yarida kesildi'); END");
    // The count after the keep replaces this.
    edit([](AppState& s) { s.persisted_messages = 999; });
    ASSERT_EQ(login().type, 17);

    ASSERT_TRUE(eventually([&] { return state().persisted_messages != 999; }));
    EXPECT_EQ(cached_ids(state(), genel), posted);
    EXPECT_TRUE(kept_ids(genel).empty()) << kept_ids(genel).size() << " of 100 rows kept";
    EXPECT_EQ(state().persisted_messages, 0u);

    server::store::testing::RawDatabase(database).exec("DROP TRIGGER yarida_kes");
    edit([](AppState& s) { s.history_loaded.clear(); });
    ASSERT_TRUE(eventually([&] { return state().persisted_messages == 100; }));
    EXPECT_EQ(kept_ids(genel), posted);
}

TEST_F(HistoryTaskTest, AFailingServerFallsBackToTheNewestKeptRows) {
    start_fast_app();
    // 205 rows saved; the store keeps the newest 200, and those come back.
    std::vector<std::string> expected;
    for (int i = 1; i <= 205; ++i) {
        const std::string id = std::to_string(1000 + i);
        ASSERT_TRUE(base::block_on(store().save_message({id, genel, "u7", "eski " + id})).ok());
        if (i > 5) expected.push_back(id);
    }
    server.faults().script({.method = "GET", .path = history_path(genel)}, Fault::drop());
    ASSERT_EQ(login().type, 17);

    // The kept rows show before the server is asked, so the wait covers the request too.
    ASSERT_TRUE(eventually(
        [&] { return cached_ids(state(), genel).size() == 200 && fetches(genel) == 1; }));
    const AppState s = state();
    EXPECT_EQ(cached_ids(s, genel), expected);
    EXPECT_EQ(s.message_cache.at(genel).front().sender_id, "u7");
    EXPECT_FALSE(s.author_names.contains("u7"));
    EXPECT_TRUE(s.history_loaded.contains(genel));
    EXPECT_EQ(fetches(genel), 1u);
    EXPECT_EQ(kept_ids(genel).size(), 200u);
}

TEST_F(HistoryTaskTest, KeptMessagesShowBeforeTheServerAnswersAndItsPageCorrectsThem) {
    // The server holds "bir" and "uc"; the store, from an earlier run, also "iki", which the
    // server no longer holds (its id lies between theirs).
    std::vector<std::string> on_server;
    std::string deleted;
    const std::string elsewhere = server.model().add_channel(server_id, "baska");
    for (const char* text : {"bir", "iki", "uc"}) {
        const bool gone = std::string_view(text) == "iki";
        auto message = server.model().post_message(ali, gone ? elsewhere : genel, text);
        ASSERT_TRUE(message.ok());
        (gone ? deleted : on_server.emplace_back()) = message->message.id;
    }
    ASSERT_LT(numeric(on_server[0]), numeric(deleted));
    ASSERT_LT(numeric(deleted), numeric(on_server[1]));
    start_fast_app();
    for (const auto& [id, text] : {std::pair{on_server[0], "bir"}, std::pair{deleted, "iki"},
                                   std::pair{on_server[1], "uc"}}) {
        ASSERT_TRUE(base::block_on(store().save_message({id, genel, ali, text})).ok());
    }
    const auto held =
        server.faults().script({.method = "GET", .path = history_path(genel)}, Fault::hold());
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(server.faults().wait_held(1, std::chrono::seconds(5)));

    // While the server has not answered, the kept copy is shown, and pushed to the page.
    const std::vector<std::string> kept{on_server[0], deleted, on_server[1]};
    ASSERT_TRUE(eventually([&] { return cached_ids(state(), genel) == kept; }));
    ASSERT_TRUE(eventually([&] { return last_pushed_message_count() == 3; }));
    EXPECT_EQ(server.faults().held_now(), 1u);

    // The server's page leaves out the message it no longer holds, here and on disk.
    server.faults().release(held);
    ASSERT_TRUE(eventually([&] { return cached_ids(state(), genel) == on_server; }));
    ASSERT_TRUE(eventually([&] { return kept_ids(genel) == on_server; }));
    ASSERT_TRUE(eventually([&] { return last_pushed_message_count() == 2; }));
    EXPECT_EQ(fetches(genel), 1u);
}

TEST_F(HistoryTaskTest, PickingAChannelLoadsItWithoutWaitingForTheNextCheck) {
    const std::string ikinci = server.model().add_channel(server_id, "ikinci");
    auto message = server.model().post_message(ali, ikinci, "selam");
    ASSERT_TRUE(message.ok());
    // Far longer than the test waits: only the selection can start the load.
    start_fast_app(std::chrono::hours(1));
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return state().channel_map.contains(ikinci); }));

    ASSERT_EQ(envelope_of("select_channel", {{"channelId", ikinci}}).type, 6);
    const std::vector<std::string> expected{message->message.id};
    EXPECT_TRUE(eventually([&] { return cached_ids(state(), ikinci) == expected; },
                           std::chrono::seconds(5)));
    EXPECT_EQ(fetches(ikinci), 1u);
}

// Joining by invite, or a removal that selects the next server, opens a channel that already
// has history; like a pick, it must not wait for the loader's next check.
TEST_F(HistoryTaskTest, AServerShownByAJoinOrARemovalLoadsItsChannelAtOnce) {
    const OtherServer other = make_other_server();
    ASSERT_FALSE(other.genel.empty());
    const std::string& veli = other.owner;
    const std::string& orman = other.id;
    const std::string& orman_genel = other.genel;
    const auto in_bahce = server.model().post_message(ali, genel, "bahce selam");
    ASSERT_TRUE(in_bahce.ok());
    // Far longer than the test waits: only the join or the removal can start the load.
    start_fast_app(std::chrono::hours(1));
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return state().channel_map.contains(genel); }));

    // A join shows Orman on its #genel.
    ASSERT_EQ(envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ORMAN"}}).type,
              6);
    ASSERT_EQ(state().active_channel_id, orman_genel);
    const std::vector<std::string> joined{other.message_id};
    EXPECT_TRUE(eventually([&] { return cached_ids(state(), orman_genel) == joined; },
                           std::chrono::seconds(5)));

    // A kick from Orman selects Bahce, whose #genel has not been loaded yet.
    ASSERT_TRUE(cached_ids(state(), genel).empty());
    ASSERT_TRUE(eventually([&] { return subscribed(orman); }));
    ASSERT_TRUE(server.model().remove_member(veli, orman, ali, "", false).ok());
    server.gateway().emit_to_server(orman, "member_remove",
                                    {{"server_id", orman}, {"user_id", ali}});
    ASSERT_TRUE(eventually([&] { return state().active_channel_id == genel; }));
    const std::vector<std::string> next{in_bahce->message.id};
    EXPECT_TRUE(
        eventually([&] { return cached_ids(state(), genel) == next; }, std::chrono::seconds(5)));
}

// A removal drops a channel's messages; joining the server again in the same session loads its
// history again when the channel is opened, as the first join did. A kick, a ban, leaving and a
// deletion all remove the server the same way.
TEST_F(HistoryTaskTest, AServerJoinedAgainAfterAKickLoadsItsChannelAgain) {
    const OtherServer other = make_other_server();
    ASSERT_FALSE(other.genel.empty());
    const std::string& veli = other.owner;
    const std::string& orman = other.id;
    const std::string& orman_genel = other.genel;
    const std::vector<std::string> shown{other.message_id};
    start_fast_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return state().channel_map.contains(genel); }));

    auto join = [&] {
        return envelope_of("join_invite", {{"baseUrl", server.base_url()}, {"code", "ORMAN"}});
    };
    ASSERT_EQ(join().type, 6);
    ASSERT_TRUE(eventually([&] { return cached_ids(state(), orman_genel) == shown; }));
    ASSERT_EQ(fetches(orman_genel), 1u);

    ASSERT_TRUE(eventually([&] { return subscribed(orman); }));
    ASSERT_TRUE(server.model().remove_member(veli, orman, ali, "", false).ok());
    server.gateway().emit_to_server(orman, "member_remove",
                                    {{"server_id", orman}, {"user_id", ali}});
    ASSERT_TRUE(eventually([&] { return !state().channel_map.contains(orman_genel); }));
    ASSERT_TRUE(cached_ids(state(), orman_genel).empty());

    ASSERT_EQ(join().type, 6);
    ASSERT_EQ(state().active_channel_id, orman_genel);
    EXPECT_TRUE(eventually([&] { return fetches(orman_genel) == 2u; }, std::chrono::seconds(5)));
    EXPECT_TRUE(eventually([&] { return cached_ids(state(), orman_genel) == shown; }));
    EXPECT_TRUE(eventually([&] { return last_pushed_message_count() == 1; }));
}

TEST_F(HistoryTaskTest, UnauthorizedRenewsTheTokenOnce) {
    struct Case {
        const char* name;
        std::size_t refusals;  // 0 = every fetch refused
        bool loaded_from_server;
    };
    const std::vector<Case> cases = {
        {"the repeat succeeds", 1, true},
        {"the repeat fails too: the disk copy", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (app) app->shutdown();
        app.reset();
        server.faults().clear();
        server.requests().clear();
        const auto message = server.model().post_message(ali, genel, c.name);
        ASSERT_TRUE(message.ok());
        start_fast_app();
        ASSERT_TRUE(base::block_on(store().save_message({"1", genel, "u7", "diskte"})).ok());
        server.faults().script({.method = "GET", .path = history_path(genel)},
                               Fault::unauthorized(), c.refusals);
        ASSERT_EQ(login().type, 17);

        // The kept copy shows before the server is asked, so the wait covers both requests.
        ASSERT_TRUE(eventually([&] {
            const auto ids = cached_ids(state(), genel);
            return fetches(genel) == 2 &&
                   std::find(ids.begin(), ids.end(),
                             c.loaded_from_server ? message->message.id : std::string("1")) !=
                       ids.end();
        }));
        EXPECT_EQ(fetches(genel), 2u);
        EXPECT_EQ(server.requests().count("POST", "/api/v1/auth/refresh"), 1u);
        const auto ids = cached_ids(state(), genel);
        const bool has_kept = std::find(ids.begin(), ids.end(), "1") != ids.end();
        EXPECT_EQ(has_kept, !c.loaded_from_server);
    }
}

TEST_F(HistoryTaskTest, VoiceAndUnknownChannelsAreNotLoaded) {
    const std::string ses = server.model().add_channel(server_id, "ses", "voice");
    start_fast_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return fetches(genel) == 1; }));
    ASSERT_TRUE(state().channel_map.contains(ses));

    activate(ses);
    EXPECT_TRUE(never_fetched(ses));
    activate("404404");
    EXPECT_TRUE(never_fetched("404404"));
    EXPECT_FALSE(state().history_loaded.contains(ses));
    EXPECT_FALSE(state().history_loaded.contains("404404"));

    // A channel that shows up later is loaded once it is known.
    const std::string sonra = server.model().add_channel(server_id, "sonra");
    activate(sonra);
    EXPECT_TRUE(never_fetched(sonra));
    edit([&](AppState& s) {
        s.channel_map.edit()[sonra] = shell::ChannelRecord{"sonra", "text", server_id};
    });
    ASSERT_TRUE(eventually([&] { return fetches(sonra) == 1; }));
}

TEST_F(HistoryTaskTest, ADirectMessageChannelIsLoadedLikeAServerChannel) {
    const std::string veli = server.model().add_account(
        {.email = "veli@ornek.com", .password = kPassword, .handle = "veli", .username = "Veli"});
    server.model().befriend(ali, veli);
    const std::string dm = server.model().open_dm(ali, veli);
    auto message = server.model().post_message(veli, dm, "selam");
    ASSERT_TRUE(message.ok());
    start_fast_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return state().channel_map.contains(dm); }));

    activate(dm);

    // The channel counts as loaded when the fetch starts; the server's copy is kept on disk last.
    const std::vector<std::string> expected{message->message.id};
    ASSERT_TRUE(eventually([&] { return kept_ids(dm) == expected; }));
    EXPECT_EQ(fetches(dm), 1u);
    const AppState loaded_state = state();
    EXPECT_TRUE(loaded_state.history_loaded.contains(dm));
    EXPECT_EQ(cached_ids(loaded_state, dm), expected);
    ASSERT_TRUE(loaded_state.author_names.contains(veli));
    EXPECT_EQ(loaded_state.author_names.at(veli), "Veli");
}

TEST_F(HistoryTaskTest, NothingLoadsWhileTheGatewayIsDown) {
    start_fast_app();
    ASSERT_EQ(login().type, 17);
    ASSERT_TRUE(eventually([&] { return fetches(genel) == 1; }));
    const std::string ikinci = add_text_channel("ikinci");
    edit([&](AppState& s) {
        s.gateway_connected = false;
        s.active_channel_id = ikinci;
    });
    EXPECT_TRUE(never_fetched(ikinci));
    EXPECT_FALSE(state().history_loaded.contains(ikinci));
    edit([](AppState& s) { s.gateway_connected = true; });
    ASSERT_TRUE(eventually([&] { return fetches(ikinci) == 1; }));
}

}  // namespace
}  // namespace pelmaris::commands
