/*
 * Covers the desktop commands end to end: a call goes through a real Dispatcher and DesktopShell,
 * and the effects are read from a fake tray and launcher. The fixture wires these together, but
 * each test must call register_with before its first call, because that sets the environment and
 * files the commands believe in. Replies are unpacked by json_of and rejection_of, which turn a
 * reply of the wrong kind into a marker text.
 */
#include "core/shell/desktop_commands.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/runtime.h"
#include "core/host/memory_host.h"
#include "core/shell/dispatcher.h"
#include "core/shell/window_events.h"
#include "desktop_fakes.h"

namespace pelmaris::shell {
namespace {

using testing::FakeLauncher;
using testing::FakeTray;

class DesktopCommandsTest : public ::testing::Test {
  protected:
    DesktopCommandsTest()
        : runtime(1),
          dispatcher(memory, runtime.executor()),
          desktop(state, sink, memory, runtime.executor()) {
        // The tray and launcher are declared after the shell, so their addresses are handed over
        // in the body, once all members exist. Ports that no test here needs stay null.
        desktop.attach({nullptr, &tray, nullptr, nullptr, &launcher});
    }

    // Replaces the process environment and file system with the given values. The lambdas copy
    // both arguments because they are used later, when a command runs. A test may call this again
    // to swap the environment, and later calls then see the new one.
    void register_with(std::map<std::string, std::string> env,
                       std::vector<std::string> files = {}) {
        DesktopEnvironment environment;
        environment.environment = [env](std::string_view name) -> std::optional<std::string> {
            auto found = env.find(std::string(name));
            if (found == env.end()) return std::nullopt;
            return found->second;
        };
        // Paths are compared as plain text, so a listed file is found only if the command builds
        // exactly the same spelling.
        environment.path_exists = [files](const std::filesystem::path& path) {
            return std::find(files.begin(), files.end(), path.string()) != files.end();
        };
        environment.is_executable = environment.path_exists;
        register_desktop_commands(dispatcher, state, desktop, std::move(environment));
    }

    // get() blocks until the command has answered, so the tests can look at the fakes straight
    // afterwards.
    host::Answer call(std::string command, boost::json::object args = {}) {
        auto pending = host::make_call(std::move(command), host::NamedArguments{std::move(args)});
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(pending.call)));
        return pending.answer.get();
    }

    host::MemoryHost memory;
    base::Runtime runtime;
    Dispatcher dispatcher;
    SharedAppState state;
    StateSink sink;
    DesktopShell desktop;
    FakeTray tray;
    FakeLauncher launcher;
};

// The marker makes a comparison fail with a readable text when the command rejected the call or
// sent bytes, where reading a null pointer would crash the test.
boost::json::value json_of(const host::Answer& answer) {
    const auto* reply = std::get_if<host::JsonReply>(&answer);
    return reply ? reply->value : boost::json::value("<not a value reply>");
}
std::string rejection_of(const host::Answer& answer) {
    const auto* rejection = std::get_if<host::Rejection>(&answer);
    return rejection ? rejection->text : "<not rejected>";
}

struct PackageCase {
    // Becomes part of the generated test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> files;
    bool packaged;
};

class PackageProbeTest : public DesktopCommandsTest,
                         public ::testing::WithParamInterface<PackageCase> {};

