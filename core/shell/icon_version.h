#pragma once
// The icon-version file `ikon-surumu`: the desktop's icon cache is refreshed once after each
// install or update that changes the version (and after a first install).

#include <filesystem>
#include <functional>
#include <string_view>

namespace pelmaris::shell {

inline constexpr std::string_view kIconVersionFileName = "ikon-surumu";

enum class IconRefresh { NotNeeded, Started };

// Reads the file; when its bytes are not exactly `version`, rewrites it (no line end) and then
// runs `refresh`. Every failure is ignored: start-up goes on.
IconRefresh refresh_icon_cache(const std::filesystem::path& data_directory,
                               std::string_view version, const std::function<void()>& refresh);

}  // namespace pelmaris::shell
