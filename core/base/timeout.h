#pragma once
// Bounding a wait in time. Await it from a coroutine on a strand: the race of the operation and
// the timer is not safe across the threads of the runtime otherwise. The operation must honour
// Asio's per-operation cancellation
// (sockets, timers and coroutines built from them do): when time runs out it is cancelled.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <optional>

#include "core/base/awaitable_optional.h"

namespace pelmaris::base {

namespace detail {
// The timer's wait: true when it fired. Cancelled once the operation is done first, it ends with
// false instead of an exception (building one costs more than the whole wait, and a bounded wait
// ends this way every time the operation wins).
inline boost::asio::awaitable<bool> expiry(boost::asio::steady_timer& timer) {
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
}

// The timer's wait cut short while the operation did not finish either: the bounded wait itself
// was cancelled, which ends it as it ended the operation.
inline void cancelled_unless(bool expired) {
    if (!expired) throw boost::system::system_error(boost::asio::error::operation_aborted);
}
}  // namespace detail

// The operation's result, or nothing when the time ran out first.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> operation,
                                                      std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto outcome = co_await (detail::as_optional(std::move(operation)) || detail::expiry(timer));
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    detail::cancelled_unless(std::get<1>(outcome));
    co_return std::nullopt;
}

// True when the operation finished in time.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> operation,
                                                 std::chrono::milliseconds limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
    auto outcome = co_await (std::move(operation) || detail::expiry(timer));
    if (outcome.index() == 0) co_return true;
    detail::cancelled_unless(std::get<1>(outcome));
    co_return false;
}

// Waits for the given time.
inline boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace pelmaris::base
