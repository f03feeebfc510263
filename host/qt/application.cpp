#include "host/qt/application.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <iostream>

#include "config/app_config.h"
#include "core/app/core_app.h"
#include "core/app/image_session.h"
#include "core/base/log.h"
#include "core/base/runtime.h"
#include "core/platform/data_directory.h"
#include "core/server/image_scheme.h"
#include "core/shell/icon_version.h"
#include "core/shell/window_events.h"
#include "host/qt/bridge_object.h"
#include "host/qt/exit_paths.h"
#include "host/qt/frame_drawing.h"
#include "host/qt/key_repeat_filter.h"
#include "host/qt/main_window.h"
#include "host/qt/memory_tuning.h"
#include "host/qt/options.h"
#include "host/qt/process_launcher.h"
#include "host/qt/root_sandbox.h"
#include "host/qt/schemes.h"
#include "host/qt/single_instance.h"
#include "host/qt/tray.h"
#include "host/qt/unwritable_folder_dialog.h"
#include "host/updater/updater.h"

namespace pelmaris::qt {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class QtApplicationExit final : public shell::ApplicationExit {
  public:
    explicit QtApplicationExit(host::Host& host) : host_(host) {}
    void exit(int code) override {
        host_.post_to_main([code] { QCoreApplication::exit(code); });
    }

