#pragma once
// One running program per user and data directory: a second start hands over to the running
// one (which restores its window) and ends. The socket lives in the user's private runtime
// folder when there is one; in a shared folder another user could listen first, so a start
// hands over only to a listener of its own user and otherwise starts as usual.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace pelmaris::qt {

class SingleInstance final : public QObject {
    Q_OBJECT
  public:
    // `socket_path`: where the instance listens (single_instance_socket_path).
    explicit SingleInstance(QString socket_path);

    // True when another instance of this user was running and has been told to come forward.
    bool hand_over();
    // Starts listening; `on_second_instance` runs on the main thread for each later start.
    bool listen(std::function<void()> on_second_instance);
    // Stops listening (before a restart, so the new process becomes the instance).
    void release();

  private:
    QString socket_path_;
    QLocalServer server_;
    std::function<void()> on_second_instance_;
};

// The key: the user's id and the data directory, so test runs with their own data directory
// do not meet the user's own program.
QString single_instance_key(const QString& data_directory);

// The socket's path for the key: in `runtime_directory` ($XDG_RUNTIME_DIR) when that is an
// absolute path, else in `temporary_directory`.
QString single_instance_socket_path(const QString& key, const QString& runtime_directory,
                                    const QString& temporary_directory);

}  // namespace pelmaris::qt
