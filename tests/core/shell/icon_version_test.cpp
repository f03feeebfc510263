/*
 * Runs the icon cache refresh in a temporary directory and checks that the callback fires once and
 * the version is written whenever the stored text is not exactly the current version.
 */
#include "core/shell/icon_version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pelmaris::shell {
namespace {

namespace fs = std::filesystem;

class IconVersionTest : public ::testing::Test {
  protected:
    // The directory is named after the running test, so the tests do not share one. It is removed
    // but not created, which makes the first start also cover a directory that does not exist yet.
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("pelmaris-icon-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory);
    }
    void TearDown() override { fs::remove_all(directory); }
    std::string file_text() {
        std::ifstream in(directory / "ikon-surumu", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    IconRefresh run() {
        return refresh_icon_cache(directory, "1.1.22", [this] { ++refreshes; });
    }
    fs::path directory;
    int refreshes = 0;
};

TEST_F(IconVersionTest, FirstStartWritesTheFileThenRefreshesOnce) {
    EXPECT_EQ(run(), IconRefresh::Started);
    EXPECT_EQ(file_text(), "1.1.22");
    EXPECT_EQ(run(), IconRefresh::NotNeeded);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(IconVersionTest, AnyDifferenceCountsAndTheFileIsRewrittenExactly) {
    for (const char* stored : {"1.1.22\n", "1.1.21", "", " 1.1.22"}) {
        // The stream below does not create directories, and in the first round there is none.
        fs::create_directories(directory);
        std::ofstream(directory / "ikon-surumu", std::ios::binary) << stored;
        refreshes = 0;
        EXPECT_EQ(run(), IconRefresh::Started) << stored;
        EXPECT_EQ(refreshes, 1);
        EXPECT_EQ(file_text(), "1.1.22");
    }
}

}  // namespace
}  // namespace pelmaris::shell
