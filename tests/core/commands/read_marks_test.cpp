// Read marks: the local mark of one channel and of the channel on display, and the sender of the
// queued acknowledgements against the test chat server.
#include "core/commands/read_marks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/notifier.h"
#include "core/base/runtime.h"
#include "core/commands/read_ack_sender.h"
#include "core/platform/secret_store.h"
#include "tests/core/gateway/session_fixture.h"
#include "tests/core/platform/temp_directory.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::commands {
namespace {

using shell::AppState;
using shell::PendingAck;
using shell::ReadPosition;
using testserver::Fault;

// Follows a read mark from the moment it is set locally to the request that reports it. The first
// tests work on a plain AppState: marking one channel yields the message id to acknowledge, and
// marking the channel in view appends that id to pending_acks. Next, acks_worth_sending thins a
// queue, and ReadAckSender groups what arrives during a round into the following one, here with a
// fake round in place of the network. The last fixture runs the real read_ack_task against the
// test server, with a stored session that lets it renew an expired token.
struct MarkCase {
    std::string name;
    std::optional<ReadPosition> before;
    std::optional<std::string> acknowledged;
    std::optional<ReadPosition> after;
};

TEST(MarkChannelRead, MarksOnlyWhatIsUnread) {
    // In {3, 9, 2} the mark is at 3, the newest message is 9 and two are unread, so "9" is
    // acknowledged and the result is {9, 9, 0}. A newest id of 0 leaves nothing to acknowledge
    // even with a count of 3. With {12, 9, 1} the mark must not move back: only the count is
    // cleared, while "9" is still acknowledged.
    const std::vector<MarkCase> cases = {
        {"no read state", std::nullopt, std::nullopt, std::nullopt},
        {"no message known", ReadPosition{0, 0, 3}, std::nullopt, ReadPosition{0, 0, 3}},
        {"already read", ReadPosition{9, 9, 0}, std::nullopt, ReadPosition{9, 9, 0}},
        {"unread messages", ReadPosition{3, 9, 2}, "9", ReadPosition{9, 9, 0}},
        {"newer message, no count", ReadPosition{3, 9, 0}, "9", ReadPosition{9, 9, 0}},
        {"mark past the newest, count left", ReadPosition{12, 9, 1}, "9", ReadPosition{12, 9, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        if (c.before) state.read_states.edit("40") = *c.before;
        EXPECT_EQ(mark_channel_read(state, "40"), c.acknowledged);
        // Looked up with find, so a mark that wrongly created an entry for an unknown channel
        // would be noticed.
        const auto found = state.read_states.find("40");
        if (c.after) {
            ASSERT_NE(found, state.read_states.end());
            EXPECT_EQ(found->second, *c.after);
        } else {
            EXPECT_EQ(found, state.read_states.end());
        }
    }
}

// An acknowledgement is left out only where a later one of its channel covers it, so the server's
// read marks end the same whether it sets the mark or only ever raises it.
TEST(AcksWorthSending, LeavesOutOnlyWhatALaterOneOfTheSameChannelCovers) {
    struct Case {
        std::string name;
        std::vector<PendingAck> queued;
        std::vector<PendingAck> sent;
    };
    // From 5, 9, 7 in one channel, 9 covers the earlier 5, but 7 stays because nothing after it is
    // as high. Kept entries hold their own places: a5, b1, a6, b2, c3 becomes a6, b2, c3. Compared
    // as text, "10" would sort below "9" and fail to cover it. Ids that are no number neither
    // cover nor are covered.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"a burst in one channel", {{"a", "5"}, {"a", "6"}, {"a", "7"}}, {{"a", "7"}}},
        {"two channels, in the order of their newest",
         {{"a", "5"}, {"b", "1"}, {"a", "6"}, {"b", "2"}, {"c", "3"}},
         {{"a", "6"}, {"b", "2"}, {"c", "3"}}},
        {"the same message twice", {{"a", "5"}, {"a", "5"}}, {{"a", "5"}}},
        {"an older one after a newer", {{"a", "9"}, {"a", "7"}}, {{"a", "9"}, {"a", "7"}}},
        {"a newer one covers what comes before it", {{"a", "5"}, {"a", "9"}, {"a", "7"}},
         {{"a", "9"}, {"a", "7"}}},
        {"ids compared as numbers", {{"a", "9"}, {"a", "10"}}, {{"a", "10"}}},
        {"no number is sent as it is", {{"a", "x"}, {"a", "7"}, {"a", ""}},
         {{"a", "x"}, {"a", "7"}, {"a", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acks_worth_sending(c.queued), c.sent);
    }
}

// Rounds follow one another: what is handed over while one is on its way goes in the next, with
// only what is worth sending; a round that fails or finds no context does not stop the next.
TEST(ReadAckSender, WhatComesWhileARoundIsOnItsWayGoesTogetherInTheNext) {
    using gateway::testing::eventually;
    // Guards rounds, which the runtime's threads fill while the test thread polls it.
    std::mutex mutex;
    std::vector<std::vector<PendingAck>> rounds;
    base::Notifier first_started, release_first;
    std::atomic<int> contexts{0};
    // Stopped before what the rounds use goes.
    base::Runtime runtime(2);
    // The sender gets an executor, a function asked for a context before each round, and the round
    // itself. The contexts counter therefore also counts a round that is dropped before it runs.
    auto sender = ReadAckSender::create(
        runtime.executor(),
        [&]() -> std::optional<ReadAckContext> {
            // The third round finds no store: its acknowledgements are dropped.
            if (++contexts == 3) return std::nullopt;
            return ReadAckContext{};
        },
        [&](std::vector<PendingAck> acks, ReadAckContext) -> boost::asio::awaitable<void> {
            std::size_t count = 0;
            {
                // The lock ends with this block, before the co_await below; held across the
                // suspension, it would block the test thread's polling.
                std::lock_guard lock(mutex);
                rounds.push_back(acks);
                count = rounds.size();
            }
            // The first round waits until it is released and then fails, which covers both a busy
            // sender and the recovery from an exception.
            if (count == 1) {
                first_started.notify();
                co_await release_first.wait();
                throw std::runtime_error("baglanti koptu");
            }
        });
    const auto sent = [&] {
        std::lock_guard lock(mutex);
        return rounds;
    };

    sender->queue({{"a", "1"}});
    // Without this wait the next acknowledgements could join the first round, and the grouping
    // below would depend on timing.
    base::block_on(runtime.executor(), first_started.wait());
    // Three hand-overs pile up behind the waiting round: a2, then b4 and a3, then nothing. Joined
    // they are a2, b4, a3; a3 covers a2, so the second round gets b4, a3.
    sender->queue({{"a", "2"}});
    sender->queue({{"b", "4"}, {"a", "3"}});
    sender->queue({});
    release_first.notify();
    ASSERT_TRUE(eventually([&] { return sent().size() == 2; }));
    EXPECT_EQ(sent()[0], (std::vector<PendingAck>{{"a", "1"}}));
    EXPECT_EQ(sent()[1], (std::vector<PendingAck>{{"b", "4"}, {"a", "3"}}));

    sender->queue({{"c", "8"}});
    // The dropped round never reaches rounds, so the counter is the thing to wait for. Queuing d9
    // any earlier could put it in the same round as c8 and lose it too.
    ASSERT_TRUE(eventually([&] { return contexts.load() == 3; }));
    sender->queue({{"d", "9"}});
    ASSERT_TRUE(eventually([&] { return sent().size() == 3; }));
    EXPECT_EQ(sent()[2], (std::vector<PendingAck>{{"d", "9"}}));
    // One request for a context per round: the failed one, the grouped one, the dropped one and
    // the last. The empty hand-over added none.
    EXPECT_EQ(contexts.load(), 4);
}

struct ActiveCase {
    std::string name;
    bool window_unfocused;
    bool home_active;
    bool friends_open;
    std::string active_channel;
    bool marked;
};

TEST(MarkActiveChannelRead, QueuesTheViewedChannelBehindEarlierAcks) {
    // The friends page hides the channel only when home_active and friends_open are both set;
    // either flag alone still counts as viewing it. Channel "41" is in view but has no read state,
    // so nothing is queued.
    const std::vector<ActiveCase> cases = {
        {"server channel in view", false, false, false, "40", true},
        {"window unfocused", true, false, false, "40", false},
        {"friends page shown", false, true, true, "40", false},
        {"direct message in view", false, true, false, "40", true},
        {"friends flag without the home view", false, false, true, "40", true},
        {"no channel in view", false, false, false, "", false},
        {"channel without a read state", false, false, false, "41", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState state;
        state.read_states.edit("40") = ReadPosition{3, 9, 2};
        // An acknowledgement already waiting shows that the new one is appended behind it and that
        // the queue is not replaced.
        state.pending_acks = {{"30", "5"}};
        state.window_unfocused = c.window_unfocused;
        state.home_active = c.home_active;
        state.friends_open = c.friends_open;
        state.active_channel_id = c.active_channel;

        mark_active_channel_read(state);

        std::vector<PendingAck> expected = {{"30", "5"}};
        if (c.marked) expected.push_back({"40", "9"});
        EXPECT_EQ(state.pending_acks, expected);
        // Channel "40" is checked even when another channel or none is in view; its count must
        // then still be 2.
        EXPECT_EQ(state.read_states.at("40").unread_count, c.marked ? 0u : 2u);
    }
}

class ReadAckTaskTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        auto opened =
            server::store::Store::open(temp / "core.sqlite3", platform::random_secret_key());
        ASSERT_TRUE(opened.ok()) << opened.error();
        store.emplace(std::move(*opened));
        user = server.model().add_account(
            {.email = "ali@ornek.com", .password = "parola123", .handle = "ali"});
        const auto pair = server.model().issue_tokens(user);
        token = pair.access_token;
        // The refresh token is put in the store alone, while the state below gets just the address
        // and access token, so a renewal depends on this saved session.
        ASSERT_TRUE(base::block_on(store->save_session({.sunucu = server.base_url(),
                                                        .user_id = user,
                                                        .username = "ali",
                                                        .token = pair.access_token,
                                                        .refresh_token = pair.refresh_token,
                                                        .server_id = "",
                                                        .channel_id = ""}))
                        .ok());
        (void)state.write([&](AppState& s) {
            s.base_url = server.base_url();
            s.access_token = token;
        });
    }
    void TearDown() override { server.stop(); }

    // The path is given in its encoded form, as it appears in the request, so a slash in a channel
    // id is written %2F here.
    void accept_acks_for(const std::string& raw_path) {
        server.faults().script({.method = "PUT", .path = raw_path}, Fault::reply(204, "", ""));
    }

    // Blocks until the whole task has ended, so the request log can be read right afterwards
    // without polling.
    void send(std::vector<PendingAck> acks) {
        base::block_on(read_ack_task(std::move(acks), ReadAckContext{&state, gw, store}));
    }

    // Keeps only the PUT requests, so a token refresh, which is a POST, does not shift the indexes
    // the tests use.
    std::vector<testserver::LoggedRequest> ack_requests() {
        std::vector<testserver::LoggedRequest> acks;
        for (auto& request : server.requests().all()) {
            if (request.method() == "PUT") acks.push_back(std::move(request));
        }
        return acks;
    }

    testserver::TestServer server;
    pelmaris::testing::TempDirectory temp;
    // Declared after temp and thus destroyed before it: the database is closed before its
    // directory goes.
    std::optional<server::store::Store> store;
    shell::SharedAppState state;
    gateway::SharedGatewayState gw = std::make_shared<gateway::GatewayState>();
    std::string user;
    std::string token;
};

TEST_F(ReadAckTaskTest, SendsEachAcknowledgementInOrder) {
    accept_acks_for("/api/v1/channels/40/ack");
    accept_acks_for("/api/v1/channels/a%2Fb/ack");

    send({{"40", "9"}, {"a/b", "12"}});

    const auto acks = ack_requests();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].path(), "/api/v1/channels/40/ack");
    EXPECT_EQ(acks[0].body(), R"({"message_id":"9"})");
    EXPECT_EQ(acks[0].bearer_token(), token);
    EXPECT_EQ(acks[1].path(), "/api/v1/channels/a%2Fb/ack");  // one path segment
    EXPECT_EQ(acks[1].body(), R"({"message_id":"12"})");
}

TEST_F(ReadAckTaskTest, AFailedAcknowledgementDoesNotStopTheOthers) {
    server.faults().script({.method = "PUT", .path = "/api/v1/channels/40/ack"},
                           Fault::error(500, "ic_hata", "olmadi"));
    accept_acks_for("/api/v1/channels/41/ack");

    // The server error and the refused id both come before "41", so its request shows that the
    // task went on after each kind of failure.
    send({{"40", "9"}, {"..", "10"}, {"41", "11"}});

    const auto acks = ack_requests();
    ASSERT_EQ(acks.size(), 2u);  // ".." is refused before any request
    EXPECT_EQ(acks[0].path(), "/api/v1/channels/40/ack");
    EXPECT_EQ(acks[1].path(), "/api/v1/channels/41/ack");
    // A 500 is no sign of an expired token, so it must not lead to a renewal.
    EXPECT_EQ(server.requests().count("POST", "/api/v1/auth/refresh"), 0u);
}

// Only the acknowledgement that met the expired token is repeated; the next one goes out once,
// with the token that is current by then.
TEST_F(ReadAckTaskTest, AnExpiredTokenIsRenewedOnceForTheAcknowledgementThatMetIt) {
    server.model().expire_access_tokens(user);
    // The order of the two scripts for channel 40 matters: the first is limited to one hit and
    // refuses the original request, after which the second accepts the repeat.
    server.faults().script({.method = "PUT", .path = "/api/v1/channels/40/ack"},
                           Fault::unauthorized(), 1);
    accept_acks_for("/api/v1/channels/40/ack");
    accept_acks_for("/api/v1/channels/41/ack");

    send({{"40", "9"}, {"41", "11"}});

    const std::string renewed = *state.read([](const AppState& s) { return s.access_token; });
    EXPECT_NE(renewed, token);
    const auto acks = ack_requests();
    // Two requests for channel 40, refused and repeated, plus one for 41. A task that kept the old
    // token for the next channel would show it in the last request.
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].path(), "/api/v1/channels/40/ack");
    EXPECT_EQ(acks[0].bearer_token(), token);
    EXPECT_EQ(acks[1].path(), "/api/v1/channels/40/ack");
    EXPECT_EQ(acks[1].bearer_token(), renewed);
    EXPECT_EQ(acks[2].path(), "/api/v1/channels/41/ack");
    EXPECT_EQ(acks[2].bearer_token(), renewed);
    EXPECT_EQ(server.requests().count("POST", "/api/v1/auth/refresh"), 1u);
}

TEST_F(ReadAckTaskTest, NothingIsSentWithoutASessionOrAStore) {
    accept_acks_for("/api/v1/channels/40/ack");
    // The address is still set here, so the missing store alone must stop the task; the second
    // call has the store but an empty address. The scripted reply would accept a request, so an
    // empty log means none was made.
    base::block_on(read_ack_task({{"40", "9"}}, ReadAckContext{&state, gw, std::nullopt}));
    (void)state.write([](AppState& s) { s.base_url.clear(); });
    send({{"40", "9"}});
    EXPECT_TRUE(ack_requests().empty());
}

}  // namespace
}  // namespace pelmaris::commands
