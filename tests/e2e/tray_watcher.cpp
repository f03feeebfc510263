// A stand-in for a desktop's notification area, for the desktop tests: it owns the status
// notifier watcher name on the session bus, so the program's tray icon is registered over D-Bus
// as on a real desktop, and prints one line "PELMARIS_TRAY_ITEM <service>" per registered icon.
// The test then clicks the icon or its menu items through the item's own D-Bus interfaces.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>
#include <cstdio>

namespace {

class Watcher : public QObject {
    Q_OBJECT
  public:
    QStringList items;

    // Qt's tray icon registers under the bus service it owns for the icon.
    void register_item(const QString& item) {
        items << item;
        std::printf("PELMARIS_TRAY_ITEM %s\n", item.toUtf8().constData());
        std::fflush(stdout);
    }
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
  public:
    explicit WatcherAdaptor(Watcher* watcher) : QDBusAbstractAdaptor(watcher), watcher_(watcher) {}
    QStringList registered() const { return watcher_->items; }
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service) { watcher_->register_item(service); }
    void RegisterStatusNotifierHost(const QString&) {}

  private:
    Watcher* watcher_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher;
    new WatcherAdaptor(&watcher);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
        std::fprintf(stderr, "tray watcher: cannot register on the session bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("PELMARIS_TRAY_WATCHER_READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "tray_watcher.moc"
