#pragma once
// A user's value put beside the program's own words in plain text (a notification's title):
// direction controls in it must reorder nothing outside it.

#include <string>
#include <string_view>

namespace pelmaris::base {

// The value unchanged when it holds no direction control; otherwise wrapped in first-strong
// isolates (U+2068 ... U+2069): opened often enough to outlast its stray closers, with every
// embedding, override and isolate it leaves open closed before the last closer.
std::string isolated(std::string_view value);

}  // namespace pelmaris::base
