/*
 * Compares the version stored in the data directory with the given one and, when they differ or
 * nothing can be read, stores the new one and calls the refresh callback.
 */
#include "core/shell/icon_version.h"

#include <fstream>
#include <iterator>
#include <string>

namespace pelmaris::shell {

IconRefresh refresh_icon_cache(const std::filesystem::path& data_directory,
                               std::string_view version, const std::function<void()>& refresh) {
    const auto file = data_directory / kIconVersionFileName;
    {
        // Binary mode keeps the bytes as stored, so a trailing line end counts as a different
        // version.
        std::ifstream in(file, std::ios::binary);
        if (in) {
            const std::string stored((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
            if (stored == version) return IconRefresh::NotNeeded;
        }
    }
    std::error_code ignored;
    std::filesystem::create_directories(data_directory, ignored);
    {
        // The inner scope closes the file, flushing the version before the callback runs.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(version.data(), static_cast<std::streamsize>(version.size()));
    }
    if (refresh) refresh();
    return IconRefresh::Started;
}

}  // namespace pelmaris::shell
