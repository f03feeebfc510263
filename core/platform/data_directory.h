#pragma once
// The application data directory: $XDG_DATA_HOME/dev.pelmaris.core, by default
// ~/.local/share/dev.pelmaris.core. It holds the database, the image cache and the token key
// file, so it is kept private to the user (0700).

#include <filesystem>
#include <string>

#include "core/base/result.h"

namespace pelmaris::platform {

inline constexpr const char* kApplicationId = "dev.pelmaris.core";

// The directory from the two variables' values (null when unset). A relative or empty
// XDG_DATA_HOME is ignored, as the base-directory rules say. Errors here are causes only;
// callers put the name of their step in front.
base::Result<std::filesystem::path, std::string> resolve_data_directory(const char* xdg_data_home,
                                                                        const char* home);

// The directory for this process: the environment, else the home directory of the user database.
base::Result<std::filesystem::path, std::string> data_directory();

// Creates the directory with every missing ancestor; each directory created here gets 0700.
// Existing directories are left as they are. The error is the system's description.
base::Result<void, std::string> create_private_directories(const std::filesystem::path& directory);

// Creates the data directory (as above) and makes sure it is 0700 even when an older build made
// it with the default mode. Returns its path.
base::Result<std::filesystem::path, std::string> ensure_data_directory();

}  // namespace pelmaris::platform
