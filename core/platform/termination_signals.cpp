#include "core/platform/termination_signals.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace pelmaris::platform {

namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

// Read by the handler: lock-free atomics and what is written before the handler is installed.
std::atomic<int> g_write_end{-1};
std::atomic<bool> g_received{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
// One timer per signal, each sending that signal when it expires: the bound's end is the first
// signal arriving again, now with its default action.
std::array<timer_t, kSignals.size()> g_bound_timers{};
itimerspec g_bound{};

void set_action(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    // None of the three interrupts the handler: one that comes during it finds the default.
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
}

// Only async-signal-safe calls: sigaction, write, timer_settime, kill.
void on_termination_signal(int signal) {
    const int saved_errno = errno;
    set_action(SIG_DFL);
    if (g_received.exchange(true)) {
        // Another thread took a first signal at the same moment: this is the second.
        ::kill(::getpid(), signal);
    } else {
        const int write_end = g_write_end.load(std::memory_order_relaxed);
        if (write_end >= 0) {
            const auto number = static_cast<unsigned char>(signal);
            (void)!::write(write_end, &number, 1);
        }
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (kSignals[i] == signal) ::timer_settime(g_bound_timers[i], 0, &g_bound, nullptr);
        }
    }
    errno = saved_errno;
}

}  // namespace

base::Result<std::unique_ptr<TerminationSignalPipe>, std::string> TerminationSignalPipe::install(
    std::chrono::milliseconds bound) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
    g_bound.it_value.tv_sec = static_cast<time_t>(seconds.count());
    g_bound.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(bound - seconds).count());
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = kSignals[i];
        if (::timer_create(CLOCK_MONOTONIC, &event, &g_bound_timers[i]) != 0) {
            const int error = errno;
            while (i > 0) ::timer_delete(g_bound_timers[--i]);
            return base::err(fmt::format("zamanlayici kurulamadi: {}", std::strerror(error)));
        }
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        for (const timer_t timer : g_bound_timers) ::timer_delete(timer);
        return base::err(fmt::format("boru acilamadi: {}", std::strerror(error)));
    }
    g_received.store(false);
    g_write_end.store(ends[1]);
    set_action(on_termination_signal);
    return std::unique_ptr<TerminationSignalPipe>(new TerminationSignalPipe(ends[0]));
}

TerminationSignalPipe::~TerminationSignalPipe() {
    set_action(SIG_DFL);
    ::close(g_write_end.exchange(-1));
    ::close(read_end_);
    // An armed bound stays: whatever runs after this may hang too.
    if (!g_received.load()) {
        for (const timer_t timer : g_bound_timers) ::timer_delete(timer);
    }
}

}  // namespace pelmaris::platform
