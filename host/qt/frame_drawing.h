#pragma once
// How the window draws the frames the web engine renders.

#include <QString>
#include <QStringList>

namespace pelmaris::qt {

// Whether the web engine renders without the GPU: `--disable-gpu` among its Chromium flags (the
// QTWEBENGINE_CHROMIUM_FLAGS variable) or among the program's arguments, which it also reads.
bool web_engine_without_gpu(const QString& chromium_flags, const QStringList& arguments);

// Without the GPU the web engine already composites its frames in software; drawing them through
// OpenGL as well would go through a software OpenGL on the window's thread, which costs that thread
// more than the page's own work and holds back the page's next frames. Then the window draws them
// with Qt Quick's software renderer, unless QT_QUICK_BACKEND chooses. Call before the
// QApplication exists; `arguments` without the program name.
void choose_frame_drawing(const QStringList& arguments);

}  // namespace pelmaris::qt
