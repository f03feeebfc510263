#pragma once
// One press per key press on X11, however the server's key repeat reaches the window (see
// key_repeat_pairs.h): the key events of the window are filtered before its widgets see them.
// Off X11 nothing is filtered.

#include <QObject>
#include <cstdint>
#include <functional>

#include "host/qt/key_repeat_pairs.h"

class QKeyEvent;
class QWindow;

namespace pelmaris::qt {

class KeyRepeatFilter final : public QObject {
    Q_OBJECT
  public:
    // `key_down` says whether the server holds the key down now; by default the X server is
    // asked, and off X11 the filter is not installed.
    explicit KeyRepeatFilter(QWindow& window,
                             std::function<bool(std::uint32_t keycode)> key_down = {});

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Sends `key` on to `watched` as `type`, marked as a repeat or not.
    void resend(QObject* watched, const QKeyEvent& key, int type, bool repeat);

    std::function<bool(std::uint32_t keycode)> key_down_;
    KeyRepeatPairs pairs_;
    bool resending_ = false;
};

}  // namespace pelmaris::qt
