/*
 * Runs CoreApp against an in-memory host and a temporary directory. Two tests call setup() and
 * look at what it leaves on disk, once with success and once with a blocked path. The third skips
 * setup() and sends commands straight to the app, reading the answer from a future and the pushed
 * packets from a host channel.
 */
#include "core/shell/core_app.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/shell/core_packet.h"
#include "host/memory_host.h"

namespace pelmaris::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class CoreAppTest : public ::testing::Test {
  protected:
    // The path is built from the seed and the test name, so another run may meet the same one.
    // Clearing it first keeps leftovers of an interrupted run out of the test.
    void SetUp() override {
        directory = fs::temp_directory_path() /
                    ("pelmaris-core-app-" +
                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
    }
    void TearDown() override { fs::remove_all(directory); }

    // The data directory lies one level below the test's own directory and nothing here creates
    // it; setup() has to do so.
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
    // Masking with perms::all drops the special bits, and the rest must be exactly owner_all:
    // read, write and search for the owner, nothing for group or others.
    EXPECT_EQ(permissions & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(directory / "veri" / "core.sqlite3"));
}

TEST_F(CoreAppTest, UnwritableDataDirectoryStopsSetupWithItsText) {
    fs::create_directories(directory);
    {
        std::ofstream blocker(directory / "veri");  // a file where the directory should be
    }
    CoreApp app(memory, options());
    const auto result = app.setup();
    ASSERT_FALSE(result.ok());
    // rfind with start 0 can match only at the beginning, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(result.error().rfind("veri dizini acilamadi: ", 0), 0u) << result.error();
    EXPECT_EQ(app.store(), nullptr);
}

TEST_F(CoreAppTest, SubscribingDeliversTheFirstSnapshot) {
    CoreApp app(memory, options());
    auto channel = memory.open_channel(4);
    auto pending = host::make_call("subscribe_state",
                                   host::NamedArguments{boost::json::object{{"channel", 4}}});
    ASSERT_TRUE(app.dispatch_command(std::move(pending.call)));
    // Waiting zero seconds demands that the answer was already there when dispatch_command
    // returned.
    ASSERT_EQ(pending.answer.wait_for(0s), std::future_status::ready);
    const auto packets = channel->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(decode_core_packet(packets[0])->type, 8);
    auto unknown = host::make_call("yok_boyle", host::NamedArguments{});
    EXPECT_FALSE(app.dispatch_command(std::move(unknown.call)));
}

}  // namespace
}  // namespace pelmaris::shell
