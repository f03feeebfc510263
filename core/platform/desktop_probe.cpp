#include "core/platform/desktop_probe.h"

#include <unistd.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstdlib>
#include <utility>

namespace pelmaris::platform {

EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

namespace {
bool present(const EnvironmentLookup& environment, std::string_view name) {
    auto value = environment(name);
    return value && !value->empty();
}
}  // namespace

bool running_in_store_package(const EnvironmentLookup& environment, const PathExists& exists) {
    if (present(environment, "FLATPAK_ID") || exists("/.flatpak-info")) return true;
    return present(environment, "SNAP") && present(environment, "SNAP_NAME");
}

bool is_discord_page_url(std::string_view url) {
    // The addresses of Discord's main web host and of its older application host, each with the
    // "/" that ends the host: a page must start with one of them, byte for byte.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> prefixes{
        std::pair{std::string_view("https://discord.com/"), std::string_view("discord.com")},
        std::pair{std::string_view("https://discordapp.com/"), std::string_view("discordapp.com")}};
    for (const auto& [prefix, host] : prefixes) {
        if (!url.starts_with(prefix)) continue;
        // Parsed as well, so that only a well-formed address reaches the browser.
        auto parsed = boost::urls::parse_absolute_uri(url);
        if (!parsed) return false;
        return parsed->scheme_id() == boost::urls::scheme::https && !parsed->has_userinfo() &&
               !parsed->has_port() && parsed->encoded_host() == host;
    }
    return false;
}

std::optional<ProgramChoice> first_program_on_path(
    const std::vector<ProgramChoice>& candidates, const EnvironmentLookup& environment,
    const std::function<bool(const std::filesystem::path&)>& is_executable) {
    const std::string path = environment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (const auto& candidate : candidates) {
        std::size_t start = 0;
        while (start <= path.size()) {
            const auto end = std::min(path.find(':', start), path.size());
            const std::string directory = path.substr(start, end - start);
            // An empty or relative PATH entry would mean the working directory: never trusted.
            if (!directory.empty() && directory.front() == '/') {
                auto full = std::filesystem::path(directory) / candidate.program;
                if (is_executable(full)) return ProgramChoice{full, candidate.arguments};
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

std::vector<ProgramChoice> sound_settings_programs() {
    return {{"gnome-control-center", {"sound"}}, {"pavucontrol", {"--tab=4"}}};
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace pelmaris::platform
