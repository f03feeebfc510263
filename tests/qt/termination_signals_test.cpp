// SIGTERM, SIGINT and SIGHUP reach the main thread as a call from the event loop instead of
// ending the process, and get their default action back when the handler goes.
#include "host/qt/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <vector>

namespace pelmaris::qt {
namespace {

TEST(TerminationSignals, EachSignalBecomesACallOnTheEventLoop) {
    int argc = 1;
    char name[] = "termination_signals_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::vector<int> received;
    {
        TerminationSignals handlers([&](int signal) {
            received.push_back(signal);
            if (received.size() == 3) QCoreApplication::quit();
        });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ASSERT_EQ(std::raise(signal), 0);
        // Nothing is called from inside the handler: the calls wait for the loop.
        EXPECT_TRUE(received.empty());
        QTimer::singleShot(10000, &app, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        ASSERT_EQ(::sigaction(signal, nullptr, &action), 0);
        EXPECT_EQ(action.sa_handler, SIG_DFL) << signal;
    }
}

}  // namespace
}  // namespace pelmaris::qt
