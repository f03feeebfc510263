// run_blocking's hand-back: once a job counts as handed back, nothing of the caller is left on
// the blocking pool, so a runtime that waited for its jobs may destroy its io_context (and the
// strands on it) safely.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <memory>
#include <thread>

#include "core/base/blocking.h"

namespace pelmaris::base {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// An io_context executor whose copies share `tracker`. A copy dying on neither the test's
// thread nor the context's runner (that is, on the blocking pool) lingers first, so a copy the
// pool still holds when its job reports back stays alive long enough to be seen.
class TrackedExecutor {
  public:
    TrackedExecutor(asio::io_context& context, std::shared_ptr<int> tracker,
                    std::thread::id test_thread, std::thread::id runner)
        : context_(&context), tracker_(std::move(tracker)), test_thread_(test_thread),
          runner_(runner) {}
    TrackedExecutor(const TrackedExecutor&) = default;
    TrackedExecutor& operator=(const TrackedExecutor&) = default;
    ~TrackedExecutor() {
        const auto here = std::this_thread::get_id();
        if (tracker_ && here != test_thread_ && here != runner_) std::this_thread::sleep_for(50ms);
    }

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept {
        return {};
    }
    TrackedExecutor require(asio::execution::blocking_t::never_t) const { return *this; }

    template <class F>
    void execute(F&& f) const {
        asio::require(context_->get_executor(), asio::execution::blocking.never)
            .execute(std::forward<F>(f));
    }

    bool operator==(const TrackedExecutor& other) const noexcept {
        return context_ == other.context_ && tracker_ == other.tracker_;
    }
    bool operator!=(const TrackedExecutor& other) const noexcept { return !(*this == other); }

  private:
    asio::io_context* context_;
    std::shared_ptr<int> tracker_;
    std::thread::id test_thread_;
    std::thread::id runner_;
};

TEST(Blocking, NothingOfTheCallerOutlivesTheHandBack) {
    asio::io_context context;
    auto work = asio::make_work_guard(context);
    std::thread runner([&] { context.run(); });
    auto tracker = std::make_shared<int>(0);
    std::weak_ptr<int> watched = tracker;
    auto done = asio::co_spawn(
        TrackedExecutor(context, std::move(tracker), std::this_thread::get_id(), runner.get_id()),
        []() -> asio::awaitable<int> { co_return co_await run_blocking([] { return 42; }); },
        asio::use_future);
    EXPECT_EQ(done.get(), 42);
    // Whatever the context's own handlers held is gone once it ran out of work.
    work.reset();
    runner.join();

    ASSERT_TRUE(wait_for_blocking_jobs(10s));
    EXPECT_TRUE(watched.expired()) << "the pool still held the caller's executor after the hand-back";
}

}  // namespace
}  // namespace pelmaris::base
