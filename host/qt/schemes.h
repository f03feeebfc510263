#pragma once
// Our two URL schemes: the app scheme that serves the embedded interface, and the image scheme
// `virazav` handed to the core's image handler.

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/host/bridge.h"
#include "host/qt/bridge_channels.h"

class QWebEngineUrlRequestJob;

namespace pelmaris::qt {

// Must run before the QApplication exists.
void register_url_schemes();

// Our page asking for a channel's next packet (see route_app_request); the request is answered
// when there is one, on the main thread.
using ChannelPullHandler = std::function<void(std::uint64_t channel, std::uint64_t received,
                                              std::unique_ptr<PacketRequest> request)>;

// Serves the embedded interface, and hands our page's channel requests to `pull`.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    explicit AppSchemeHandler(ChannelPullHandler pull, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    ChannelPullHandler pull_;
};

// Answers the job with the body; the job owns the buffer that holds it, so the body is not copied.
void reply_bytes(QWebEngineUrlRequestJob* job, const QByteArray& content_type, std::string body);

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
