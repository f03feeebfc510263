#pragma once
// SIGTERM, SIGINT and SIGHUP handed to the main thread. The handler only writes the signal's
// number to a pipe, which is all a signal handler may safely do; the event loop reads the pipe
// and makes the call. One instance per process: the handler's pipe is process-wide.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace pelmaris::qt {

class TerminationSignals final : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; `on_signal` runs on the main thread once per signal received. Where
    // the pipe cannot be made, the signals keep their default action, which is said on standard
    // error.
    explicit TerminationSignals(std::function<void(int signal)> on_signal);
    // Gives the signals back their default action.
    ~TerminationSignals() override;

  private:
    void read_signals();

    std::function<void(int signal)> on_signal_;
    int read_end_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pelmaris::qt
