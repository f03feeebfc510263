// A new login and the keys that seal its saved tokens: the login never waits for the desktop key
// store (its row is written when the keys come), and when no key can be stored at all (the key
// file cannot be written) the login goes on for this process, the page naming the key file and
// saying the login will not be remembered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/platform/secret_store.h"
#include "tests/core/commands/core_app_fixture.h"
#include "tests/core/platform/away_secret_store.h"
#include "tests/core/server/store_fixture.h"

namespace pelmaris::commands {
namespace {

using namespace testing;  // NOLINT: the fixture's helpers
using pelmaris::testing::AwayKeyStore;
using server::store::testing::RawDatabase;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// A desktop key store that gives no answer until the test lets it, as one waiting for the user
// to unlock a keyring or for its own time limit; then it is away, and the key file serves.
class SilentKeyStore final : public platform::SecretStore {
  public:
    base::Result<std::optional<platform::SecretKey>, std::string> get_key() override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return answers_; });
        return base::err(std::string("gizli depo yanit vermedi"));
    }
    base::Result<void, std::string> put_key(const platform::SecretKey&) override {
        return base::err(std::string("gizli depo yanit vermedi"));
    }
    void answer() {
        {
            std::lock_guard lock(mutex_);
            answers_ = true;
        }
        released_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool answers_ = false;
};

class LoginKeysTest : public CoreAppFixture {
  public:
    void TearDown() override {
        // The key thread must not wait past the test.
        silent->answer();
        CoreAppFixture::TearDown();
    }

    // The core with no token key given: the keys are asked of `desktop`, then of the key file.
    // `prepare` sees the data directory before the core starts.
    void start_app_asking(std::shared_ptr<platform::SecretStore> desktop,
                          const std::function<void(const fs::path&)>& prepare = {}) {
        auto opts = options();
        opts.token_key.reset();
        opts.desktop_key_store = std::move(desktop);
        data_directory = *opts.data_directory;
        fs::create_directories(data_directory);
        if (prepare) prepare(data_directory);
        app.emplace(memory, opts);
        ASSERT_TRUE(app->setup().ok());
        ASSERT_TRUE(eventually([&] { return state().auto_login.empty(); }));
        subscribe();
    }

    std::string saved_rows() {
        return RawDatabase(data_directory / server::store::kDatabaseFileName)
            .single("SELECT COUNT(*) FROM oturumlar");
    }

    bool shell_shown() {
        const auto mirror = last_mirror();
        return mirror && mirror->is_authenticated();
    }

    std::shared_ptr<SilentKeyStore> silent = std::make_shared<SilentKeyStore>();
    fs::path data_directory;
};

TEST_F(LoginKeysTest, ALoginDoesNotWaitForAKeyStoreThatDoesNotAnswer) {
    start_app_asking(silent);
    auto pending = host::make_call(
        "gateway_connect", host::NamedArguments{boost::json::object{{"baseUrl", server.base_url()},
                                                                    {"mode", "login"},
                                                                    {"email", kEmail},
                                                                    {"password", kPassword}}});
    ASSERT_TRUE(app->dispatch_command(std::move(pending.call)));
    // A behaviour bound, not a measure: the login takes milliseconds here, while a login that
    // waits for the keys would wait until the test lets the key store answer.
    EXPECT_TRUE(eventually([&] { return shell_shown(); }, 1s)) << "the shell waited for the keys";
    ASSERT_EQ(pending.answer.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(state().authenticated);
    EXPECT_FALSE(state().last_warning.has_value()) << "the login will be saved; nothing to warn";
    EXPECT_EQ(saved_rows(), "0") << "nothing can be sealed before the keys come";

    // The keys come (the key file, once the desktop store gives up): the row is written.
    silent->answer();
    ASSERT_TRUE(eventually([&] { return saved_rows() == "1"; }));
    const auto row = saved_row(server.base_url());
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->user_id, ali);
    EXPECT_EQ(row->token, state().access_token);
    EXPECT_TRUE(fs::is_regular_file(data_directory / platform::kKeyFileName));
    EXPECT_TRUE(state().token_keys_problem.empty());
}

TEST_F(LoginKeysTest, AKeyFileThatCannotBeWrittenIsNamedAndTheLoginGoesOnUnremembered) {
    fs::path key_file;
    start_app_asking(std::make_shared<AwayKeyStore>(), [&](const fs::path& directory) {
        key_file = directory / platform::kKeyFileName;
        fs::create_directories(key_file / "icinde");
    });
    ASSERT_TRUE(eventually([&] { return !state().token_keys_problem.empty(); }));
    const std::string problem = state().token_keys_problem;
    EXPECT_THAT(problem, HasSubstr(key_file.string()));
    EXPECT_THAT(problem, HasSubstr("Is a directory"));
    ASSERT_TRUE(last_mirror().has_value());
    EXPECT_EQ(last_mirror()->token_keys_problem(), problem);

    const auto reply = login();
    ASSERT_EQ(reply.type, 17) << error_of(reply).message();
    EXPECT_TRUE(state().authenticated);
    ASSERT_TRUE(state().last_warning.has_value());
    EXPECT_EQ(state().last_warning->code, "login_not_saved");
    EXPECT_EQ(last_mirror()->warning(), "login_not_saved");
    EXPECT_EQ(saved_rows(), "0");
    EXPECT_TRUE(fs::is_directory(key_file / "icinde")) << "the user's file is left as it is";

    // A logout forgets the session, not the reason: the next login is not remembered either.
    (void)envelope_of("logout", {});
    ASSERT_FALSE(state().authenticated);
    EXPECT_EQ(state().token_keys_problem, problem);
}

}  // namespace
}  // namespace pelmaris::commands
