/*
 * Reads the wall clock, which can jump either way when the system time is set.
 */
#include "core/base/clock.h"

#include <chrono>

namespace pelmaris::base {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace pelmaris::base
