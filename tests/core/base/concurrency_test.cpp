/*
 * Exercises the coroutine and locking helpers: the async lock's order and exclusion, poisoning of
 * a guarded value, blocking work moved off an executor and back, and time limits. An io_context
 * stepped by hand is used where order must be exact, a Runtime where worker threads matter, and
 * block_on where a coroutine's result is wanted as from a plain call.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base/async_mutex.h"
#include "core/base/block_on.h"
#include "core/base/blocking.h"
#include "core/base/guarded.h"
#include "core/base/runtime.h"
#include "core/base/timeout.h"

namespace pelmaris::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
    asio::io_context context;
    AsyncMutex mutex;
    std::vector<int> order;
    // Holding the lock up front makes all five coroutines queue, so what gets tested is the order
    // of waiting, not the taking of a free lock.
    auto first = mutex.try_lock();
    ASSERT_TRUE(first.owns());
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            context,
            [&, i]() -> asio::awaitable<void> {
                auto lock = co_await mutex.lock();
                order.push_back(i);
                // Suspends with the lock held, giving a later waiter the chance to overtake if the
                // lock let it.
                co_await sleep_for(1ms);
            },
            asio::detached);
    }
    context.poll();  // everyone queues behind the held lock
    EXPECT_TRUE(order.empty());
    first.release();
    context.run();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreads) {
    Runtime runtime(4);
    AsyncMutex mutex;
    // Plain ints shared by four workers: the mutex is all that keeps the updates from racing. Two
    // holders at once would push max_inside to 2.
    int inside = 0;
    int max_inside = 0;
    int total = 0;
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 50; ++i) {
        tasks.push_back(asio::co_spawn(
            runtime.executor(),
            [&]() -> asio::awaitable<void> {
                auto lock = co_await mutex.lock();
                max_inside = std::max(max_inside, ++inside);
                co_await sleep_for(0ms);
                ++total;
                --inside;
            },
            asio::use_future));
    }
    // The coroutines hold references to this test's locals, so they must finish before it returns;
    // get() also rethrows what a task threw.
    for (auto& task : tasks) task.get();
    EXPECT_EQ(max_inside, 1);
    EXPECT_EQ(total, 50);
}

TEST(Guarded, ExceptionInWriteSectionPoisonsEveryLaterAccess) {
    Guarded<int> value(1);
    EXPECT_EQ(value.read([](const int& v) { return v; }).value(), 1);
    EXPECT_THROW((void)value.write([](int& v) {
        // The value is already 2 when the exception leaves, a half-made change. From then on reads
        // and writes both come back as errors instead of exposing it.
        v = 2;
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.read([](const int& v) { return v; }).ok());
    EXPECT_FALSE(value.write([](int& v) { v = 3; }).ok());
}

TEST(Guarded, ExceptionInReadSectionDoesNotPoison) {
    Guarded<int> value(1);
    EXPECT_THROW((void)value.read([](const int&) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_TRUE(value.write([](int& v) { v = 5; }).ok());
}

TEST(Blocking, RunsOffTheCallerAndResumesOnItsExecutor) {
    // One worker means one possible thread id for the executor, so equal ids after the co_await
    // show the return to it. With several workers the ids could differ and still be right.
    Runtime runtime(1);
    const auto result = block_on(runtime.executor(), []() -> asio::awaitable<std::pair<bool, bool>> {
        const auto caller = std::this_thread::get_id();
        const auto worker = co_await run_blocking([] { return std::this_thread::get_id(); });
        co_return std::pair{worker != caller, std::this_thread::get_id() == caller};
    }());
    EXPECT_TRUE(result.first);
    EXPECT_TRUE(result.second);
}

TEST(Blocking, ClosureOwningItsCapturesIsDestroyedOnce) {
    auto shared = std::make_shared<int>(7);
    const int result = block_on([](std::shared_ptr<int> counted) -> asio::awaitable<int> {
        // 7 plus 100 characters gives 107. The job holds the only other reference to the int, so a
        // leaked copy of it would leave use_count at 2 instead of 1.
        auto job = [owned = std::move(counted), text = std::string(100, 'x')] {
            return *owned + static_cast<int>(text.size());
        };
        co_return co_await run_blocking(std::move(job));
    }(shared));
    EXPECT_EQ(result, 107);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST(Blocking, ExceptionsReachTheCaller) {
    EXPECT_THROW(block_on([]() -> asio::awaitable<int> {
                     co_return co_await run_blocking([]() -> int { throw std::runtime_error("io"); });
                 }()),
                 std::runtime_error);
}

TEST(Timeout, GivesTheResultOrNothing) {
    const auto fast = block_on([]() -> asio::awaitable<std::optional<int>> {
        co_return co_await with_timeout(
            []() -> asio::awaitable<int> { co_return 7; }(), 1000ms);
    }());
    EXPECT_EQ(fast, 7);
    const auto slow = block_on([]() -> asio::awaitable<std::optional<int>> {
        co_return co_await with_timeout(
            []() -> asio::awaitable<int> {
                // Far beyond the 10 ms limit, so the empty optional comes from the timeout.
                co_await sleep_for(10s);
                co_return 7;
            }(),
            10ms);
    }());
    EXPECT_FALSE(slow.has_value());
}

}  // namespace
}  // namespace pelmaris::base
