#pragma once
// What the page's engine lets the page do. The engine is Debian's Qt WebEngine, which gets no
// security updates there, and it renders what other users upload: every feature the interface
// does not use is turned off, so less of the engine can be reached.

class QWebEngineSettings;

namespace pelmaris::qt {

// The interface uses script, local storage, 2D canvas, WebRTC with microphone, camera and
// screen capture, audio (worklets too) started without a fresh click, full screen and writing
// the clipboard. Off:
// WebGL, plugins and the PDF viewer, local content reaching files or remote addresses, windows
// opened or focused by script, paste by script, insecure content, geolocation, hyperlink
// auditing, DNS prefetch, navigating to a dropped file, and page and touch icons.
void apply_engine_settings(QWebEngineSettings& settings);

}  // namespace pelmaris::qt
