#pragma once
// Every way the desktop program ends, led to the desktop shell's one exit, which leaves the voice
// room before the process ends. SIGTERM, SIGINT and SIGHUP ask for that exit as the tray's exit
// item does (a second signal, or the first left unanswered past a bound, ends the process by the
// signal); the desktop session's end and a quit of the event loop that came some other way
// (a restart) leave the room on the spot, since the process may be gone right after.

#include <QObject>

#include "host/qt/termination_signals.h"

class QGuiApplication;

namespace pelmaris::shell {
class DesktopShell;
}

namespace pelmaris::qt {

class ExitPaths final : public QObject {
    Q_OBJECT
  public:
    ExitPaths(QGuiApplication& app, shell::DesktopShell& desktop);

  private:
    TerminationSignals signals_;
};

}  // namespace pelmaris::qt
