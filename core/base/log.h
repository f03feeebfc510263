#pragma once
// Diagnostics: single lines on standard error, written whole even from several threads.
// Callers put the prefix ("[core] ", "[tepsi] ") in the text themselves.

#include <fmt/format.h>

#include <string_view>

namespace pelmaris::base {

void log_line(std::string_view line);

template <class... Args>
void log_linef(fmt::format_string<Args...> format, Args&&... args) {
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace pelmaris::base
