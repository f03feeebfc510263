#pragma once
// The main window "main": the web view on our page, close-to-tray, focus reporting, and the
// page rules (our origin only, no new windows, capture permissions for our origin only), and
// the page's full-screen requests.

#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "core/shell/desktop_ports.h"

namespace pelmaris::qt {

class WebPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(QWebEngineProfile* profile, QObject* parent);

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

    // Shows `page` and follows its full-screen requests.
    void show_page(QWebEnginePage* page);
    // Enters full screen, or leaves it back to the size and state the window had before.
    void set_full_screen(bool on);

    std::function<void()> on_close_requested;
    std::function<void(bool focused)> on_focus_changed;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    bool full_screen_ = false;
    Qt::WindowStates state_before_full_screen_ = Qt::WindowNoState;
    QRect geometry_before_full_screen_;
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
