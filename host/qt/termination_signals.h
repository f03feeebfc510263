#pragma once
// SIGTERM, SIGINT and SIGHUP handed to the main thread (see core/platform/termination_signals.h):
// the first becomes one call from the event loop; a second ends the process at once, and so does
// the first itself once the bound has passed without the process ending.

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <functional>
#include <memory>

namespace pelmaris::platform {
class TerminationSignalPipe;
}

namespace pelmaris::qt {

class TerminationSignals final : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; `on_signal` runs on the main thread for the first signal. Where the
    // handlers cannot be set up, the signals keep their default action, which is said on
    // standard error.
    TerminationSignals(std::function<void(int signal)> on_signal, std::chrono::milliseconds bound);
    // Gives the signals back their default action; an armed bound stays.
    ~TerminationSignals() override;

  private:
    void read_signals();

    std::function<void(int signal)> on_signal_;
    std::unique_ptr<platform::TerminationSignalPipe> pipe_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pelmaris::qt