  private:
    host::Host& host_;
};

// A JavaScript string literal of `text` (JSON escapes suffice).
QString js_string(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// qwebchannel.js and our bridge in one function scope, run before the page's own scripts. The
// server address reaches the page only this way, never from the page's URL or content.
QWebEngineScript bridge_script(const QString& server_url) {
    QFile channel_js(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile bridge_js(QStringLiteral(":/pelmaris/bridge.js"));
    channel_js.open(QIODevice::ReadOnly);
    bridge_js.open(QIODevice::ReadOnly);
    QString source = QStringLiteral(
                         "(function () {\nconst PELMARIS_ORIGIN = %1;\n"
                         "const PELMARIS_SERVER_URL = %2;\n"
                         "const PELMARIS_CHANNEL_GONE = %3;\n")
                         .arg(js_string(qstr(config::kAppOrigin)), js_string(server_url),
                              js_string(qstr(kChannelGoneType)));
    source += QString::fromUtf8(channel_js.readAll());
    source += QStringLiteral("\n");
    source += QString::fromUtf8(bridge_js.readAll());
    source += QStringLiteral("\n})();\n");
    QWebEngineScript script;
    script.setName(QStringLiteral("pelmaris-bridge"));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

int run_app(int argc, char** argv) {
    keep_large_blocks_out_of_heaps();
    tune_web_engine_allocator();
    let_page_ask_for_collection();
    // A bad address stops the program before anything of Qt starts (even without a display).
    QStringList raw_arguments;
    for (int i = 1; i < argc; ++i) raw_arguments << QString::fromLocal8Bit(argv[i]);
    if (auto early = parse_options(raw_arguments, true); !early) {
        std::cerr << "[core] " << early.error() << "\n";
        return 2;
    }
    if (const auto refusal = root_without_sandbox_refusal()) {
        std::cerr << *refusal << "\n";
        return 1;
    }

    // Schemes must be known before Chromium starts, that is before the QApplication.
    register_url_schemes();
    choose_frame_drawing(raw_arguments);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(qstr(config::kProductName));
    QApplication::setApplicationVersion(qstr(config::kVersion));
    QApplication::setDesktopFileName(qstr(config::kIdentifier));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto options = parse_options(QCoreApplication::arguments().mid(1), false);
    if (!options) {
        std::cerr << "[core] " << options.error() << "\n";
        return 2;
    }

    auto data_directory = platform::data_directory();
    if (!data_directory) {
        base::log_linef("[core] veri dizini bulunamadi: {}", data_directory.error());
        return 1;
    }

    // A second start hands over to the running program and ends.
    SingleInstance instance(single_instance_socket_path(
        single_instance_key(QString::fromStdString(data_directory->string())),
        qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath()));
    if (instance.hand_over()) return 0;

    // The core: AppState, then StateSink, then the dispatcher with every command.
    QtHost host;
    app::CoreAppOptions core_options;
    core_options.data_directory = *data_directory;
    app::CoreApp core(host, core_options);
    shell::DesktopShell& desktop = core.desktop();

    instance.listen([&desktop] { desktop.restore_main_window(); });

    MainWindowWidget window;
    window.setWindowIcon(application_icon());
    window.on_close_requested = [&desktop] { desktop.on_close_requested(); };
    window.on_focus_changed = [&desktop](bool focused) { desktop.on_focus_changed(focused); };

    // Setup: data directory, store and background tasks; a failure stops the program, and a
    // data directory that takes no store is named to the user before it does.
    if (auto ready = core.setup(); !ready) {
        base::log_linef("[core] uygulama baslatilamadi: {}", ready.error().text);
        if (!ready.error().unwritable_folder.empty()) {
            show_unwritable_folder_dialog(ready.error().unwritable_folder, ready.error().reason);
        }
        return 1;
    }

    // The web view's profile keeps the interface's local settings in the private data directory.
    QWebEngineProfile profile(QStringLiteral("pelmaris"));
    const QString webview_dir =
        QString::fromStdString((core.data_directory() / "webview").string());
    profile.setPersistentStoragePath(webview_dir);
    profile.setCachePath(webview_dir + QStringLiteral("/cache"));
    AppSchemeHandler app_scheme([&host](std::uint64_t channel, std::uint64_t received,
                                        std::unique_ptr<PacketRequest> request) {
        host.channels().pull(channel, received, std::move(request));
    });
    profile.installUrlSchemeHandler(QByteArray(config::kAppScheme.data()), &app_scheme);
    auto image_context = app::make_image_scheme_context(core);
    auto image_executor = core.runtime().executor();
    ImageSchemeHandler image_scheme(
        host,
        [image_context, image_executor](std::string uri, std::function<void(ImageAnswer)> respond) {
            server::handle_image_scheme(
                image_executor, image_context, uri, [respond](server::ImageResponse answer) {
                    respond(ImageAnswer{answer.status, answer.header("Content-Type"),
                                        std::move(answer.body)});
                });
        });
    profile.installUrlSchemeHandler(QByteArray(config::kImageScheme.data()), &image_scheme);
    profile.scripts()->insert(bridge_script(server_base_url(*options)));

    auto* page = new WebPage(&profile, &window);
    window.show_page(page);

    BridgeOperations operations;
    operations.set_zoom = [&window](double factor) {
        if (!(factor >= 0.25 && factor <= 5.0)) return false;
        window.setZoomFactor(factor);
        return true;
    };
    operations.restart = [&instance] {
        // The new process must find no running instance, or it would hand over to us.
        instance.release();
        // An AppImage runs from a mount that ends with this process: start the image file.
        const auto image = updater::running_appimage();
        const QString program = image.empty() ? QCoreApplication::applicationFilePath()
                                              : QString::fromStdString(image.string());
        QProcess::startDetached(program, QCoreApplication::arguments().mid(1));
        QCoreApplication::exit(0);
    };
    QWebChannel web_channel;
    BridgeObject bridge(host, *page, operations);
    bridge.set_core(&core);
    updater::UpdaterSettings updater_settings;
    updater_settings.endpoint = std::string(config::kUpdaterEndpoint);
    updater_settings.public_key = std::string(config::kUpdaterPublicKey);
    updater_settings.current_version = std::string(config::kVersion);
    updater_settings.install_target = updater::running_appimage();
    updater::Updater self_updater(std::move(updater_settings));
    bridge.set_updater(&self_updater);
    host.set_bridge(&bridge);
    web_channel.registerObject(QStringLiteral("pelmaris"), &bridge);
    page->setWebChannel(&web_channel, QWebEngineScript::MainWorld);
    QObject::connect(page, &QWebEnginePage::loadStarted, &bridge,
                     [&host] { host.channels().close_all(); });

    // The tray and the desktop's ports.
    Tray tray(desktop);
    QtMainWindowPort window_port(window);
    DesktopNotifier notifier(host, tray.icon());
    QtApplicationExit application_exit(host);
    QtProcessLauncher launcher;
    desktop.attach({&window_port, &tray, &notifier, &application_exit, &launcher});

    // Linux keeps no icon cache that a new version would leave stale: only the file is kept.
    shell::refresh_icon_cache(core.data_directory(), config::kVersion, {});

    page->load(QUrl(qstr(config::kAppOrigin) + QStringLiteral("/") + qstr(config::kStartPage)));
    window.show();
    // A held key is one press for the page, however the X server's repeat arrives.
    KeyRepeatFilter key_repeat(*window.windowHandle());

    // From here on, however the program ends, the voice room is left first.
    ExitPaths exit_paths(app, desktop);

    const int code = QApplication::exec();
    host.set_bridge(nullptr);
    // The page goes before the profile it lives in: the profile is declared after the window that
    // parents the page, so it would otherwise die first, with the web engine's warning.
    delete page;
    core.shutdown();
    return code;
}

}  // namespace pelmaris::qt
