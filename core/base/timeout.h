#pragma once
// Bounding a wait in time. Await it from a coroutine on a strand: the race of the operation and
// the timer is not safe across the threads of the runtime otherwise. The operation must honour
// Asio's per-operation cancellation
// (sockets, timers and coroutines built from them do): when time runs out it is cancelled.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>

#include "core/base/awaitable_optional.h"

namespace pelmaris::base {

// The operation's result, or nothing when the time ran out first.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> operation,
                                                      std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto outcome = co_await (detail::as_optional(std::move(operation)) ||
                             timer.async_wait(boost::asio::use_awaitable));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::nullopt;
}

// True when the operation finished in time.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> operation,
                                                 std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
    co_return outcome.index() == 0;
}

// Waits for the given time.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pelmaris::base
