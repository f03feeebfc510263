#pragma once
#include <cstdint>

namespace pelmaris::base {

// Milliseconds since the Unix epoch, from the system clock.
std::int64_t now_ms();

}  // namespace pelmaris::base
