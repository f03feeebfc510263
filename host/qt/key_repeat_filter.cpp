/*
 * Filters a window's key events so that a held key reaches it as one press followed by marked
 * repeats. Each release that Qt left unmarked is checked against the server's current key state,
 * and the pairing rules decide whether it is swallowed. The next press of that key then passes, is
 * replaced by a repeat-marked copy, or is preceded by the release that was swallowed.
 */
#include "host/qt/key_repeat_filter.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>
#include <cstdlib>

namespace pelmaris::qt {

namespace {

// Whether the X server holds `keycode` down now (a round trip); false when it cannot say.
bool x11_key_down(xcb_connection_t* connection, std::uint32_t keycode) {
    // The keymap reply is 32 bytes with one bit per keycode, so a larger code would read past it.
    if (keycode > 255) return false;
    xcb_query_keymap_reply_t* reply =
        xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (!reply) return false;
    // Keycode 38, for example, is bit 6 of byte 4.
    const bool down = (reply->keys[keycode / 8] >> (keycode % 8)) & 1;
    std::free(reply);
    return down;
}

}  // namespace

KeyRepeatFilter::KeyRepeatFilter(QWindow& window,
                                 std::function<bool(std::uint32_t keycode)> key_down)
    : key_down_(std::move(key_down)) {
    if (!key_down_) {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        // Leaves before the filter is installed, so eventFilter never runs with an empty
        // key_down_.
        if (!x11 || !x11->connection()) return;
        key_down_ = [connection = x11->connection()](std::uint32_t keycode) {
            return x11_key_down(connection, keycode);
        };
    }
    window.installEventFilter(this);
}

bool KeyRepeatFilter::eventFilter(QObject* watched, QEvent* event) {
    if (resending_) return false;
    switch (event->type()) {
        case QEvent::FocusOut:
            pairs_.forget();
            return false;
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat()) return false;
            const std::uint32_t code = key->nativeScanCode();
            // True stops the event here, so a held release does not reach the window.
            return pairs_.on_release(code, key->timestamp(), key_down_(code)) ==
                   KeyRepeatPairs::Release::Hold;
        }
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat()) return false;
            switch (pairs_.on_press(key->nativeScanCode(), key->timestamp())) {
                case KeyRepeatPairs::Press::Pass:
                    return false;
                case KeyRepeatPairs::Press::AsRepeat:
                    resend(watched, *key, QEvent::KeyPress, true);
                    return true;
                case KeyRepeatPairs::Press::AfterHeldRelease:
                    // The held release goes out first, built from this press and carrying its
                    // time; returning false then lets the press itself follow.
                    resend(watched, *key, QEvent::KeyRelease, false);
                    return false;
            }
            return false;
        }
        default:
            return false;
    }
}

void KeyRepeatFilter::resend(QObject* watched, const QKeyEvent& key, int type, bool repeat) {
    QKeyEvent copy(static_cast<QEvent::Type>(type), key.key(), key.modifiers(),
                   key.nativeScanCode(), key.nativeVirtualKey(), key.nativeModifiers(),
                   type == QEvent::KeyRelease ? QString() : key.text(), repeat, key.count(),
                   key.device());
    copy.setTimestamp(key.timestamp());
    // What is sent here comes back through this filter, which lets it pass.
    resending_ = true;
    // sendEvent returns only after delivery, so resending_ can be cleared right after it.
    QCoreApplication::sendEvent(watched, &copy);
    resending_ = false;
}

}  // namespace pelmaris::qt
