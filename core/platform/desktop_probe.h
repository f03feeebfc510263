#pragma once
// Linux meanings of two desktop questions: is this a store-packaged installation (Flatpak or
// Snap), and is a URL a Discord web page that may be handed to the browser.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmaris::platform {

// The environment as the probes see it; tests pass a table.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
using PathExists = std::function<bool(const std::filesystem::path&)>;

EnvironmentLookup process_environment();

// True inside a Flatpak sandbox (FLATPAK_ID or /.flatpak-info) or a Snap (SNAP and SNAP_NAME).
bool running_in_store_package(const EnvironmentLookup& environment, const PathExists& exists);

// True only for an address that starts with "https://discord.com/" or "https://discordapp.com/"
// byte for byte and parses as an absolute https URL of that host: "https://discord.com" (no
// "/"), "https://DISCORD.com/", "https://www.discord.com/" and "https://discord.com/ x" fail.
bool is_discord_page_url(std::string_view url);

// The first of the candidates found as an executable file on PATH, with the arguments to pass.
struct ProgramChoice {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};
std::optional<ProgramChoice> first_program_on_path(
    const std::vector<ProgramChoice>& candidates, const EnvironmentLookup& environment,
    const std::function<bool(const std::filesystem::path&)>& is_executable);

// The desktop's sound settings, in the order tried: GNOME's panel, then PulseAudio's mixer.
std::vector<ProgramChoice> sound_settings_programs();

bool is_executable_file(const std::filesystem::path& path);

}  // namespace pelmaris::platform
