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
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace pelmaris::base {

boost::asio::thread_pool& blocking_pool();

// Jobs of run_blocking that have not yet handed their result back to the caller's executor.
// A runtime waits for them before its io_context dies, so that no job posts into a destroyed one.
void blocking_job_started();
void blocking_job_handed_back();
// Names the pool thread that runs it, once per thread.
void name_blocking_thread();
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

// What a job on the pool holds of its caller: where to resume, the work, and the resumption.
template <class Executor, class F, class Handler>
struct PendingJob {
    Executor to;
    std::optional<F> fn;
    Handler resume;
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
        using Pending = detail::PendingJob<std::decay_t<decltype(caller)>, F, decltype(handler)>;
        auto job = [pending = std::make_unique<Pending>(Pending{caller, std::move(f),
                                                                std::move(handler)})]() mutable {
            name_blocking_thread();
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<R>) {
                    (*pending->fn)();
                } else {
                    outcome.value.emplace((*pending->fn)());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            // The captures die before the caller resumes, as they would in a plain call.
            pending->fn.reset();
            auto resume = [handler = std::move(pending->resume),
                           outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            };
            boost::asio::post(pending->to, std::move(resume));
            // Nothing of the caller, its executor included, may outlive the hand-back: a runtime
            // that saw every job handed back destroys its io_context and the strands on it.
            pending.reset();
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
