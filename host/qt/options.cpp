#include "host/qt/options.h"

#include <QHostAddress>
#include <QUrl>

#include "config/app_config.h"

namespace pelmaris::qt {

namespace {

constexpr QLatin1String kServerUrl("--server-url");

// A host that is this machine without leaving it: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(const QString& host) {
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// An address the interface can put in front of "/api/v1/...": http or https, a host, an optional
// port and nothing after it. User info is refused without echoing it: it would be a password.
// The password and the tokens travel to this address, so plain http is only for this machine.
base::Result<QString, std::string> server_url_from(const QString& value) {
    QUrl url(value, QUrl::StrictMode);
    if (url.isValid() && !url.userInfo().isEmpty())
        return base::err(std::string("gecersiz sunucu adresi: kullanici bilgisi iceremez"));
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    const bool bare = url.path().isEmpty() || url.path() == QLatin1String("/");
    if (!url.isValid() || !web || url.host().isEmpty() || !bare || url.hasQuery() ||
        url.hasFragment()) {
        return base::err("gecersiz sunucu adresi: " + value.toStdString() +
                         " (http veya https ile bir sunucu adresi olmali, yol ve sorgu olmadan)");
    }
    if (url.scheme() == QLatin1String("http") && !is_loopback_host(url.host())) {
        return base::err("gecersiz sunucu adresi: " + value.toStdString() +
                         " (sifresiz http yalnizca bu bilgisayardaki bir sunucu icindir: localhost,"
                         " 127.0.0.0/8 ya da ::1; baska bir sunucu https ile verilmeli)");
    }
    url.setPath(QString());
    return url.toString();
}

}  // namespace

base::Result<Options, std::string> parse_options(const QStringList& arguments, bool allow_unknown) {
    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString value;
        if (argument == kServerUrl) {
            if (i + 1 >= arguments.size())
                return base::err(std::string("--server-url bir adres bekliyor"));
            value = arguments[++i];
        } else if (argument.startsWith(kServerUrl + QLatin1Char('='))) {
            value = argument.mid(kServerUrl.size() + 1);
        } else if (allow_unknown) {
            continue;
        } else {
            return base::err("bilinmeyen secenek: " + argument.toStdString());
        }
        auto url = server_url_from(value);
        if (!url) return base::err(url.error());
        options.server_url = *url;
    }
    return options;
}

QString server_base_url(const Options& options) {
    if (!options.server_url.isEmpty()) return options.server_url;
    return QString::fromUtf8(config::kDefaultServerBaseUrl.data(),
                             static_cast<qsizetype>(config::kDefaultServerBaseUrl.size()));
}

}  // namespace pelmaris::qt
