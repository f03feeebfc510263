// The window's key events, as its widgets get them through the filter: a held key's
// release-and-press pairs that Qt did not mark reach them as one press and its repeats.
#include "host/qt/key_repeat_filter.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <set>
#include <string>
#include <vector>

namespace pelmaris::qt {
namespace {

constexpr std::uint32_t kEnter = 36;

// Installed before the filter, so it sees what the filter lets through.
class Recorder final : public QObject {
  public:
    std::vector<std::string> seen;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            seen.push_back(std::string(event->type() == QEvent::KeyPress ? "down" : "up") +
                           (key->isAutoRepeat() ? "+repeat" : "") + "@" +
                           std::to_string(key->timestamp()));
        }
        return false;
    }
};

void send_key(QWindow& window, QEvent::Type type, std::uint64_t time, bool repeat = false) {
    QKeyEvent key(type, Qt::Key_Return, Qt::NoModifier, kEnter, 0xff0d, 0,
                  type == QEvent::KeyPress ? QStringLiteral("\r") : QString(), repeat);
    key.setTimestamp(time);
    QCoreApplication::sendEvent(&window, &key);
}

TEST(KeyRepeatFilter, AHeldKeysPairsReachTheWindowAsRepeats) {
    int argc = 3;
    char name[] = "key_repeat_filter_test";
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* argv[] = {name, platform, offscreen, nullptr};
    QGuiApplication app(argc, argv);
    QWindow window;
    Recorder recorder;
    window.installEventFilter(&recorder);
    std::set<std::uint32_t> down;
    KeyRepeatFilter filter(window, [&](std::uint32_t keycode) { return down.count(keycode) > 0; });

    down.insert(kEnter);
    send_key(window, QEvent::KeyPress, 10);
    // Two repeats as pairs Qt did not see, one as a pair it did.
    send_key(window, QEvent::KeyRelease, 600);
    send_key(window, QEvent::KeyPress, 600);
    send_key(window, QEvent::KeyRelease, 640);
    send_key(window, QEvent::KeyPress, 640);
    send_key(window, QEvent::KeyRelease, 680, true);
    send_key(window, QEvent::KeyPress, 680, true);
    down.erase(kEnter);
    send_key(window, QEvent::KeyRelease, 700);

    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"down@10", "down+repeat@600", "down+repeat@640",
                                        "up+repeat@680", "down+repeat@680", "up@700"}));
}

}  // namespace
}  // namespace pelmaris::qt
