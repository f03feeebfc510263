#pragma once
// The main window "main": the web view on our page, close-to-tray, focus reporting, and the
// page rules (our origin only, no new windows, media permissions for our origin only).

#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "core/shell/desktop_ports.h"

namespace pelmaris::qt {

class WebPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(QWebEngineProfile* profile, QObject* parent);

    static bool is_our_url(const QUrl& url);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

  private:
    void on_permission_requested(const QUrl& origin, Feature feature);
};

class MainWindowWidget final : public QWebEngineView {
    Q_OBJECT
  public:
    MainWindowWidget();

    std::function<void()> on_close_requested;
    std::function<void(bool focused)> on_focus_changed;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
};

// The window as the core's window logic sees it.
class QtMainWindowPort final : public shell::MainWindow {
  public:
    explicit QtMainWindowPort(MainWindowWidget& window) : window_(window) {}
    std::optional<bool> is_visible() override;
    std::optional<bool> is_minimized() override;
    void unminimize() override;
    void show() override;
    void focus() override;
    void hide() override;
    void request_attention() override;

  private:
    MainWindowWidget& window_;
};

}  // namespace pelmaris::qt
