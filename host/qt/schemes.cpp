#include "host/qt/schemes.h"

#include <QBuffer>
#include <QPointer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "config/app_config.h"
#include "host/qt/assets.h"
#include "host/qt/page_rules.h"

namespace pelmaris::qt {

namespace {

QByteArray latin1(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void reply_string(QWebEngineUrlRequestJob* job, const std::string& content_type,
                  const std::string& body) {
    reply_bytes(job, QByteArray::fromStdString(content_type),
                QByteArray(body.data(), static_cast<qsizetype>(body.size())));
}

}  // namespace

void reply_bytes(QWebEngineUrlRequestJob* job, const QByteArray& content_type, QByteArray body) {
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(body));
    buffer->open(QIODevice::ReadOnly);
    job->reply(content_type, buffer);
}

void register_url_schemes() {
    const auto flags = QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled;
    QWebEngineUrlScheme app(latin1(config::kAppScheme));
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    app.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(app);

    QWebEngineUrlScheme images(latin1(config::kImageScheme));
    images.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    images.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(images);
}

std::string with_content_security_policy(std::string html) {
    const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                             std::string(config::kContentSecurityPolicy) + "\">";
    const auto head = html.find("<head>");
    if (head == std::string::npos) return meta + html;
    html.insert(head + 6, meta);
    return html;
}

AppSchemeHandler::AppSchemeHandler(ChannelPullHandler pull, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), pull_(std::move(pull)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (job->requestMethod() != "GET" || url.host() != QString::fromUtf8(config::kAppHost.data())) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (auto channel = channel_of_pull(url)) {
        // Packets go to our own page only, never to a request another origin started.
        if (!pull_ || !is_our_url(job->initiator())) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        pull_(job, *channel);
        return;
    }
    auto asset = find_asset(url.path().toStdString());
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (asset->mime_type.starts_with("text/html")) {
        asset->bytes = with_content_security_policy(std::move(asset->bytes));
    }
    // Chromium takes the charset from the page itself; the MIME type alone goes to reply().
    const std::string mime = asset->mime_type.substr(0, asset->mime_type.find(';'));
    reply_string(job, mime, asset->bytes);
}

ImageSchemeHandler::ImageSchemeHandler(host::Host& host, ImageRequestHandler handler,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), host_(host), handler_(std::move(handler)) {}

void ImageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (!handler_) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job dies with a cancelled request; the answer may come after that.
    QPointer<QWebEngineUrlRequestJob> pending(job);
    host::Host* host = &host_;
    handler_(job->requestUrl().toString().toStdString(), [pending, host](ImageAnswer answer) {
        host->post_to_main([pending, answer = std::move(answer)]() mutable {
            if (!pending) return;
            if (answer.status == 200) {
                reply_string(pending, answer.content_type, answer.body);
            } else if (answer.status == 404) {
                pending->fail(QWebEngineUrlRequestJob::UrlNotFound);
            } else if (answer.status == 400) {
                pending->fail(QWebEngineUrlRequestJob::UrlInvalid);
            } else {
                pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            }
        });
    });
}

}  // namespace pelmaris::qt
