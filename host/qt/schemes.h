#pragma once
// Our two URL schemes: the app scheme that serves the embedded interface, and the image scheme
// `virazav` handed to the core's image handler.

#include <QWebEngineUrlSchemeHandler>
#include <functional>
#include <string>

#include "host/bridge.h"

namespace pelmaris::qt {

// Must run before the QApplication exists.
void register_url_schemes();

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Answers an image request later, on any thread: status, content type and body.
struct ImageAnswer {
    unsigned status = 404;
    std::string content_type;
    std::string body;
};
using ImageRequestHandler =
    std::function<void(std::string uri, std::function<void(ImageAnswer)> respond)>;

class ImageSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    ImageSchemeHandler(host::Host& host, ImageRequestHandler handler, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    host::Host& host_;
    ImageRequestHandler handler_;
};

// The start page with the content security policy put in its head (Qt 6.4 lets a scheme
// handler set no response headers of its own).
std::string with_content_security_policy(std::string html);

}  // namespace pelmaris::qt
