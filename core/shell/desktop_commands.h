#pragma once
// The main-thread commands that talk to the desktop rather than the server: tray texts,
// notification preferences, the package probe, the sound settings and opening a Discord page.

#include <string>

#include "core/base/result.h"
#include "core/platform/desktop_probe.h"
#include "core/shell/app_state.h"

namespace pelmaris::shell {

class Dispatcher;
class DesktopShell;
class ProcessLauncher;

// What the commands read of the machine; tests pass fakes.
struct DesktopEnvironment {
    platform::EnvironmentLookup environment = platform::process_environment();
    platform::PathExists path_exists = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
    std::function<bool(const std::filesystem::path&)> is_executable = platform::is_executable_file;
};

// Opens a Discord page in the browser. Only an address platform::is_discord_page_url allows
// ("yalniz discord adresleri acilabilir"); with PELMARIS_TARAYICI_ACMA exactly "0" the address is
// written to standard error instead; otherwise xdg-open is started without waiting ("tarayici
// acilamadi: {}" when it cannot start). Any thread.
base::Result<void, std::string> open_discord_page(const std::string& address,
                                                  const platform::EnvironmentLookup& environment,
                                                  ProcessLauncher* launcher);

void register_desktop_commands(Dispatcher& dispatcher, SharedAppState& state, DesktopShell& desktop,
                               DesktopEnvironment environment = {});

}  // namespace pelmaris::shell
