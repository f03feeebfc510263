#include "core/base/memory_release.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

namespace pelmaris::base {
namespace {

constexpr std::size_t kMB = 1024 * 1024;

struct Case {
    std::string name;
    // Every figure the loop reads, in order: the start, then one per look, and one more right
    // after each release.
    std::vector<std::size_t> readings;
    // The readings (by index) after which a release happened.
    std::vector<std::size_t> released_after;
    // Whether the process uses next to no CPU between looks.
    bool quiet = false;
};

// Runs the loop over the scripted readings and gives the index of the reading before each release.
std::vector<std::size_t> releases(const std::vector<std::size_t>& readings, bool quiet) {
    boost::asio::io_context context;
    std::size_t next = 0;
    std::vector<std::size_t> released_after;
    MemoryReleaseOptions options;
    options.interval = std::chrono::milliseconds(1);
    options.growth = 2 * kMB;
    options.resident = [&] {
        if (next + 1 >= readings.size()) context.stop();
        return readings[std::min(next++, readings.size() - 1)];
    };
    options.release = [&] { released_after.push_back(next - 1); };
    std::chrono::microseconds spent{};
    options.cpu_time = [&] {
        spent += quiet ? std::chrono::milliseconds(1) : std::chrono::seconds(1);
        return spent;
    };
    boost::asio::co_spawn(context, run_memory_release_loop(options), boost::asio::detached);
    context.run();
    return released_after;
}

TEST(MemoryRelease, ReleasesOnlyGrowthOverTheLowestFigureSinceTheLastRelease) {
    const std::vector<Case> cases = {
        {"growth within the limit is kept", {10 * kMB, 11 * kMB, 12 * kMB, 11 * kMB, 12 * kMB}, {}},
        {"growth over the limit is released once",
         {10 * kMB, 11 * kMB, 13 * kMB, /*after*/ 10 * kMB, 11 * kMB, 12 * kMB},
         {2}},
        {"live data that stays is not released again until it grows once more",
         {10 * kMB, 13 * kMB, /*after*/ 13 * kMB, 14 * kMB, 15 * kMB, 16 * kMB, /*after*/ 15 * kMB},
         {1, 5}},
        {"a fall lowers the figure growth counts from",
         {10 * kMB, 6 * kMB, 9 * kMB, /*after*/ 6 * kMB},
         {2}},
        {"an unreadable figure releases nothing", {0, 0, 0}, {}},
        {"memory taken back after a release is working memory, released again only past it",
         {10 * kMB, 13 * kMB, /*after*/ 10 * kMB, 13 * kMB, 13 * kMB, 15 * kMB, 16 * kMB,
          /*after*/ 12 * kMB},
         {1, 6}},
        {"working memory that shrank counts from its new size",
         {10 * kMB, 30 * kMB, /*after*/ 10 * kMB, 13 * kMB, 16 * kMB, /*after*/ 12 * kMB},
         {1, 4}},
        {"a quiet process gives back what it took after a release",
         {10 * kMB, 13 * kMB, /*after*/ 10 * kMB, 13 * kMB, /*after*/ 10 * kMB, 11 * kMB},
         {1, 3},
         true},
        {"a quiet process keeps growth within the limit",
         {10 * kMB, 11 * kMB, 12 * kMB, 11 * kMB},
         {},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(releases(c.readings, c.quiet), c.released_after) << c.name;
    }
}

TEST(MemoryRelease, TheProcessFigureIsReadable) {
    // Every test program has some heap and stack resident.
    EXPECT_GT(resident_anonymous_bytes(), 0u);
    release_free_memory();
    EXPECT_GT(resident_anonymous_bytes(), 0u);
}

}  // namespace
}  // namespace pelmaris::base
