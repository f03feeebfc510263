/*
 * Joins each line with its newline outside the lock, then writes and flushes the whole under it.
 */
#include "core/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace pelmaris::base {

void log_line(std::string_view line) {
    static std::mutex mutex;
    std::string whole(line);
    whole.push_back('\n');
    std::lock_guard lock(mutex);
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

}  // namespace pelmaris::base
