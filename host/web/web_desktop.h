#pragma once
// The desktop of the loopback web host: a window and a tray that exist only as state, driven by
// the host's test controls the way a window manager and a tray would drive the real ones.
// Everything here runs on the host's main thread, except ApplicationExit::exit.

#include <functional>
#include <map>
#include <string>

#include "core/shell/desktop_ports.h"

namespace pelmaris::webhost {

class WebWindow final : public shell::MainWindow {
  public:
    // `focus_changed` hears focus gained and lost through the window's own doing (shown and
    // focused, hidden, minimised), as a real window's activation events would report them.
    explicit WebWindow(std::function<void(bool focused)> focus_changed)
        : focus_changed_(std::move(focus_changed)) {}

    std::optional<bool> is_visible() override { return visible_; }
    std::optional<bool> is_minimized() override { return minimized_; }
    void unminimize() override { minimized_ = false; }
    void show() override { visible_ = true; }
    void focus() override;
    void hide() override;
    void request_attention() override { ++attention_requests_; }

    // What the window manager does: the user minimises the window.
    void minimize();
    // A focus change the caller reports itself (the focus control): recorded without report.
    void note_focus(bool focused) { focused_ = focused; }

  private:
    void lose_focus();

    std::function<void(bool)> focus_changed_;
    bool visible_ = true;
    bool minimized_ = false;
    bool focused_ = true;  // a freshly started window has the focus
    int attention_requests_ = 0;
};

class WebTray final : public shell::TrayMenu {
  public:
    bool is_available() override { return true; }
    base::Result<void, std::string> set_item_text(std::string_view id,
                                                  std::string_view text) override;

  private:
    std::map<std::string, std::string, std::less<>> texts_{{"ac", ""}, {"cik", ""}};
};

// Ends the host with a code. Any thread.
class WebExit final : public shell::ApplicationExit {
  public:
    explicit WebExit(std::function<void(int)> end) : end_(std::move(end)) {}
    void exit(int code) override { end_(code); }

  private:
    std::function<void(int)> end_;
};

}  // namespace pelmaris::webhost
