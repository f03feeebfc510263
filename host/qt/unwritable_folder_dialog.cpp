/*
 * Builds one message in Turkish and English from the folder, the reason and the product name, and
 * shows it in a modal critical box.
 */
#include "host/qt/unwritable_folder_dialog.h"

#include <QMessageBox>

#include "config/app_config.h"

namespace pelmaris::qt {

void show_unwritable_folder_dialog(const std::filesystem::path& folder, const std::string& reason) {
    const QString place = QString::fromStdString(folder.string());
    const QString why = QString::fromStdString(reason);
    const QString product = QString::fromUtf8(config::kProductName.data(),
                                              static_cast<qsizetype>(config::kProductName.size()));
    // All three values go into a single arg() call, which fills the places in one pass. With
    // chained calls, a folder name containing "%2" would itself be taken for a place to fill.
    const QString text =
        QStringLiteral(
            "%1 yerel verilerini bu klasöre yazamıyor:\n%2\nNeden: %3\n\nKlasörü yazılabilir "
            "yapın, diskte yer açın ya da dosyayı kullanan öteki programı kapatın, sonra %1'i "
            "yeniden başlatın.\n\n"
            "%1 cannot write its local data to this folder:\n%2\nReason: %3\n\nMake the folder "
            "writable, free some disk space or close the other program that uses the file, then "
            "start %1 again.")
            .arg(product, place, why);
    QMessageBox box(QMessageBox::Critical, product, text, QMessageBox::Ok);
    // Runs its own event loop, so a QApplication must already exist.
    box.exec();
}

}  // namespace pelmaris::qt
