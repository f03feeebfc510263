/*
 * Connects five main-thread commands to the desktop: register_desktop_commands installs a handler
 * for each under its name in the command table. A handler reads its arguments from the call, acts
 * through the desktop shell, the shared state or the environment, and answers through the call's
 * resolver once on every path. Opening a Discord page is split off as open_discord_page, which
 * takes its environment and launcher as parameters and so works without a command call.
 */
#include "core/shell/desktop_commands.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/shell/dispatcher.h"
#include "core/shell/notifications.h"
#include "core/shell/window_events.h"

namespace pelmaris::shell {

namespace {

// The answer of discord_sayfasi_ac is the opener's.
void answer_discord_page(CommandCall& call, DesktopShell& desktop, const DesktopEnvironment& env) {
    auto opened = open_discord_page(call.args.text("url"), env.environment, desktop.launcher());
    if (!opened) {
        call.resolver->reject(std::move(opened).error());
        return;
    }
    call.resolver->resolve_json(nullptr);
}

// The desktop's sound settings stand in for the microphone privacy page.
void open_sound_settings(CommandCall& call, DesktopShell& desktop, const DesktopEnvironment& env) {
    // The program is looked up before the launcher is asked for, so when both are missing the user
    // is told about the program.
    auto choice = platform::first_program_on_path(platform::sound_settings_programs(),
                                                  env.environment, env.is_executable);
    if (!choice) {
        call.resolver->reject("ayarlar acilamadi: ses ayarlari programi bulunamadi");
        return;
    }
    // Fetched on each call and checked for null, because the desktop shell may have no launcher to
    // give.
    ProcessLauncher* launcher = desktop.launcher();
    if (!launcher) {
        call.resolver->reject("ayarlar acilamadi: program baslatici yok");
        return;
    }
    // Success means the program was started, not that its window opened, since nothing waits for
    // it.
    auto started = launcher->start_detached(choice->program.string(), choice->arguments);
    if (!started) {
        call.resolver->reject(fmt::format("ayarlar acilamadi: {}", started.error()));
        return;
    }
    call.resolver->resolve_json(nullptr);
}

}  // namespace

base::Result<void, std::string> open_discord_page(const std::string& address,
                                                  const platform::EnvironmentLookup& environment,
                                                  ProcessLauncher* launcher) {
    // This check comes first so that a refused address is neither logged nor opened, in test runs
    // as well.
    if (!platform::is_discord_page_url(address)) {
        return base::err(std::string("yalniz discord adresleri acilabilir"));
    }
    // Test runs set the variable to "0": the address is shown instead of opened.
    if (environment("PELMARIS_TARAYICI_ACMA") == std::optional<std::string>("0")) {
        base::log_linef("[core] tarayici (test, acilmadi): {}", address);
        return {};
    }
    // Checked after the test branch, so a test run that just logs the address can pass a null
    // launcher.
    if (!launcher) return base::err(std::string("tarayici acilamadi: program baslatici yok"));
    // xdg-open with an argument vector: the address is one argument, never seen by a shell.
    auto started = launcher->start_detached("xdg-open", {address});
    if (!started) return base::err(fmt::format("tarayici acilamadi: {}", started.error()));
    return {};
}

void register_desktop_commands(Dispatcher& dispatcher, SharedAppState& state, DesktopShell& desktop,
                               DesktopEnvironment environment) {
    // Three of the handlers share this one environment through the pointer, which keeps it alive
    // as long as any of them exists. The state and the desktop are captured by reference instead,
    // so both must outlive the handlers held by the dispatcher.
    auto env = std::make_shared<DesktopEnvironment>(std::move(environment));
    // The command name and the argument keys used here must match the entry in the command table,
    // where these commands are marked to run on the main thread.
    dispatcher.on_main("tepsi_metinleri", [&desktop](CommandCall& call) {
        desktop.set_tray_texts(call.args.text("ac"), call.args.text("cik"));
        call.resolver->resolve_json(nullptr);
    });
    dispatcher.on_main("bildirim_tercihi", [&state](CommandCall& call) {
        set_notification_prefs(call.args.boolean("acik"), call.args.boolean("icerik"),
                               call.args.text("gizliMetin"), state);
        call.resolver->resolve_json(nullptr);
    });
    // Resolves with the result of the probe itself and has no rejection of its own; the
    // environment's two lookups are passed in so that tests can replace them.
    dispatcher.on_main("magaza_paketi", [env](CommandCall& call) {
        call.resolver->resolve_json(
            platform::running_in_store_package(env->environment, env->path_exists));
    });
    dispatcher.on_main("mikrofon_ayarlarini_ac", [&desktop, env](CommandCall& call) {
        open_sound_settings(call, desktop, *env);
    });
    dispatcher.on_main("discord_sayfasi_ac", [&desktop, env](CommandCall& call) {
        answer_discord_page(call, desktop, *env);
    });
}

}  // namespace pelmaris::shell
