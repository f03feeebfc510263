#include "host/qt/engine_settings.h"

#include <QWebEngineSettings>
#include <initializer_list>
#include <utility>

namespace pelmaris::qt {

void apply_engine_settings(QWebEngineSettings& settings) {
    using S = QWebEngineSettings;
    const std::initializer_list<std::pair<S::WebAttribute, bool>> attributes = {
        // Qt WebEngine keeps these off: without them screen capture fails with "Invalid
        // state", an audio context made after a reload never starts (no user gesture is left)
        // and requestFullscreen is refused.
        {S::ScreenCaptureEnabled, true},
        {S::PlaybackRequiresUserGesture, false},
        {S::FullScreenSupportEnabled, true},
        // The copy buttons write the clipboard; without this the engine refuses the write.
        // Reading it stays refused (JavascriptCanPaste, below): the page never needs to.
        {S::JavascriptCanAccessClipboard, true},
        // Unused by the interface; some are off already, and stay off whatever Qt's defaults.
        {S::WebGLEnabled, false},
        {S::PluginsEnabled, false},
        {S::PdfViewerEnabled, false},
        {S::LocalContentCanAccessFileUrls, false},
        {S::LocalContentCanAccessRemoteUrls, false},
        {S::JavascriptCanOpenWindows, false},
        {S::JavascriptCanPaste, false},
        {S::AllowWindowActivationFromJavaScript, false},
        {S::AllowRunningInsecureContent, false},
        {S::AllowGeolocationOnInsecureOrigins, false},
        {S::HyperlinkAuditingEnabled, false},
        {S::DnsPrefetchEnabled, false},
        {S::NavigateOnDropEnabled, false},
        {S::AutoLoadIconsForPage, false},
        {S::TouchIconsEnabled, false},
    };
    for (const auto& [attribute, on] : attributes) settings.setAttribute(attribute, on);
}

}  // namespace pelmaris::qt
