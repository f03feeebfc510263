/*
 * Passes termination signals to a callback from Qt's event loop instead of from a signal handler.
 * The constructor installs the pipe and a notifier on its read end, which runs read_signals; if
 * installing fails, both stay empty and the callback is never called.
 */
#include "host/qt/termination_signals.h"

#include <unistd.h>

#include <cerrno>

#include "core/base/log.h"
#include "core/platform/termination_signals.h"

namespace pelmaris::qt {

TerminationSignals::TerminationSignals(std::function<void(int signal)> on_signal,
                                       std::chrono::milliseconds bound)
    : on_signal_(std::move(on_signal)) {
    auto installed = platform::TerminationSignalPipe::install(bound);
    if (!installed) {
        base::log_linef("[core] sonlandirma sinyalleri dinlenemiyor: {}", installed.error());
        return;
    }
    pipe_ = std::move(installed.value());
    notifier_ = std::make_unique<QSocketNotifier>(pipe_->read_end(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { read_signals(); });
}

TerminationSignals::~TerminationSignals() {
    // The notifier watches the pipe's descriptor, so it has to go before the pipe does.
    notifier_.reset();
    pipe_.reset();
}

void TerminationSignals::read_signals() {
    unsigned char numbers[16];
    for (;;) {
        // Each byte is one signal number. The loop reads until nothing is left, which relies on a
        // non-blocking read end.
        const ssize_t count = ::read(pipe_->read_end(), numbers, sizeof numbers);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) on_signal_(numbers[i]);
    }
}

}  // namespace pelmaris::qt
