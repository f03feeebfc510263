#include "host/qt/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QLocalSocket>

#include "core/base/log.h"

namespace pelmaris::qt {

namespace {
constexpr int kHandOverTimeoutMs = 3000;
const QByteArray kRestoreMessage = "restore\n";
}  // namespace

QString single_instance_key(const QString& data_directory) {
    const QByteArray digest =
        QCryptographicHash::hash(data_directory.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QStringLiteral("pelmaris-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(digest.left(16)));
}

SingleInstance::SingleInstance(QString key) : key_(std::move(key)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
}

bool SingleInstance::hand_over() {
    QLocalSocket socket;
    socket.connectToServer(key_);
    if (!socket.waitForConnected(kHandOverTimeoutMs)) return false;
    socket.write(kRestoreMessage);
    if (!socket.waitForBytesWritten(kHandOverTimeoutMs)) return false;
    // Wait for the running program to read it and hang up, so the message is not lost.
    socket.waitForDisconnected(kHandOverTimeoutMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> on_second_instance) {
    on_second_instance_ = std::move(on_second_instance);
    if (!server_.listen(key_)) {
        // A socket left by a program that crashed: nobody answered hand_over, so remove it.
        QLocalServer::removeServer(key_);
        if (!server_.listen(key_)) {
            base::log_linef("[core] tek kopya soketi acilamadi: {}",
                            server_.errorString().toStdString());
            return false;
        }
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(64);
                socket->disconnectFromServer();
                // The second start's arguments have no effect: any message restores.
                (void)line;
                if (on_second_instance_) on_second_instance_();
            });
        }
    });
    return true;
}

void SingleInstance::release() {
    server_.close();
}

}  // namespace pelmaris::qt
