#include "host/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWebEngineProfile>

#include "config/app_config.h"
#include "core/base/log.h"

namespace pelmaris::qt {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    setBackgroundColor(
        QColor(config::kBackgroundRed, config::kBackgroundGreen, config::kBackgroundBlue));
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            &WebPage::on_permission_requested);
}

bool WebPage::is_our_url(const QUrl& url) {
    return url.scheme() == QLatin1String(config::kAppScheme.data()) &&
           url.host() == QLatin1String(config::kAppHost.data()) && url.userInfo().isEmpty() &&
           url.port() == -1;
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    // The window shows our interface and nothing else: links to the web go through the
    // commands that open the browser.
    if (is_our_url(url)) return true;
    if (!main_frame && url.scheme() == QLatin1String("about")) return true;
    base::log_linef("[core] gezinme engellendi: {}", url.scheme().toStdString());
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return nullptr;
}

void WebPage::on_permission_requested(const QUrl& origin, Feature feature) {
    const bool media = feature == MediaAudioCapture || feature == MediaVideoCapture ||
                       feature == MediaAudioVideoCapture || feature == DesktopVideoCapture ||
                       feature == DesktopAudioVideoCapture;
    const bool ours = is_our_url(origin) && is_our_url(url());
    setFeaturePermission(origin, feature,
                         media && ours ? PermissionGrantedByUser : PermissionDeniedByUser);
}

MainWindowWidget::MainWindowWidget() {
    setWindowTitle(QString::fromUtf8(config::kWindowTitle.data()));
    resize(config::kWindowWidth, config::kWindowHeight);
    setMinimumSize(config::kWindowMinWidth, config::kWindowMinHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(config::kBackgroundRed, config::kBackgroundGreen,
                                              config::kBackgroundBlue));
    setPalette(palette);
    setAutoFillBackground(true);
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
    // Closing hides to the tray; only the tray's exit item ends the program.
    event->ignore();
    if (on_close_requested) on_close_requested();
}

void MainWindowWidget::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && on_focus_changed) {
        on_focus_changed(isActiveWindow());
    }
    QWebEngineView::changeEvent(event);
}

std::optional<bool> QtMainWindowPort::is_visible() {
    return window_.isVisible();
}

std::optional<bool> QtMainWindowPort::is_minimized() {
    return window_.isMinimized();
}

void QtMainWindowPort::unminimize() {
    if (window_.isMinimized()) window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
}

void QtMainWindowPort::show() {
    window_.show();
}

void QtMainWindowPort::focus() {
    window_.raise();
    window_.activateWindow();
}

void QtMainWindowPort::hide() {
    window_.hide();
}

void QtMainWindowPort::request_attention() {
    QApplication::alert(&window_, 0);
}

}  // namespace pelmaris::qt
