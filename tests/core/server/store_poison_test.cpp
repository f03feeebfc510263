// The store's lock, its poisoning, the blocking pool, and the halves of the background tasks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/base/runtime.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::server::store {

// Runs an arbitrary closure the way every operation runs its statements.
struct StoreTestAccess {
    // The closure is handed on as it is, so a test can run any body under the store's own lock and
    // error handling. The {} in task_failure is where the text of an escaping exception ends up.
    static boost::asio::awaitable<StoreResult<void>> run_closure(
        const Store& store, const char* task_failure,
        std::function<StoreResult<void>(sqlite3*)> body) {
        return store.call<void>(task_failure, std::move(body));
    }
};

namespace testing {
namespace {

namespace asio = boost::asio;

TEST_F(StoreTest, PoisonedLockFailsEveryOperation) {
    // Both tables get a row before the poisoning, so a read that still got through would have
    // something to return.
    Store store = open_store();
    ASSERT_TRUE(run(store.save_session(session_for("https://a.example"))).ok());
    ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    // Poisoned through a copy: all copies share one lock.
    Store copy = store;
    copy.poison();

    // The braces evaluate their entries from top to bottom, so every operation has run before the
    // first check. The session with an empty server would normally be refused with its own
    // message. Here it must give the lock's error, which means the lock is looked at before the
    // argument.
    const std::pair<const char*, std::string> outcomes[] = {
        {"load_session", error_of(run(store.load_session("https://a.example")))},
        {"save_session", error_of(run(store.save_session(session_for("https://b.example"))))},
        {"save_session empty", error_of(run(store.save_session(session_for(""))))},
        {"delete_session", error_of(run(store.delete_session("https://a.example")))},
        {"count_sessions", error_of(run(store.count_sessions()))},
        {"save_message", error_of(run(store.save_message(message("2"))))},
        {"delete_message", error_of(run(store.delete_message("1")))},
        {"count_messages", error_of(run(store.count_messages()))},
        {"recent_messages", error_of(run(store.recent_messages("c1", 10)))},
    };
    for (const auto& [operation, error] : outcomes) {
        EXPECT_EQ(error, "depo kilidi zehirlendi") << operation;
    }
    // Nothing was changed behind the failures.
    RawDatabase db = raw();
    // The raw connection does not go through the store's lock, so it can still look at the file. A
    // save that slipped through would give a count of 2 here, or ids "1,2" below.
    EXPECT_EQ(db.single("SELECT COUNT(*) FROM oturumlar"), "1");
    EXPECT_EQ(db.single("SELECT group_concat(id) FROM messages"), "1");
}

TEST_F(StoreTest, ClosureEndingByAnExceptionIsATaskFailureAndPoisonsTheLock) {
    Store store = open_store();
    // The exception must not reach the awaiting caller. It comes back as an error result, with
    // what() put in place of the {}.
    auto thrown = run(StoreTestAccess::run_closure(
        store, "yazma gorevi tamamlanamadi: {}",
        [](sqlite3*) -> StoreResult<void> { throw std::runtime_error("disk gitti"); }));
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "yazma gorevi tamamlanamadi: disk gitti");
    // The exception left the closure while the lock was held, so a later, unrelated operation on
    // the same store fails too.
    EXPECT_EQ(error_of(run(store.count_messages())), "depo kilidi zehirlendi");

    Store other = open_store();
    // An int has no what(), so the fixed text "bilinmeyen hata" fills the {} instead.
    auto odd = run(StoreTestAccess::run_closure(other, "silme gorevi tamamlanamadi: {}",
                                                [](sqlite3*) -> StoreResult<void> { throw 42; }));
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error(), "silme gorevi tamamlanamadi: bilinmeyen hata");
    // Each opened store has its own connection and lock.
    EXPECT_EQ(error_of(run(other.load_session("x"))), "depo kilidi zehirlendi");
    EXPECT_EQ(error_of(run(open_store().count_messages())), "<ok>");
}

TEST_F(StoreTest, StatementsRunOneAtATimeOffTheRuntimeThreads) {
    Store store = open_store();
    base::Runtime runtime(4);
    // The coroutines share these counters by reference, and the loop over the futures waits for
    // each one before the counters are read.
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::atomic<int> on_caller_thread{0};

    std::vector<std::future<bool>> tasks;
    for (int i = 0; i < 40; ++i) {
        // The loop variable i is captured by value because it changes while earlier coroutines are
        // still running. The rest is captured by reference and stays in scope until the futures
        // are done.
        tasks.push_back(asio::co_spawn(
            runtime.executor(),
            [&, i]() -> asio::awaitable<bool> {
                // A coroutine may resume on another of the four threads after a co_await, so the
                // id is taken before the first one.
                const auto caller = std::this_thread::get_id();
                // Named before the co_await: g++ 12 destroys such temporaries twice.
                std::function<StoreResult<void>(sqlite3*)> job =
                    [&](sqlite3*) -> StoreResult<void> {
                    // The incremented value counts this closure too: 1 when it runs alone, 2 when
                    // another one is inside at the same time.
                    const int now = ++inside;
                    int seen = most_inside.load();
                    // Keeps the maximum without a lock. A failed exchange reloads seen, so with
                    // now = 2 and seen = 1 the loop either stores 2 or ends once another thread
                    // has stored 2 or more.
                    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
                    }
                    if (std::this_thread::get_id() == caller) ++on_caller_thread;
                    // Giving up the thread while still counted as inside makes an overlap more
                    // likely to show, if the lock allowed one.
                    std::this_thread::yield();
                    --inside;
                    return {};
                };
                auto watched = co_await StoreTestAccess::run_closure(
                    store, "yazma gorevi tamamlanamadi: {}", std::move(job));
                auto stored = message(std::to_string(i));
                auto saved = co_await store.save_message(std::move(stored));
                co_return watched.ok() && saved.ok();
            },
            asio::use_future));
    }
    for (auto& task : tasks) EXPECT_TRUE(task.get());
    // A value of 1 says that closures did run and that no two were ever inside together.
    EXPECT_EQ(most_inside.load(), 1);
    EXPECT_EQ(on_caller_thread.load(), 0);
    // The ids "0" to "39" are all different, so no save replaces another and 40 rows remain.
    EXPECT_EQ(run(store.count_messages()).value(), 40u);
}

