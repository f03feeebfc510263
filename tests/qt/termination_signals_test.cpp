// SIGTERM, SIGINT and SIGHUP: the first reaches the main thread as one call from the event loop
// instead of ending the process; a second ends the process at once, and the first ends it by
// itself when nothing has ended it within the bound (a runtime that never answers the call).
// Each case runs in a child process of its own, as a signal may end it.
#include "host/qt/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace pelmaris::qt {
namespace {

using std::chrono::milliseconds;

// Far beyond any case's run: a bound that never ends a case by itself.
constexpr milliseconds kNoBound = std::chrono::hours(1);
// What a child that was not ended by a signal exits with.
constexpr int kStillRunning = 3;

class TerminationSignalsTest : public ::testing::TestWithParam<std::vector<int>> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs `body` with an application and the handlers installed; the call does nothing, as a stuck
// runtime would never act on it.
template <class Body>
[[noreturn]] void in_child(milliseconds bound, Body body) {
    int argc = 1;
    char name[] = "termination_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> received;
    TerminationSignals handlers([&](int signal) { received.push_back(signal); }, bound);
    std::_Exit(body(received));
}

// Runs the event loop until `done` holds or a minute has passed.
template <class Done>
void run_loop_until(Done done) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

TEST_P(TerminationSignalsTest, TheFirstSignalIsOneCallOnTheEventLoop) {
    const int signal = GetParam().front();
    EXPECT_EXIT(in_child(kNoBound,
                         [&](std::vector<int>& received) {
                             if (std::raise(signal) != 0) return 10;
                             // Nothing is called from inside the handler: the call waits for
                             // the loop.
                             if (!received.empty()) return 11;
                             run_loop_until([&] { return !received.empty(); });
                             return received == std::vector<int>{signal} ? 0 : 12;
                         }),
                ::testing::ExitedWithCode(0), "");
}

TEST_P(TerminationSignalsTest, ASecondSignalEndsTheProcessAtOnce) {
    const int first = GetParam().front();
    const int second = GetParam().back();
    // Before the loop has read the first, and after.
    for (const bool first_read : {false, true}) {
        EXPECT_EXIT(in_child(kNoBound,
                             [&](std::vector<int>& received) {
                                 std::raise(first);
                                 if (first_read) run_loop_until([&] { return !received.empty(); });
                                 std::raise(second);
                                 run_loop_until([&] { return received.size() > 1; });
                                 return kStillRunning;
                             }),
                    ::testing::KilledBySignal(second), "")
            << "first read by the loop: " << first_read;
    }
}

TEST_P(TerminationSignalsTest, AFirstSignalNobodyAnswersEndsTheProcessWithinTheBound) {
    const int signal = GetParam().front();
    EXPECT_EXIT(in_child(milliseconds(500),
                         [&](std::vector<int>& received) {
                             std::raise(signal);
                             // Read, and never acted on; the loop runs on for a minute.
                             run_loop_until([] { return false; });
                             return received.empty() ? 13 : kStillRunning;
                         }),
                ::testing::KilledBySignal(signal), "");
}

// The first signal, then the second.
INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest,
                         ::testing::Values(std::vector<int>{SIGTERM, SIGTERM},
                                           std::vector<int>{SIGINT, SIGTERM},
                                           std::vector<int>{SIGHUP, SIGINT},
                                           std::vector<int>{SIGTERM, SIGHUP}));

TEST(TerminationSignals, TheHandlersGoneTheSignalsHaveTheirDefaultAction) {
    int argc = 1;
    char name[] = "termination_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        TerminationSignals handlers([](int) {}, kNoBound);
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
}  // namespace pelmaris::qt
