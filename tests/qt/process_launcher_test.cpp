// Starting a program from the desktop host: a failure carries the system's reason.
#include "host/qt/process_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace pelmaris::qt {
namespace {

TEST(QtProcessLauncher, AProgramThatCannotStartGivesTheSystemsReason) {
    const auto missing = std::filesystem::temp_directory_path() / "pelmaris-yok" / "tarayici";
    QtProcessLauncher launcher;
    const auto started = launcher.start_detached(missing.string(), {"https://ornek.com"});
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().find("No such file or directory"), std::string::npos)
        << started.error();
}

TEST(QtProcessLauncher, AProgramThatStartsIsNotWaitedFor) {
    QtProcessLauncher launcher;
    EXPECT_TRUE(launcher.start_detached("/bin/sh", {"-c", "exit 0"}).ok());
}

}  // namespace
}  // namespace pelmaris::qt
