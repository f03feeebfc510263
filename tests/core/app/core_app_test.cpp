/*
 * Runs a CoreApp over an in-memory host and a throwaway folder, checking what setup does to the
 * disk, what the state then shows and how a command reaches a channel. Folder contents are
 * prepared before setup(), since that call opens the store or sets a damaged one aside. The
 * automatic login settles later on the runtime, so tests that look at it poll the shared state
 * under a deadline. The subscribe test dispatches without calling setup().
 */
#include "core/app/core_app.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/host/memory_host.h"
#include "core/shell/core_packet.h"
#include "core/shell/dispatcher.h"
#include "core/shell/state_mirror.h"

namespace pelmaris::app {
using namespace shell;  // NOLINT: the tests speak of the shell's packets and dispatcher
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The app is a local of the test body, so it is gone before TearDown deletes the folder it uses
// and before `memory`, which it is given at construction, is destroyed.
class CoreAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("pelmaris-core-app-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can repeat between runs, so a run that died before TearDown may have left this
        // folder. Nothing is created here: setup() has to make the missing parent as well.
        fs::remove_all(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    CoreAppOptions options() {
        CoreAppOptions out;
        out.data_directory = directory / "veri";
        out.token_key = platform::SecretKey{};
        out.worker_threads = 2;
        return out;
    }

    fs::path directory;
    host::MemoryHost memory;
};

TEST_F(CoreAppTest, SetupMakesAPrivateDataDirectoryWithTheStore) {
    CoreApp app(memory, options());
    ASSERT_TRUE(app.setup().ok());
    EXPECT_NE(app.store(), nullptr);
    const auto permissions = fs::status(directory / "veri").permissions();
    // The mask drops the set-id and sticky bits, so this holds for mode 0700 exactly; 0755 would
    // fail.
    EXPECT_EQ(permissions & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(directory / "veri" / "core.sqlite3"));
}

TEST_F(CoreAppTest, SetupNarrowsAnExistingOpenDataDirectory) {
    fs::create_directories(directory / "veri");
    fs::permissions(directory / "veri", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    CoreApp app(memory, options());
    ASSERT_TRUE(app.setup().ok());
    EXPECT_EQ(fs::status(directory / "veri").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(CoreAppTest, WithoutASavedSessionTheAutomaticLoginIsCleared) {
    CoreApp app(memory, options());
    ASSERT_TRUE(app.setup().ok());
    // The count task runs on the runtime; a loaded machine may take seconds to get to it.
    std::string auto_login = "connecting";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Starting from "connecting" forces at least one read. If the task never settles, the loop
    // ends at the deadline with that value still in place, and the check below fails instead of
    // hanging.
    while (auto_login == "connecting" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        auto_login = app.state().read([](const AppState& s) { return s.auto_login; }).value();
    }
    EXPECT_EQ(auto_login, "");
}

TEST_F(CoreAppTest, UnwritableDataDirectoryStopsSetupWithItsText) {
    fs::create_directories(directory);
    {
        std::ofstream blocker(directory / "veri");  // a file where the directory should be
    }
    CoreApp app(memory, options());
    const auto result = app.setup();
    ASSERT_FALSE(result.ok());
    // rfind from position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of the text free.
    EXPECT_EQ(result.error().text.rfind("veri dizini acilamadi: ", 0), 0u) << result.error().text;
    EXPECT_EQ(result.error().unwritable_folder, directory / "veri");
    EXPECT_EQ(app.store(), nullptr);
}

// The start-up login status the snapshot shows once the count task has run.
std::string settled_auto_login(CoreApp& app) {
    std::string status = "connecting";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (status == "connecting" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        // Reads through the mirror, where the test above reads the raw field. After a timeout the
        // result is still "connecting", so the caller's comparison fails.
        status = app.state()
                     .read([](const AppState& s) { return build_state_mirror(s).auto_login(); })
                     .value();
    }
    return status;
}

TEST_F(CoreAppTest, AStoreThatCannotBeReadIsSetAsideAndTheSnapshotSaysSo) {
    fs::create_directories(directory / "veri");
    {
        std::ofstream damaged(directory / "veri" / "core.sqlite3", std::ios::binary);
        // A SQLite file starts with a fixed text header, so 8192 bytes of 'Z' can't be read as
        // one. The inner scope closes the stream, so the bytes are written out before setup()
        // looks.
        damaged << std::string(8192, '\x5a');
    }
    CoreApp app(memory, options());
    auto ready = app.setup();
    ASSERT_TRUE(ready.ok()) << ready.error().text;
    ASSERT_NE(app.store(), nullptr);
    EXPECT_EQ(settled_auto_login(app), "set_aside");
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(directory / "veri")) {
        // Only the prefix of the new name is pinned down here. The unchanged size tells the
        // damaged file from a newly made store.
        if (entry.path().filename().string().starts_with("core.sqlite3.okunamadi-")) {
            ++kept;
            EXPECT_EQ(fs::file_size(entry.path()), 8192u);
        }
    }
    EXPECT_EQ(kept, 1);
    // A logout's reset forgets it: the login screen said it once.
    (void)app.state().write([](AppState& s) { reset_to_logged_out(s); });
    EXPECT_EQ(app.state()
                  .read([](const AppState& s) { return build_state_mirror(s).auto_login(); })
                  .value(),
              "");
}

TEST_F(CoreAppTest, SubscribingDeliversTheFirstSnapshot) {
    CoreApp app(memory, options());
    auto channel = memory.open_channel(4);
    auto pending = host::make_call("subscribe_state",
                                   host::NamedArguments{boost::json::object{{"channel", 4}}});
    ASSERT_TRUE(app.dispatch_command(std::move(pending.call)));
    // A zero wait only polls: the answer must already be there when dispatch_command returns, and
    // the packets are then read without waiting.
    ASSERT_EQ(pending.answer.wait_for(0s), std::future_status::ready);
    const auto packets = channel->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(decode_core_packet(packets[0])->type, 8);
    auto unknown = host::make_call("yok_boyle", host::NamedArguments{});
    EXPECT_FALSE(app.dispatch_command(std::move(unknown.call)));
}

// Commands routed with their argument readers but whose bodies have not landed yet: each answers
// in its own reply form that it is not built. The list may only shrink.
TEST_F(CoreAppTest, CommandsNotBuiltYetAreExactlyThese) {
    CoreApp app(memory, options());
    const std::vector<std::string_view> expected = {};
    EXPECT_EQ(app.dispatcher().unbuilt_commands(), expected);
}

}  // namespace
}  // namespace pelmaris::app
