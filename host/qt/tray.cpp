/*
 * Shows the tray icon and its menu, passes clicks on to the desktop shell, and puts notifications
 * on the screen. The tray side only forwards: menu items and left clicks become calls on the
 * shell, which must outlive the tray because the handlers hold a reference to it. A notification
 * is queued to the main thread, tried over D-Bus first and then as a tray message. The ids the
 * notification server returns are kept per key, so that a later notification can replace an
 * earlier one.
 */
#include "host/qt/tray.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include "config/app_config.h"
#include "core/base/log.h"
#include "core/shell/window_events.h"

namespace pelmaris::qt {

QIcon application_icon() {
    // Drawn at build time from the interface's logo, one file per size so that each size uses
    // the drawing meant for it.
    QIcon icon;
    // An icon may hold several files; Qt picks the one that suits the size asked for.
    for (const auto* name : {"32x32", "128x128", "256x256"})
        icon.addFile(QStringLiteral(":/pelmaris/icons/%1.png").arg(QLatin1String(name)));
    return icon;
}

Tray::Tray(shell::DesktopShell& desktop) {
    open_ = menu_.addAction(QStringLiteral("Pelmaris'u aç"));
    exit_ = menu_.addAction(QStringLiteral("Çıkış"));
    // The ids sent here are the ones set_item_text() accepts, so both places must change together.
    connect(open_, &QAction::triggered, this, [&desktop] { desktop.on_tray_menu_event("ac"); });
    connect(exit_, &QAction::triggered, this, [&desktop] { desktop.on_tray_menu_event("cik"); });
    icon_.setIcon(application_icon());
    icon_.setToolTip(QString::fromUtf8(config::kProductName.data()));
    // The menu opens on a right click only; a left click restores the window.
    icon_.setContextMenu(&menu_);
    // Double clicks, middle clicks and the context request also arrive here and are ignored.
    connect(&icon_, &QSystemTrayIcon::activated, this,
            [&desktop](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) desktop.on_tray_left_click();
            });
    // A missing tray is only logged. The icon is shown anyway, and Qt adds it if a tray appears
    // later.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        base::log_line("[tepsi] sistem tepsisi yok; pencereyi kapatmak programi kapatir");
    icon_.show();
}

bool Tray::is_available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

base::Result<void, std::string> Tray::set_item_text(std::string_view id, std::string_view text) {
    // An unknown id leaves the menu as it was and returns an error.
    QAction* item = id == "ac" ? open_ : id == "cik" ? exit_ : nullptr;
    if (!item) return base::err(std::string("menu ogesi yok: ") + std::string(id));
    item->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    return {};
}

namespace {

// The service and its interface share this name, so the constant is passed for both.
const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotifier::DesktopNotifier(host::Host& host, QSystemTrayIcon& tray)
    : host_(host), tray_(tray) {
    // A closed notification cannot be replaced: the channel's next one is shown anew.
    QDBusConnection::sessionBus().connect(kNotificationsService, kNotificationsPath,
                                          kNotificationsService,
                                          QStringLiteral("NotificationClosed"), this,
                                          SLOT(on_closed(uint, uint)));
}

// Success here means only that the notification was queued. The strings are copied into the posted
// call, so the caller's may go away, but the notifier itself must still exist when that call runs.
base::Result<void, std::string> DesktopNotifier::show(const std::string& key,
                                                      const std::string& title,
                                                      const std::string& body) {
    // Notifications come from any thread; D-Bus and the tray live on the main thread, which
    // reports its own failures.
    host_.post_to_main([this, key, title = QString::fromStdString(title),
                        body = QString::fromStdString(body)] { show_on_main(key, title, body); });
    return {};
}

void DesktopNotifier::on_closed(uint id, uint /*reason*/) {
    shown_.closed(id);
}

void DesktopNotifier::show_on_main(const std::string& key, const QString& title,
                                   const QString& body) {
    QDBusInterface notifications(kNotificationsService, kNotificationsPath, kNotificationsService,
                                 QDBusConnection::sessionBus());
    if (notifications.isValid()) {
        // Asked for each notification, so a server that was replaced meanwhile is judged by its
        // own abilities.
        QDBusReply<QStringList> capabilities = notifications.call("GetCapabilities");
        // With markup, "a < b" must be sent as "a &lt; b"; a server without it would show the
        // escape itself.
        const bool markup =
            capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"),
                     QString::fromUtf8(config::kIdentifier.data()));
        // The id to replace comes second, after the program's name; the final -1 leaves the
        // display time to the server.
        QDBusReply<uint> shown = notifications.call(
            QStringLiteral("Notify"), QString::fromUtf8(config::kProductName.data()),
            shown_.to_replace(key), QString::fromUtf8(config::kIdentifier.data()), title,
            markup ? body.toHtmlEscaped() : body, QStringList(), hints, -1);
        if (shown.isValid()) {
            shown_.shown(key, shown.value());
            return;
        }
        // A refused call is logged and then falls through to the tray message.
        base::log_linef("[core] bildirim atilamadi: {}", shown.error().message().toStdString());
    }
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        tray_.showMessage(title, body, application_icon());
        return;
    }
    // Reached when the tray cannot show messages either. A failed Notify call has already been
    // logged, so only the absent service is reported here.
    if (!notifications.isValid())
        base::log_line("[core] bildirim atilamadi: masaustu bildirim servisi yok");
}

}  // namespace pelmaris::qt
