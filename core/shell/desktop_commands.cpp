#include "core/shell/desktop_commands.h"

#include <fmt/format.h>

#include "core/shell/dispatcher.h"
#include "core/shell/notifications.h"
#include "core/shell/window_events.h"

namespace pelmaris::shell {

namespace {

// Opens the page with xdg-open and an argument vector; the URL is one argument, never parsed
// by a shell. PELMARIS_TARAYICI_ACMA set (to anything) keeps the browser closed.
void open_discord_page(CommandCall& call, DesktopShell& desktop, const DesktopEnvironment& env) {
    const std::string& url = call.args.text("url");
    if (!platform::is_discord_page_url(url)) {
        call.resolver->reject("yalniz discord adresleri acilabilir");
        return;
    }
    if (env.environment("PELMARIS_TARAYICI_ACMA")) {
        call.resolver->resolve_json(nullptr);
        return;
    }
    ProcessLauncher* launcher = desktop.launcher();
    if (!launcher) {
        call.resolver->reject("tarayici acilamadi: program baslatici yok");
        return;
    }
    auto started = launcher->start_detached("xdg-open", {url});
    if (!started) {
        call.resolver->reject(fmt::format("tarayici acilamadi: {}", started.error()));
        return;
    }
    call.resolver->resolve_json(nullptr);
}

// The desktop's sound settings stand in for the microphone privacy page.
void open_sound_settings(CommandCall& call, DesktopShell& desktop, const DesktopEnvironment& env) {
    auto choice = platform::first_program_on_path(platform::sound_settings_programs(),
                                                  env.environment, env.is_executable);
    if (!choice) {
        call.resolver->reject("ayarlar acilamadi: ses ayarlari programi bulunamadi");
        return;
    }
    ProcessLauncher* launcher = desktop.launcher();
    if (!launcher) {
        call.resolver->reject("ayarlar acilamadi: program baslatici yok");
        return;
    }
    auto started = launcher->start_detached(choice->program.string(), choice->arguments);
    if (!started) {
        call.resolver->reject(fmt::format("ayarlar acilamadi: {}", started.error()));
        return;
    }
    call.resolver->resolve_json(nullptr);
}

}  // namespace

void register_desktop_commands(Dispatcher& dispatcher, SharedAppState& state, DesktopShell& desktop,
                               DesktopEnvironment environment) {
    auto env = std::make_shared<DesktopEnvironment>(std::move(environment));
    dispatcher.on_main("tepsi_metinleri", [&desktop](CommandCall& call) {
        desktop.set_tray_texts(call.args.text("ac"), call.args.text("cik"));
        call.resolver->resolve_json(nullptr);
    });
    dispatcher.on_main("bildirim_tercihi", [&state](CommandCall& call) {
        set_notification_prefs(call.args.boolean("acik"), call.args.boolean("icerik"),
                               call.args.text("gizliMetin"), state);
        call.resolver->resolve_json(nullptr);
    });
    dispatcher.on_main("magaza_paketi", [env](CommandCall& call) {
        call.resolver->resolve_json(
            platform::running_in_store_package(env->environment, env->path_exists));
    });
    dispatcher.on_main("mikrofon_ayarlarini_ac", [&desktop, env](CommandCall& call) {
        open_sound_settings(call, desktop, *env);
    });
    dispatcher.on_main("discord_sayfasi_ac", [&desktop, env](CommandCall& call) {
        open_discord_page(call, desktop, *env);
    });
}

}  // namespace pelmaris::shell
