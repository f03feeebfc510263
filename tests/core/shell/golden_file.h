#pragma once
// Files the core's tests write for the interface's tests to read (ui/codec/golden/), so each side
// is checked against what the other really writes. A missing file is written;
// PELMARIS_UPDATE_GOLDEN=1 rewrites it; any other difference fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace pelmaris::shell::testing {

inline const std::filesystem::path kGoldenDir =
    std::filesystem::path(PELMARIS_SOURCE_DIR) / "ui" / "codec" / "golden";

inline std::optional<std::string> read_golden(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void check_golden(const std::filesystem::path& path, const std::string& content) {
    const char* update = std::getenv("PELMARIS_UPDATE_GOLDEN");
    const auto existing = read_golden(path);
    if (!existing || (update && std::string(update) == "1")) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        return;
    }
    EXPECT_TRUE(*existing == content)
        << path << " differs from what the core writes now; if the change is intended, run "
        << "the test with PELMARIS_UPDATE_GOLDEN=1 and review the diff";
}

}  // namespace pelmaris::shell::testing
