#include "core/platform/sodium_init.h"

#include <sodium.h>

#include <cstdlib>

namespace pelmaris::platform {

void require_sodium() {
    // sodium_init is idempotent and thread-safe; it fails only when the system has no usable
    // random source, and then no key or nonce could be made safely.
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

}  // namespace pelmaris::platform
