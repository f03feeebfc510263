#pragma once
// One running program per user and data directory: a second start hands over to the running
// one (which restores its window) and ends.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace pelmaris::qt {

class SingleInstance final : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString key);

    // True when another instance was running and has been told to come forward.
    bool hand_over();
    // Starts listening; `on_second_instance` runs on the main thread for each later start.
    bool listen(std::function<void()> on_second_instance);
    // Stops listening (before a restart, so the new process becomes the instance).
    void release();

  private:
    QString key_;
    QLocalServer server_;
    std::function<void()> on_second_instance_;
};

// The key: the user's id and the data directory, so test runs with their own data directory
// do not meet the user's own program.
QString single_instance_key(const QString& data_directory);

}  // namespace pelmaris::qt
