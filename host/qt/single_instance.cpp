#include "host/qt/single_instance.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include "core/base/log.h"
#include "core/platform/socket_peer.h"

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

QString single_instance_socket_path(const QString& key, const QString& runtime_directory,
                                    const QString& temporary_directory) {
    const QString folder =
        QDir::isAbsolutePath(runtime_directory) ? runtime_directory : temporary_directory;
    return QDir(folder).filePath(key);
}

SingleInstance::SingleInstance(QString socket_path) : socket_path_(std::move(socket_path)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
}

bool SingleInstance::hand_over() {
    QLocalSocket socket;
    socket.connectToServer(socket_path_);
    if (!socket.waitForConnected(kHandOverTimeoutMs)) return false;
    if (!platform::socket_peer_is_this_user(static_cast<int>(socket.socketDescriptor()))) {
        // Someone else listens under our name: say nothing to it and start as usual.
        base::log_linef("[core] tek kopya soketini baska bir kullanici tutuyor, devredilmedi: {}",
                        socket_path_.toStdString());
        socket.abort();
        return false;
    }
    socket.write(kRestoreMessage);
    if (!socket.waitForBytesWritten(kHandOverTimeoutMs)) return false;
    // Wait for the running program to read it and hang up, so the message is not lost.
    socket.waitForDisconnected(kHandOverTimeoutMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> on_second_instance) {
    on_second_instance_ = std::move(on_second_instance);
    if (!server_.listen(socket_path_)) {
        // A socket left by a program that crashed: nobody answered hand_over, so remove it.
        QLocalServer::removeServer(socket_path_);
        if (!server_.listen(socket_path_)) {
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
