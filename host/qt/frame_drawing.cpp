/*
 * Switches Qt Quick to its software renderer when the engine's GPU switch-off flag is found in
 * either source.
 */
#include "host/qt/frame_drawing.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace pelmaris::qt {

bool web_engine_without_gpu(const QString& chromium_flags, const QStringList& arguments) {
    const QString flag = QStringLiteral("--disable-gpu");
    // Whole words are compared, so `--disable-gpu-compositing` alone does not match.
    return chromium_flags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(flag) ||
           arguments.contains(flag);
}

void choose_frame_drawing(const QStringList& arguments) {
    // A variable that is set but empty also counts as a choice.
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) return;
    if (web_engine_without_gpu(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"), arguments)) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace pelmaris::qt
