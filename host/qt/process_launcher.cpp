#include "host/qt/process_launcher.h"

#include <QProcess>
#include <QStringList>

namespace pelmaris::qt {

base::Result<void, std::string> QtProcessLauncher::start_detached(
    const std::string& program, const std::vector<std::string>& arguments) {
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    // The static form reports only false; an instance keeps the system's error text.
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(list);
    if (!process.startDetached()) return base::err(process.errorString().toStdString());
    return {};
}

}  // namespace pelmaris::qt
