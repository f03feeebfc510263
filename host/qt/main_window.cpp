#include "host/qt/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>

#include "config/app_config.h"
#include "core/base/log.h"
#include "host/qt/engine_settings.h"
#include "host/qt/page_rules.h"

namespace pelmaris::qt {

WebPage::WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    setBackgroundColor(
        QColor(config::kBackgroundRed, config::kBackgroundGreen, config::kBackgroundBlue));
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            &WebPage::on_permission_requested);
    apply_engine_settings(*settings());
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) {
    // The window shows our interface and nothing else: links to the web go through the
    // commands that open the browser.
    if (navigation_allowed(url, main_frame)) return true;
    base::log_linef("[core] gezinme engellendi: {}", url.scheme().toStdString());
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) {
    return nullptr;
}

void WebPage::on_permission_requested(const QUrl& origin, Feature feature) {
    setFeaturePermission(origin, feature,
                         permission_granted(origin, url(), feature) ? PermissionGrantedByUser
                                                                    : PermissionDeniedByUser);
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

void MainWindowWidget::show_page(QWebEnginePage* page) {
    setPage(page);
    connect(page, &QWebEnginePage::fullScreenRequested, this,
            [this](QWebEngineFullScreenRequest request) {
                request.accept();
                set_full_screen(request.toggleOn());
            });
}

void MainWindowWidget::set_full_screen(bool on) {
    // Our own flag: without a window manager Qt may read the window's state back as normal.
    if (on == full_screen_) return;
    full_screen_ = on;
    if (on) {
        state_before_full_screen_ = windowState() & ~Qt::WindowFullScreen;
        // normalGeometry() is only kept while maximised or minimised.
        geometry_before_full_screen_ =
            state_before_full_screen_ & (Qt::WindowMaximized | Qt::WindowMinimized)
                ? normalGeometry()
                : geometry();
        showFullScreen();
        // Without a window manager that honours the full-screen state the page would wait
        // for ever for its new size: cover the screen ourselves.
        if (QScreen* shown_on = screen()) setGeometry(shown_on->geometry());
        return;
    }
    setWindowState(state_before_full_screen_);
    if (!(state_before_full_screen_ & (Qt::WindowMaximized | Qt::WindowMinimized)) &&
        geometry_before_full_screen_.isValid()) {
        setGeometry(geometry_before_full_screen_);
    }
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
