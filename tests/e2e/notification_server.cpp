// A stand-in for a desktop's notification service, for the desktop tests: it owns
// org.freedesktop.Notifications on the session bus and keeps notifications as a desktop would:
// a Notify that names one still shown replaces it under the same id, any other adds a new one.
// It prints one line per Notify, "PELMARIS_NOTIFY <json>" with the returned id, the asked
// replaces_id, the summary and the body. A notification stays until CloseNotification closes it
// (the test stands in for its user), which is announced with NotificationClosed.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

class Service : public QObject {
    Q_OBJECT
  public:
    QSet<uint> on_desktop;
    uint next_id = 1;

    void close(uint id, uint reason) {
        if (!on_desktop.remove(id)) return;
        auto signal = QDBusMessage::createSignal(kPath, kInterface,
                                                 QStringLiteral("NotificationClosed"));
        signal << id << reason;
        QDBusConnection::sessionBus().send(signal);
    }
};

class ServiceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    explicit ServiceAdaptor(Service* service) : QDBusAbstractAdaptor(service), service_(service) {}

  public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("pelmaris-tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("pelmaris-test-notification-server");
    }

    uint Notify(const QString& app_name, uint replaces_id, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int) {
        uint id = replaces_id;
        if (id == 0 || !service_->on_desktop.contains(id)) id = service_->next_id++;
        service_->on_desktop.insert(id);
        const QJsonObject line{{"id", static_cast<qint64>(id)},
                               {"replaces_id", static_cast<qint64>(replaces_id)},
                               {"app_name", app_name},
                               {"summary", summary},
                               {"body", body}};
        std::printf("PELMARIS_NOTIFY %s\n",
                    QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        return id;
    }

    void CloseNotification(uint id) { service_->close(id, 3); }

  Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

  private:
    Service* service_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Service service;
    new ServiceAdaptor(&service);
    if (!bus.registerObject(kPath, &service) || !bus.registerService(kInterface)) {
        std::fprintf(stderr, "notification server: cannot register on the session bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("PELMARIS_NOTIFICATION_SERVER_READY\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notification_server.moc"
