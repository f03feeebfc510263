// The notifier with one stored permit: a notification without a waiter is kept (several count as
// one), waiters are woken oldest first, and a cancelled wait gives up its place.
#include "core/base/notifier.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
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

}  // namespace
}  // namespace pelmaris::base
