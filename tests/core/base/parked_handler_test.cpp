// A coroutine parked in a queue of ours (a Notifier's waiters, an AsyncMutex's queue) belongs to
// the io_context it would resume on: when that context is destroyed, the coroutine is destroyed
// with it, even when it keeps alive the very object it waits on.
#include "core/base/parked_handler.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <memory>

#include "core/base/async_mutex.h"
#include "core/base/notifier.h"

namespace pelmaris::base {
namespace {

namespace asio = boost::asio;

// Sets its flag when the coroutine frame that holds it is destroyed.
struct FrameGone {
    explicit FrameGone(std::shared_ptr<bool> flag) : flag(std::move(flag)) {}
    FrameGone(FrameGone&& other) noexcept : flag(std::move(other.flag)) {}
    ~FrameGone() {
        if (flag) *flag = true;
    }
    std::shared_ptr<bool> flag;
};

// Waits on a notifier that only its own frame keeps alive: nothing can ever wake it.
asio::awaitable<void> wait_on_own_notifier([[maybe_unused]] FrameGone gone) {
    auto notifier = std::make_shared<Notifier>();
    co_await notifier->wait();
}

// Waits for a mutex that its own frame keeps locked.
asio::awaitable<void> wait_on_own_mutex([[maybe_unused]] FrameGone gone) {
    auto mutex = std::make_shared<AsyncMutex>();
    auto held = mutex->try_lock();
    auto second = co_await mutex->lock();
}

asio::awaitable<void> wait_then_set(Notifier& notifier, bool& woken) {
    co_await notifier.wait();
    woken = true;
}

TEST(ParkedHandler, ACoroutineParkedOnWhatItOwnsIsDestroyedWithItsContext) {
    for (auto task : {wait_on_own_notifier, wait_on_own_mutex}) {
        auto destroyed = std::make_shared<bool>(false);
        {
            asio::io_context context;
            asio::co_spawn(context, task(FrameGone(destroyed)), asio::detached);
            context.poll();  // runs until the coroutine parks
            EXPECT_FALSE(*destroyed);
        }
        EXPECT_TRUE(*destroyed);
    }
}

TEST(ParkedHandler, AResumedHandlerIsNoLongerDroppedAndResumesOnce) {
    asio::io_context context;
    int calls = 0;
    std::shared_ptr<ParkedHandler> parked;
    asio::post(context, [&] {
        auto handler = asio::bind_executor(context, [&](boost::system::error_code) { ++calls; });
        parked = ParkedHandler::park(std::move(handler));
    });
    context.run();
    context.restart();
    EXPECT_TRUE(parked->resume());
    EXPECT_FALSE(parked->resume());
    context.run();
    EXPECT_EQ(calls, 1);
}

TEST(Notifier, ANotificationSkipsAWaiterWhoseContextIsGone) {
    Notifier notifier;
    {
        asio::io_context gone;
        asio::co_spawn(gone, notifier.wait(), asio::detached);
        gone.poll();
    }
    asio::io_context context;
    bool woken = false;
    asio::co_spawn(context, wait_then_set(notifier, woken), asio::detached);
    context.poll();
    notifier.notify();
    context.poll();
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace pelmaris::base
