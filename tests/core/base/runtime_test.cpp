#include "core/base/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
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

// Under taskset or a container's cpuset the default pool has a worker per core the process may
// use, not one per core of the machine (and at least two).
TEST(Runtime, DefaultPoolFollowsTheCoresThisProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const std::size_t on_one_core = workers_started(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(on_one_core, 2u);

    EXPECT_EQ(workers_started(0),
              std::max<std::size_t>(2, static_cast<std::size_t>(CPU_COUNT(&allowed))));
    EXPECT_EQ(workers_started(3), 3u);
}

}  // namespace
}  // namespace pelmaris::base
