#include "host/qt/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/base/log.h"

namespace pelmaris::qt {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, read by the handler; lock-free, so reading it there is safe.
std::atomic<int> g_write_end{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void on_termination_signal(int signal) {
    const int saved_errno = errno;
    const int write_end = g_write_end.load(std::memory_order_relaxed);
    if (write_end >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe already holds a signal that will be read: this one may be dropped.
        (void)!::write(write_end, &number, 1);
    }
    errno = saved_errno;
}

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> on_signal)
    : on_signal_(std::move(on_signal)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        base::log_linef("[core] sonlandirma sinyalleri dinlenemiyor: {}", std::strerror(errno));
        return;
    }
    read_end_ = ends[0];
    g_write_end.store(ends[1]);
    notifier_ = std::make_unique<QSocketNotifier>(read_end_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { read_signals(); });
    set_action(on_termination_signal);
}

TerminationSignals::~TerminationSignals() {
    if (read_end_ < 0) return;
    set_action(SIG_DFL);
    notifier_.reset();
    ::close(g_write_end.exchange(-1));
    ::close(read_end_);
}

void TerminationSignals::read_signals() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t count = ::read(read_end_, numbers, sizeof numbers);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        for (ssize_t i = 0; i < count; ++i) on_signal_(numbers[i]);
    }
}

}  // namespace pelmaris::qt
