#include "core/base/memory_release.h"

#include <unistd.h>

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
    // takes megabytes every second), which another release would only hand to the system to
    // fault back in, page by page. None before the first release.
    std::size_t working = 0;
    for (;;) {
        co_await sleep_for(options.interval);
        const std::size_t now = options.resident();
        if (now > baseline + options.growth && now > working + options.growth) {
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
