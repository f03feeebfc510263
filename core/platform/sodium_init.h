#pragma once
// libsodium must be initialised once before use; every user of it here calls this first.

namespace pelmaris::platform {

void require_sodium();

}  // namespace pelmaris::platform