TEST_F(StoreTest, CopiesKeepTheConnectionAlive) {
    // The optional lets the first store be destroyed while its copy is still in use.
    std::optional<Store> original(open_store());
    Store copy = *original;
    original.reset();
    ASSERT_TRUE(run(copy.save_message(message("1"))).ok());
    EXPECT_EQ(run(copy.count_messages()).value(), 1u);
}

TEST_F(StoreTest, StartUpCountsReadBothTables) {
    Store store = open_store();
    auto empty = run(read_store_counts(store));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->persisted_messages, 0u);
    EXPECT_FALSE(empty->has_saved_session);

    ASSERT_TRUE(run(store.save_session(session_for("https://a.example"))).ok());
    ASSERT_TRUE(run(store.save_message(message("1"))).ok());
    ASSERT_TRUE(run(store.save_message(message("2"))).ok());
    auto filled = run(read_store_counts(store));
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->persisted_messages, 2u);
    EXPECT_TRUE(filled->has_saved_session);

    // A failed session count reads as "none saved"; a failed message count gives nothing.
    raw().exec("DROP TABLE oturumlar");
    // Only the session table is gone, so the message count of 2 still comes through.
    auto without_sessions = run(read_store_counts(store));
    ASSERT_TRUE(without_sessions);
    EXPECT_EQ(without_sessions->persisted_messages, 2u);
    EXPECT_FALSE(without_sessions->has_saved_session);
    raw().exec("DROP TABLE messages");
    EXPECT_EQ(run(read_store_counts(store)), std::nullopt);

    Store poisoned = open_store();
    poisoned.poison();
    EXPECT_EQ(run(read_store_counts(poisoned)), std::nullopt);
}

TEST_F(StoreTest, CacheWritesFromTheGatewayRecount) {
    Store store = open_store();
    EXPECT_EQ(run(save_message_and_recount(store, message("1"))), 1u);
    // The id is the same as before, so the row is replaced and the count stays at 1.
    EXPECT_EQ(run(save_message_and_recount(store, message("1", "c1", "changed"))), 1u);
    EXPECT_EQ(run(save_message_and_recount(store, message("2"))), 2u);
    EXPECT_EQ(run(delete_message_and_recount(store, "1")), 1u);
    // Deleting an id that is not there is no failure: the recount still runs and gives the
    // unchanged number.
    EXPECT_EQ(run(delete_message_and_recount(store, "missing")), 1u);
    EXPECT_EQ(run(store.recent_messages("c1", 10)).value(),
              std::vector<StoredMessage>{message("2")});
}

// The statements a message event runs are prepared once and kept: a failed run leaves them
// ready for the next one, and they follow the table when it is made anew under them.
TEST_F(StoreTest, CacheWritesKeepWorkingAfterAFailureAndATableMadeAnew) {
    Store store = open_store();
    ASSERT_EQ(run(save_message_and_recount(store, message("1"))), 1u);
    // The table is dropped through another connection, after the store has already used its own
    // statements on it.
    raw().exec("DROP TABLE messages");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(save_message_and_recount(store, message("2"))), std::nullopt);
    EXPECT_EQ(run(delete_message_and_recount(store, "1")), std::nullopt);
    // This failure adds no line to the expected log, so the logging belongs to the recount helpers
    // and not to the store's operations.
    EXPECT_FALSE(run(store.count_messages()).ok());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged,
              "[core] mesaj diske yazilamadi: mesaj yazilamadi: no such table: messages\n"
              "[core] mesaj diskten silinemedi: mesaj silinemedi: no such table: messages\n");

    raw().exec(
        "CREATE TABLE messages (id TEXT PRIMARY KEY, channel_id TEXT NOT NULL, sender_id TEXT NOT "
        "NULL, content TEXT NOT NULL, saved_at INTEGER NOT NULL DEFAULT (unixepoch()))");
    // The new table starts empty and message "1" went with the old one, so the first save counts
    // 1.
    EXPECT_EQ(run(save_message_and_recount(store, message("3", "c1", "yeni"))), 1u);
    EXPECT_EQ(run(save_message_and_recount(store, message("4"))), 2u);
    EXPECT_EQ(run(delete_message_and_recount(store, "3")), 1u);
    EXPECT_EQ(run(store.recent_messages("c1", 10)).value(),
              std::vector<StoredMessage>{message("4")});
}

TEST_F(StoreTest, FailedCacheWritesAreLoggedAndGiveNoCount) {
    Store store = open_store();
    store.poison();
    ::testing::internal::CaptureStderr();
    const auto saved = run(save_message_and_recount(store, message("1")));
    const auto deleted = run(delete_message_and_recount(store, "1"));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(saved, std::nullopt);
    EXPECT_EQ(deleted, std::nullopt);
    // With a poisoned lock the error follows the log prefix directly. The "mesaj yazilamadi:" part
    // seen with a dropped table is absent, because no statement was run.
    EXPECT_EQ(logged,
              "[core] mesaj diske yazilamadi: depo kilidi zehirlendi\n"
              "[core] mesaj diskten silinemedi: depo kilidi zehirlendi\n");
}

}  // namespace
}  // namespace testing
}  // namespace pelmaris::server::store
