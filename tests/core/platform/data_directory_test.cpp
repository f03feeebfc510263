/*
 * Checks which data directory is chosen and which permissions it gets. The choice is tested
 * through a function that takes the two environment values as arguments, while creation works on
 * real directories under a temporary root. Environment variables and the umask belong to the whole
 * process, so two scope guards change them and put the old values back when a test ends.
 */
#include "core/platform/data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "tests/core/platform/temp_directory.h"

namespace pelmaris::platform {
namespace {

using testing::mode_of;
using testing::TempDirectory;
namespace fs = std::filesystem;

TEST(DataDirectory, ResolvesFromTheEnvironmentValues) {
    struct Case {
        const char* xdg_data_home;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/data/xdg", "/home/ayse", "/data/xdg/dev.pelmaris.core"},
        {nullptr, "/home/ayse", "/home/ayse/.local/share/dev.pelmaris.core"},
        {"", "/home/ayse", "/home/ayse/.local/share/dev.pelmaris.core"},
        // A relative value is invalid by the base-directory rules and ignored.
        {"relative/data", "/home/ayse", "/home/ayse/.local/share/dev.pelmaris.core"},
        {"/data/xdg", nullptr, "/data/xdg/dev.pelmaris.core"},
    };
    for (const Case& c : cases) {
        auto resolved = resolve_data_directory(c.xdg_data_home, c.home);
        ASSERT_TRUE(resolved.ok()) << c.expected;
        EXPECT_EQ(*resolved, fs::path(c.expected));
    }
    // With no usable XDG value, a null home and an empty home must both give the error.
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        auto missing = resolve_data_directory(nullptr, home);
        ASSERT_FALSE(missing.ok());
        EXPECT_EQ(missing.error(), "ev dizini bilinmiyor");
    }
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copies the text, because the pointer from `getenv` may stop being valid once `setenv`
        // runs. An unset variable leaves `old_` empty, so the destructor unsets it again instead
        // of setting it to "".
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Sets the process umask for one scope.
class ScopedUmask {
  public:
    // `umask` installs the new mask and returns the previous one, so a single call does both.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST(DataDirectory, CreatesMissingDirectoriesPrivateAndLeavesExistingOnes) {
    TempDirectory temp;
    // A mode other than 0700 makes it visible if creation were to touch a directory that already
    // existed.
    fs::permissions(temp.path(), fs::perms(0755));
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        ScopedUmask scoped(mask);
        // `to_string` prints decimal, so masks 0, 022 and 077 give m0, m18 and m63. Each round
        // thus starts with three missing levels.
        const fs::path target = temp / ("m" + std::to_string(mask)) / "a" / "b";
        ASSERT_TRUE(create_private_directories(target).ok());
        for (const fs::path& created :
             {target, target.parent_path(), target.parent_path().parent_path()}) {
            EXPECT_TRUE(fs::is_directory(created));
            // Mask 0 would expose a mode that relies on the umask to remove the group and other
            // bits.
            EXPECT_EQ(mode_of(created), 0700u) << created << " umask " << mask;
        }
        EXPECT_EQ(mode_of(temp.path()), 0755u);
        // Again: nothing to do, no failure.
        EXPECT_TRUE(create_private_directories(target).ok());
    }
}

TEST(DataDirectory, FailsWhenAFileStandsInThePath) {
    TempDirectory temp;
    // The temporary stream closes at the end of this statement, so the file exists before the
    // calls below.
    std::ofstream(temp / "file") << "x";
    auto below_file = create_private_directories(temp / "file" / "sub");
    ASSERT_FALSE(below_file.ok());
    EXPECT_EQ(below_file.error(), "Not a directory");
    auto is_file = create_private_directories(temp / "file");
    ASSERT_FALSE(is_file.ok());
}

TEST(DataDirectory, EnsureCreatesTheDirectoryPrivateAndNarrowsAnOldOne) {
    TempDirectory temp;
    ScopedEnv xdg("XDG_DATA_HOME", (temp / "share").string());
    ScopedUmask mask(022);
    auto created = ensure_data_directory();
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(*created, temp / "share" / "dev.pelmaris.core");
    EXPECT_TRUE(fs::is_directory(*created));
    EXPECT_EQ(mode_of(*created), 0700u);
    EXPECT_EQ(mode_of(temp / "share"), 0700u);

    // Loosens the mode to imitate a directory left by something else. The second call must bring
    // 0755 back to 0700, unlike `create_private_directories`, which leaves existing directories
    // alone.
    fs::permissions(*created, fs::perms(0755));
    auto again = ensure_data_directory();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(mode_of(*again), 0700u);
}

}  // namespace
}  // namespace pelmaris::platform
