#include "core/platform/data_directory.h"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace pelmaris::platform {

namespace fs = std::filesystem;

namespace {

std::string system_text(int code) {
    return std::error_code(code, std::system_category()).message();
}

// The home directory from the user database, for processes started without HOME.
std::string home_from_user_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

base::Result<fs::path, std::string> resolve_data_directory(const char* xdg_data_home,
                                                           const char* home) {
    if (xdg_data_home && *xdg_data_home && fs::path(xdg_data_home).is_absolute()) {
        return fs::path(xdg_data_home) / kApplicationId;
    }
    if (home && *home) return fs::path(home) / ".local" / "share" / kApplicationId;
    return base::err(std::string("ev dizini bilinmiyor"));
}

base::Result<fs::path, std::string> data_directory() {
    const char* home = std::getenv("HOME");
    std::string fallback_home;
    if (!home || !*home) {
        fallback_home = home_from_user_database();
        home = fallback_home.c_str();
    }
    return resolve_data_directory(std::getenv("XDG_DATA_HOME"), home);
}

base::Result<void, std::string> create_private_directories(const fs::path& directory) {
    fs::path target = directory.lexically_normal();
    if (!target.has_filename()) target = target.parent_path();

    // Walk up to the first directory that exists, then create the missing ones top down.
    std::vector<fs::path> missing;
    for (fs::path current = target; !current.empty();) {
        struct stat info {};
        if (::stat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return base::err(system_text(ENOTDIR));
            break;
        }
        if (errno != ENOENT) return base::err(system_text(errno));
        missing.push_back(current);
        fs::path parent = current.parent_path();
        if (parent == current) break;
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0) {
            // The umask may have taken bits away, never added any; this only makes it exact.
            if (::chmod(it->c_str(), 0700) != 0) return base::err(system_text(errno));
        } else if (errno != EEXIST) {
            return base::err(system_text(errno));
        }
    }
    return {};
}

base::Result<fs::path, std::string> ensure_data_directory() {
    auto directory = data_directory();
    if (!directory) return directory;
    if (auto created = create_private_directories(*directory); !created) {
        return base::err(std::move(created).error());
    }
    // An older build may have made it with the default mode; the directory holds the token key.
    if (::chmod(directory->c_str(), 0700) != 0) return base::err(system_text(errno));
    return directory;
}

}  // namespace pelmaris::platform
