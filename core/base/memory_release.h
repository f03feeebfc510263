#pragma once
// Giving the allocator's free memory back to the system. A burst of work (a large account's
// login, hundreds of events at once, snapshots built on several threads) leaves megabytes of
// freed blocks spread over the allocator's per-thread arenas, and the allocator keeps their pages
// resident until asked: the process would stay at its burst size for good.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

namespace pelmaris::base {

// The process's resident memory that no file backs (heap, stacks); 0 where it cannot be read.
std::size_t resident_anonymous_bytes();

// The CPU time all the process's threads have used so far; 0 where it cannot be read.
std::chrono::microseconds process_cpu_time();

// Hands the pages of the allocator's free blocks back to the system; nothing where that cannot be
// done. The blocks stay free, so later allocations reuse them.
void release_free_memory();

struct MemoryReleaseOptions {
    std::chrono::milliseconds interval = std::chrono::seconds(5);
    // Resident memory that grew by more than this since the last look after a release is released.
    std::size_t growth = 2 * 1024 * 1024;
    // At most this much CPU time over one interval, the process counts as quiet.
    std::chrono::microseconds quiet_cpu = std::chrono::milliseconds(100);
    std::function<std::size_t()> resident = resident_anonymous_bytes;
    std::function<std::chrono::microseconds()> cpu_time = process_cpu_time;
    std::function<void()> release = release_free_memory;
};

// Looks at the resident memory every interval and releases the allocator's free memory once it
// grew by more than options.growth over the lowest figure seen since the last release (or the
// start). Growth that is live data stays, and is not released again until it grows once more.
// Nor is memory the process took back after a release, while the process works (it used more than
// options.quiet_cpu over the interval): until it grows by more than options.growth over the figure
// that release started from (or the lowest seen since, when lower). Runs until its executor stops.
boost::asio::awaitable<void> run_memory_release_loop(MemoryReleaseOptions options = {});

}  // namespace pelmaris::base
