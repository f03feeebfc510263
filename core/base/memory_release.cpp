#include "core/base/memory_release.h"

#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <fstream>

#include "core/base/timeout.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelmaris::base {

std::size_t resident_anonymous_bytes() {
    // statm: size, resident and shared (file-backed) pages, in that order.
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    std::size_t shared = 0;
    if (!(statm >> size >> resident >> shared) || shared > resident) return 0;
    return (resident - shared) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::chrono::microseconds process_cpu_time() {
    timespec spent{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent) != 0) return {};
    return std::chrono::seconds(spent.tv_sec) +
           std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::nanoseconds(spent.tv_nsec));
}

void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

boost::asio::awaitable<void> run_memory_release_loop(MemoryReleaseOptions options) {
    // The lowest figure since the last release: growth is measured from there.
    std::size_t baseline = options.resident();
    // The figure a release started from, lowered by every look since: what the process took back
    // up to it after a release is its working memory (a web engine in the same process frees and
    // takes megabytes every second), which another release while it works would only hand to the
    // system to fault back in, page by page. None before the first release.
    std::size_t working = 0;
    auto spent = options.cpu_time();
    for (;;) {
        co_await sleep_for(options.interval);
        const std::size_t now = options.resident();
        const auto spent_now = options.cpu_time();
        // A quiet process takes nothing back soon: what it holds beyond its baseline then is the
        // leftover of the work it finished.
        const bool quiet = spent_now - spent <= options.quiet_cpu;
        spent = spent_now;
        if (now > baseline + options.growth && (quiet || now > working + options.growth)) {
            options.release();
            working = now;
            baseline = options.resident();
        } else {
            baseline = std::min(baseline, now);
            working = std::min(working, now);
        }
    }
}

}  // namespace pelmaris::base
