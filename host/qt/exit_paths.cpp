#include "host/qt/exit_paths.h"

#include <QGuiApplication>
#include <QSessionManager>

#include "core/shell/window_events.h"

namespace pelmaris::qt {

namespace {

// The orderly end leaves the voice room (bounded by itself) and tears the page and the core down;
// a process still running this long after the signal is stuck, and the signal ends it.
constexpr std::chrono::milliseconds kOrderlyEndBound =
    shell::kExitVoiceLeaveLimit + std::chrono::seconds(8);

}  // namespace

ExitPaths::ExitPaths(QGuiApplication& app, shell::DesktopShell& desktop)
    : signals_([&desktop](int) { desktop.request_exit(); }, kOrderlyEndBound) {
#if QT_CONFIG(sessionmanager)
    // The session manager may end the process as soon as this returns, without asking again.
    connect(&app, &QGuiApplication::commitDataRequest, this,
            [&desktop](QSessionManager&) { desktop.leave_voice_room_before_exit(); });
#endif
    connect(&app, &QCoreApplication::aboutToQuit, this,
            [&desktop] { desktop.leave_voice_room_before_exit(); });
}

}  // namespace pelmaris::qt
