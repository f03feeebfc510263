#include "core/base/runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

namespace pelmaris::base {
namespace {

std::size_t threads_of_this_process() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// The threads a runtime of that size starts.
std::size_t workers_started(std::size_t worker_threads) {
    const std::size_t before = threads_of_this_process();
    Runtime runtime(worker_threads);
    return threads_of_this_process() - before;
}

// The default is a single worker (see kDefaultWorkers); an explicit count is honoured.
TEST(Runtime, StartsTheWorkersAskedForAndOneByDefault) {
    const struct {
        std::size_t asked;
        std::size_t started;
    } cases[] = {{0, Runtime::kDefaultWorkers}, {1, 1}, {3, 3}};
    static_assert(Runtime::kDefaultWorkers == 1);
    for (const auto& c : cases) EXPECT_EQ(workers_started(c.asked), c.started) << c.asked;
}

}  // namespace
}  // namespace pelmaris::base
