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
    for (;;) {
        co_await sleep_for(options.interval);
        const std::size_t now = options.resident();
        if (now > baseline + options.growth) {
            options.release();
            baseline = options.resident();
        } else {
            baseline = std::min(baseline, now);
        }
    }
}

}  // namespace pelmaris::base
