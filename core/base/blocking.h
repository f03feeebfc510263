#pragma once
// The process's blocking pool: SQLite and file work is handed here and awaited, so that no
// runtime worker ever blocks on it.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace pelmaris::base {

boost::asio::thread_pool& blocking_pool();

// Runs f() on the blocking pool and resumes the caller on its own executor with f's result.
// An exception thrown by f is rethrown in the caller.
//
// Name a closure that owns captures before awaiting it (`auto job = [...]{...};
// co_await run_blocking(std::move(job));`): g++ 12 destroys a lambda temporary that appears
// inside a co_await expression twice.
template <class F>
auto run_blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // A named local, not a temporary inside the co_await expression: g++ 12 destroys such a
    // temporary twice when it captures something with a destructor.
    auto task = [fn = std::move(f)]() mutable -> boost::asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
            fn();
            co_return;
        } else {
            co_return fn();
        }
    };
    co_return co_await boost::asio::co_spawn(blocking_pool(), std::move(task),
                                             boost::asio::use_awaitable);
}

}  // namespace pelmaris::base
