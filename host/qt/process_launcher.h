#pragma once
// Starts the programs the core asks for (the browser) through Qt's process support.

#include "core/shell/desktop_ports.h"

namespace pelmaris::qt {

// Starts a program detached, with an argument vector (never a shell command line). A failure
// gives the system's reason, e.g. "execv: No such file or directory".
class QtProcessLauncher final : public shell::ProcessLauncher {
  public:
    base::Result<void, std::string> start_detached(
        const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace pelmaris::qt
