#pragma once
// The tray icon "ana" with its two items "ac" and "cik", and desktop notifications.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "core/host/bridge.h"
#include "core/shell/desktop_ports.h"
#include "core/shell/notifications.h"

namespace pelmaris::shell {
class DesktopShell;
}

namespace pelmaris::qt {

QIcon application_icon();

class Tray final : public QObject, public shell::TrayMenu {
    Q_OBJECT
  public:
    explicit Tray(shell::DesktopShell& desktop);
    bool is_available() override;
    base::Result<void, std::string> set_item_text(std::string_view id,
                                                  std::string_view text) override;
    QSystemTrayIcon& icon() { return icon_; }

  private:
    QMenu menu_;
    QAction* open_ = nullptr;
    QAction* exit_ = nullptr;
    QSystemTrayIcon icon_;
};

// Freedesktop notifications over D-Bus, else the tray's balloon. A key's notification replaces
// the one it still has on the desktop. The body is always shown as plain text: escaped for
// notification servers that read markup.
class DesktopNotifier final : public QObject, public shell::Notifier {
    Q_OBJECT
  public:
    DesktopNotifier(host::Host& host, QSystemTrayIcon& tray);
    base::Result<void, std::string> show(const std::string& key, const std::string& title,
                                         const std::string& body) override;

  private Q_SLOTS:
    void on_closed(uint id, uint reason);

  private:
    void show_on_main(const std::string& key, const QString& title, const QString& body);

    host::Host& host_;
    QSystemTrayIcon& tray_;
    // Main thread only.
    shell::ShownNotifications shown_;
};

}  // namespace pelmaris::qt
