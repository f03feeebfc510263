/*
 * Registers the two schemes and answers the requests made to them. App requests go through
 * route_app_request and end as a refusal, an embedded file or a JobRequest handed to the pull
 * handler; image requests go to the image handler, whose answer is posted back to the main thread.
 * Both late paths hold the job through a QPointer, because the page can drop a request before its
 * answer exists. Successful replies all pass through reply_shared.
 */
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

// A read-only buffer over bytes it shares.
class SharedBytesBuffer final : public QBuffer {
  public:
    // `bytes` must not be null. fromRawData copies nothing, so bytes_ has to keep the string alive
    // and unchanged for as long as the buffer can be read.
    SharedBytesBuffer(std::shared_ptr<const std::string> bytes, QObject* parent)
        : QBuffer(parent), bytes_(std::move(bytes)) {
        setData(QByteArray::fromRawData(bytes_->data(), static_cast<qsizetype>(bytes_->size())));
    }

  private:
    std::shared_ptr<const std::string> bytes_;
};

void reply_shared(QWebEngineUrlRequestJob* job, const QByteArray& content_type,
                  std::shared_ptr<const std::string> body) {
    // The job is the buffer's parent, so buffer and bytes live until the job is destroyed, which
    // covers the whole time the engine reads from it.
    auto* buffer = new SharedBytesBuffer(std::move(body), job);
    buffer->open(QIODevice::ReadOnly);
    job->reply(content_type, buffer);
}

// A job of the page's channel request; the job is gone when the page gave the request up.
class JobRequest final : public PacketRequest {
  public:
    explicit JobRequest(QWebEngineUrlRequestJob* job) : job_(job) {}
    void answer(std::shared_ptr<const host::Bytes> packet) override {
        if (job_)
            reply_shared(job_, QByteArrayLiteral("application/octet-stream"), std::move(packet));
    }
    void refuse(PullRefusal why) override {
        if (!job_) return;
        // A gone channel is a normal reply whose content type and body carry the reason; the other
        // two cases end the job with an error code.
        switch (answer_to_refusal(why)) {
            case RefusalAnswer::ChannelGone:
                reply_bytes(job_, latin1(kChannelGoneType), std::string(kChannelGoneReason));
                return;
            case RefusalAnswer::Aborted:
                job_->fail(QWebEngineUrlRequestJob::RequestAborted);
                return;
            case RefusalAnswer::Failed:
                job_->fail(QWebEngineUrlRequestJob::RequestFailed);
                return;
        }
    }

  private:
    QPointer<QWebEngineUrlRequestJob> job_;
};

}  // namespace

void reply_bytes(QWebEngineUrlRequestJob* job, const QByteArray& content_type, std::string body) {
    reply_shared(job, content_type, std::make_shared<const std::string>(std::move(body)));
}

void register_url_schemes() {
    // A secure scheme counts as a secure context, which Chromium demands before a page may use
    // microphone or camera. Each scheme must be fully set up before registerScheme.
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
    // Only the literal "<head>" is found; without it the tag goes in front of the whole text.
    // Otherwise it comes first in the head (6 is the length of "<head>"), since a policy given in
    // a meta tag does not cover content before it.
    if (head == std::string::npos) return meta + html;
    html.insert(head + 6, meta);
    return html;
}

AppSchemeHandler::AppSchemeHandler(ChannelPullHandler pull, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), pull_(std::move(pull)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const AppRequest request = route_app_request(job->requestMethod(), url, job->initiator());
    if (request.kind == AppRequest::Kind::Refused ||
        (request.kind == AppRequest::Kind::ChannelPacket && !pull_)) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // The job stays unanswered on return; JobRequest answers or refuses it later.
    if (request.kind == AppRequest::Kind::ChannelPacket) {
        pull_(request.channel, request.received, std::make_unique<JobRequest>(job));
        return;
    }
    // path() leaves out the query, so "/a.js?v=2" looks up "/a.js".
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
    reply_bytes(job, QByteArray::fromStdString(mime), std::move(asset->bytes));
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
    // The callback captures the host and the guarded pointer, not this handler, so the host must
    // outlive every pending answer.
    host::Host* host = &host_;
    handler_(job->requestUrl().toString().toStdString(), [pending, host](ImageAnswer answer) {
        // The respond call may come on any thread, but the job belongs to the main thread, so both
        // the check of `pending` and the reply happen there. The lambda is mutable so that the
        // body can be moved out.
        host->post_to_main([pending, answer = std::move(answer)]() mutable {
            if (!pending) return;
            if (answer.status == 200) {
                reply_bytes(pending, QByteArray::fromStdString(answer.content_type),
                            std::move(answer.body));
            } else if (answer.status == 404) {
                pending->fail(QWebEngineUrlRequestJob::UrlNotFound);
            } else if (answer.status == 400) {
                pending->fail(QWebEngineUrlRequestJob::UrlInvalid);
            } else {
                // Every other status ends here, even a success code such as 204.
                pending->fail(QWebEngineUrlRequestJob::RequestFailed);
            }
        });
    });
}

}  // namespace pelmaris::qt
