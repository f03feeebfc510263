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
template <class F>
auto run_blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    co_return co_await boost::asio::co_spawn(
        blocking_pool(), [fn = std::move(f)]() mutable -> boost::asio::awaitable<R> {
            if constexpr (std::is_void_v<R>) {
                fn();
                co_return;
            } else {
                co_return fn();
            }
        },
        boost::asio::use_awaitable);
}

}  // namespace pelmaris::base
