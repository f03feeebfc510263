// The notifier with one stored permit: a notification without a waiter is kept (several count as
// one), waiters are woken oldest first, and a cancelled wait gives up its place.
#include "core/base/notifier.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/timeout.h"

namespace pelmaris::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> wait_and_record(Notifier& notifier, std::vector<std::string>& woken,
                                      std::string name) {
    co_await notifier.wait();
    woken.push_back(std::move(name));
}

TEST(Notifier, NotificationsWithoutWaiterLeaveOnePermit) {
    Notifier notifier;
    notifier.notify();
    notifier.notify();
    asio::io_context context;
    std::vector<std::string> woken;
    asio::co_spawn(context, wait_and_record(notifier, woken, "first"), asio::detached);
    asio::co_spawn(context, wait_and_record(notifier, woken, "second"), asio::detached);
    context.poll();
    EXPECT_EQ(woken, std::vector<std::string>{"first"});
    notifier.notify();
    context.poll();
    EXPECT_EQ(woken, (std::vector<std::string>{"first", "second"}));
}

TEST(Notifier, WakesWaitersOldestFirst) {
    Notifier notifier;
    asio::io_context context;
    std::vector<std::string> woken;
    for (const char* name : {"a", "b", "c"}) {
        asio::co_spawn(context, wait_and_record(notifier, woken, name), asio::detached);
        context.poll();
    }
    EXPECT_TRUE(woken.empty());
    notifier.notify();
    notifier.notify();
    context.poll();
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "b"}));
    notifier.notify();
    context.poll();
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "b", "c"}));
}

// A wait abandoned by a time-out must not swallow the next notification.
TEST(Notifier, CancelledWaitLeavesTheQueue) {
    Notifier notifier;
    EXPECT_FALSE(block_on(with_timeout(notifier.wait(), 20ms)));
    notifier.notify();
    EXPECT_TRUE(block_on(with_timeout(notifier.wait(), 30s)));
}

// woken() is the same wait, ending with false instead of an exception when it is cancelled.
TEST(Notifier, WokenTellsANotificationFromACancellation) {
    Notifier notifier;
    asio::io_context context;
    asio::cancellation_signal cancel;
    std::optional<bool> outcome;
    auto wait = [&]() -> asio::awaitable<void> { outcome = co_await notifier.woken(); };
    asio::co_spawn(context, wait(), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    context.poll();
    EXPECT_EQ(outcome, std::nullopt);
    cancel.emit(asio::cancellation_type::all);
    context.poll();
    EXPECT_EQ(outcome, false);

    // The cancelled wait gave up its place: the next notification is kept for the next wait.
    notifier.notify();
    EXPECT_EQ(block_on(with_timeout(notifier.woken(), 30s)), std::optional<bool>(true));
    EXPECT_EQ(block_on(with_timeout(notifier.woken(), 20ms)), std::nullopt);
}

// A bounded wait cancelled from outside ends as cancelled (operation_aborted), not as timed out,
// although its timer's wait ends without an exception.
TEST(BoundedWait, CancelledFromOutsideEndsAsCancelledNotAsTimedOut) {
    asio::io_context context;
    asio::cancellation_signal cancel;
    std::optional<std::string> ended;
    auto bounded = []() -> asio::awaitable<bool> {
        co_return co_await with_timeout(sleep_for(30s), 30s);
    };
    asio::co_spawn(context, bounded(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, bool) {
                       try {
                           if (error) std::rethrow_exception(error);
                           ended = "finished";
                       } catch (const boost::system::system_error& e) {
                           ended =
                               e.code() == asio::error::operation_aborted ? "aborted" : "failed";
                       }
                   }));
    context.poll();
    EXPECT_EQ(ended, std::nullopt);
    cancel.emit(asio::cancellation_type::all);
    context.run_for(5s);
    EXPECT_EQ(ended, "aborted");
}

}  // namespace
}  // namespace pelmaris::base
