#pragma once
// The process's blocking pool: SQLite and file work is handed here and awaited, so that no
// runtime worker ever blocks on it.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelmaris::base {

boost::asio::thread_pool& blocking_pool();

// Jobs of run_blocking that have not yet handed their result back to the caller's executor.
// A runtime waits for them before its io_context dies, so that no job posts into a destroyed one.
void blocking_job_started();
void blocking_job_handed_back();
// True when every job handed its result back within `limit`.
bool wait_for_blocking_jobs(std::chrono::milliseconds limit);

namespace detail {
template <class R>
struct BlockingOutcome {
    std::exception_ptr error;
    std::optional<R> value;
};
template <>
struct BlockingOutcome<void> {
    std::exception_ptr error;
};
}  // namespace detail

// Runs f() on the blocking pool and resumes the caller on its own executor with f's result.
// An exception thrown by f is rethrown in the caller.
//
// Name a closure that owns captures before awaiting it (`auto job = [...]{...};
// co_await run_blocking(std::move(job));`): g++ 12 destroys a lambda temporary that appears
// inside a co_await expression twice.
template <class F>
auto run_blocking(F f) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Outcome = detail::BlockingOutcome<R>;
    auto caller = co_await boost::asio::this_coro::executor;
    auto initiate = [&caller, &f](auto handler) {
        blocking_job_started();
        auto job = [caller, fn = std::optional<F>(std::move(f)),
                    handler = std::move(handler)]() mutable {
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                } else {
                    outcome.value.emplace((*fn)());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // The captures die before the caller resumes, as they would in a plain call.
            fn.reset();
            auto resume = [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            };
            boost::asio::post(caller, std::move(resume));
            blocking_job_handed_back();
        };
        boost::asio::post(blocking_pool(), std::move(job));
    };
    Outcome outcome =
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Outcome)>(
            std::move(initiate), boost::asio::use_awaitable);
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace pelmaris::base