// Either sign of Flatpak is enough, the variable or the file, but an empty FLATPAK_ID does not
// count. For Snap the two variables are needed together: SNAP alone gives false.
TEST_P(PackageProbeTest, FlatpakOrSnapCountsAsAStorePackage) {
    register_with(GetParam().env, GetParam().files);
    EXPECT_EQ(json_of(call("magaza_paketi")), boost::json::value(GetParam().packaged));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageProbeTest,
    ::testing::Values(PackageCase{"Plain", {}, {}, false},
                      PackageCase{"FlatpakId", {{"FLATPAK_ID", "dev.pelmaris.core"}}, {}, true},
                      PackageCase{"FlatpakInfoFile", {}, {"/.flatpak-info"}, true},
                      PackageCase{"EmptyFlatpakId", {{"FLATPAK_ID", ""}}, {}, false},
                      PackageCase{
                          "Snap", {{"SNAP", "/snap/p/1"}, {"SNAP_NAME", "pelmaris"}}, {}, true},
                      PackageCase{"SnapWithoutName", {{"SNAP", "/snap/p/1"}}, {}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DesktopCommandsTest, DiscordPageOpensWithAnArgumentVector) {
    register_with({});
    // The address contains characters a shell would act on: &, $(id) and a semicolon. It must
    // reach the program as one unchanged argument, which the one-element vector below confirms.
    const std::string url = "https://discord.com/oauth2/authorize?a=1&b=$(id);x";
    EXPECT_EQ(json_of(call("discord_sayfasi_ac", {{"url", url}})), boost::json::value(nullptr));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, "xdg-open");
    EXPECT_EQ(launcher.started[0].second, std::vector<std::string>{url});
}

TEST_F(DesktopCommandsTest, OtherPagesAreRefusedBeforeAnythingStarts) {
    register_with({});
    // Each address misses in its own way: another host, plain http, a file, the name as the front
    // of a longer host, a user part before the host, the name only in the query, and no scheme. A
    // plain search for "discord.com" would let several of them through.
    for (const char* url : {"https://evil.example/", "http://discord.com/", "file:///etc/passwd",
                            "https://discord.com.evil.example/", "https://user@discord.com/",
                            "https://evil.example/?https://discord.com/", "discord.com/x"}) {
        EXPECT_EQ(rejection_of(call("discord_sayfasi_ac", {{"url", url}})),
                  "yalniz discord adresleri acilabilir")
            << url;
    }
    EXPECT_TRUE(launcher.started.empty());
}

// The page still gets its normal null reply; the only trace is the line on stderr, which carries
// the address that would have been opened.
TEST_F(DesktopCommandsTest, BrowserStaysClosedOnlyWhenTheVariableIsZero) {
    register_with({{"PELMARIS_TARAYICI_ACMA", "0"}});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(json_of(call("discord_sayfasi_ac", {{"url", "https://discord.com/app"}})),
              boost::json::value(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[core] tarayici (test, acilmadi): https://discord.com/app\n");
    EXPECT_TRUE(launcher.started.empty());
}

TEST_F(DesktopCommandsTest, BrowserOpensForAnyOtherValueOfTheVariable) {
    // The comparison is with the exact text "0". "00" and " 0" show that the value is neither read
    // as a number nor trimmed, and an empty value counts as not set to zero.
    for (const char* value : {"1", "false", "", "00", " 0"}) {
        SCOPED_TRACE(value);
        // The launcher lives as long as the fixture, so without this the second value would find
        // two starts and fail the size check.
        launcher.started.clear();
        register_with({{"PELMARIS_TARAYICI_ACMA", value}});
        EXPECT_EQ(json_of(call("discord_sayfasi_ac", {{"url", "https://discord.com/app"}})),
                  boost::json::value(nullptr));
        EXPECT_EQ(launcher.started.size(), 1u);
    }
}

TEST_F(DesktopCommandsTest, BrowserThatCannotStartIsReported) {
    register_with({});
    // The rejection joins a fixed prefix and the launcher's own error text, so the reason reaches
    // the page.
    launcher.fail = true;
    EXPECT_EQ(rejection_of(call("discord_sayfasi_ac", {{"url", "https://discord.com/app"}})),
              "tarayici acilamadi: No such file or directory");
}

TEST_F(DesktopCommandsTest, SoundSettingsStartTheFirstProgramFoundOnPath) {
    // The search follows PATH in order. The first entry does hold a matching program but is passed
    // over because it is not absolute, /opt/bin holds none, and /usr/bin supplies pavucontrol.
    register_with({{"PATH", "relative:/opt/bin:/usr/bin"}},
                  {"relative/gnome-control-center", "/usr/bin/pavucontrol"});
    EXPECT_EQ(json_of(call("mikrofon_ayarlarini_ac")), boost::json::value(nullptr));
    ASSERT_EQ(launcher.started.size(), 1u);
    EXPECT_EQ(launcher.started[0].first, "/usr/bin/pavucontrol");
}

TEST_F(DesktopCommandsTest, SoundSettingsWithoutAProgramAreRejectedClearly) {
    // No files are listed, so no candidate exists in any directory and the launcher is not what
    // fails here.
    register_with({{"PATH", "/usr/bin"}});
    EXPECT_EQ(rejection_of(call("mikrofon_ayarlarini_ac")),
              "ayarlar acilamadi: ses ayarlari programi bulunamadi");
}

TEST_F(DesktopCommandsTest, TrayTextsAndNotificationPrefsReplyNull) {
    register_with({});
    EXPECT_EQ(json_of(call("tepsi_metinleri", {{"ac", "Open"}, {"cik", "Quit"}})),
              boost::json::value(nullptr));
    // One write for each of the two texts sent, "ac" and "cik".
    EXPECT_EQ(tray.texts.size(), 2u);
    EXPECT_EQ(json_of(call("bildirim_tercihi",
                           {{"acik", false}, {"icerik", true}, {"gizliMetin", "Yeni"}})),
              boost::json::value(nullptr));
    // The flag is stored the other way round: "acik" false in the call becomes notifications_off
    // true in the state.
    EXPECT_TRUE(state.read([](const AppState& s) { return s.notifications_off; }).value());
    // With the shared state poisoned, the preference command must still reply null and not turn
    // into a rejection.
    state.poison();
    EXPECT_EQ(
        json_of(call("bildirim_tercihi", {{"acik", true}, {"icerik", true}, {"gizliMetin", ""}})),
        boost::json::value(nullptr));
}

}  // namespace
}  // namespace pelmaris::shell
