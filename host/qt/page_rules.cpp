/*
 * Turns addresses into decisions for the web view: what a request gets, where a frame may navigate
 * and which permission is granted. Channel packets, navigations and permissions all lean on
 * is_our_url, and route_app_request combines it with the two parsers of a channel request. Text
 * that does not parse exactly gives nullopt, not a guessed value.
 */
#include "host/qt/page_rules.h"

#include "config/app_config.h"

namespace pelmaris::qt {

namespace {

QString qstr(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Features not listed, including ones a later Qt adds, fall to false and are denied.
bool is_capture(QWebEnginePage::Feature feature) {
    switch (feature) {
        case QWebEnginePage::MediaAudioCapture:
        case QWebEnginePage::MediaVideoCapture:
        case QWebEnginePage::MediaAudioVideoCapture:
        case QWebEnginePage::DesktopVideoCapture:
        case QWebEnginePage::DesktopAudioVideoCapture:
            return true;
        default:
            return false;
    }
}

// A decimal number without sign, spaces or leading zeros, at most `max`.
std::optional<std::uint64_t> decimal(QStringView digits, std::uint64_t max) {
    // Sixteen digits hold 2^53 - 1 (9007199254740991) and cannot overflow 64 bits, so the
    // conversion below needs no error check. "0" passes, "07" does not.
    if (digits.isEmpty() || digits.size() > 16 || (digits.size() > 1 && digits.front() == u'0'))
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
    }
    const std::uint64_t value = digits.toULongLong();
    if (value > max) return std::nullopt;
    return value;
}

}  // namespace

bool is_our_url(const QUrl& url) {
    return url.isValid() && url.scheme() == qstr(config::kAppScheme) &&
           url.host() == qstr(config::kAppHost) && url.userInfo().isEmpty() && url.port() == -1;
}

std::optional<std::uint64_t> channel_of_pull(const QUrl& url) {
    if (!is_our_url(url) || url.hasFragment()) return std::nullopt;
    static const QString prefix = QStringLiteral("/bridge/channel/");
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(prefix)) return std::nullopt;
    // The whole rest of the path must be the number: "/bridge/channel/12" gives 12,
    // "/bridge/channel/12/" gives nothing.
    const auto id = decimal(QStringView(path).mid(prefix.size()), 0x7fffffffULL);
    if (!id || *id == 0) return std::nullopt;
    return id;
}

std::optional<std::uint64_t> received_of_pull(const QUrl& url) {
    static const QString prefix = QStringLiteral("received=");
    const QString query = url.query(QUrl::FullyEncoded);
    if (!query.startsWith(prefix)) return std::nullopt;
    return decimal(QStringView(query).mid(prefix.size()), (1ULL << 53) - 1);
}

AppRequest route_app_request(const QByteArray& method, const QUrl& url, const QUrl& initiator) {
    if (method != "GET" || url.host() != qstr(config::kAppHost)) return {};
    // A path that is no valid channel address, such as "/bridge/channel/0", goes on to the file
    // lookup.
    if (auto channel = channel_of_pull(url)) {
        // Packets go to our own page only, never to a request another origin started.
        if (!is_our_url(initiator)) return {};
        // A missing or malformed count refuses the request; it is not read as zero.
        const auto received = received_of_pull(url);
        if (!received) return {};
        return {AppRequest::Kind::ChannelPacket, *channel, *received};
    }
    return {AppRequest::Kind::File};
}

bool navigation_allowed(const QUrl& url, bool main_frame) {
    if (is_our_url(url)) return true;
    return !main_frame && url.scheme() == QLatin1String("about");
}

bool permission_granted(const QUrl& origin, const QUrl& page_url, QWebEnginePage::Feature feature) {
    return is_capture(feature) && is_our_url(origin) && is_our_url(page_url);
}

}  // namespace pelmaris::qt
