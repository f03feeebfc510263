#pragma once
// What the window, tray and notification logic needs of a desktop, as small interfaces: the Qt
// host implements them over its widgets, tests over fakes, a Windows port over Win32.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pelmaris::shell {

// The main window "main". Failures are ignored by every caller, so the calls report none;
// a question that cannot be answered gives no value.
class MainWindow {
  public:
    virtual ~MainWindow() = default;
    virtual std::optional<bool> is_visible() = 0;
    virtual std::optional<bool> is_minimized() = 0;
    virtual void unminimize() = 0;
    virtual void show() = 0;
    virtual void focus() = 0;
    virtual void hide() = 0;
    // Draws the user's attention (the taskbar entry flashes until the window is brought forward).
    virtual void request_attention() = 0;
};

// The tray icon and its menu's items, by id ("ac", "cik").
class TrayMenu {
  public:
    virtual ~TrayMenu() = default;
    // Whether the desktop has a notification area to show the icon in, asked at the moment it
    // matters (one may come or go while the program runs).
    virtual bool is_available() = 0;
    virtual base::Result<void, std::string> set_item_text(std::string_view id,
                                                          std::string_view text) = 0;
};

// Desktop notifications. Callable from any thread.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Replaces the notification still shown for the same key (a channel's id), so that a key
    // has at most one on the desktop. The body is plain text: the implementation shows markup
    // characters as they are.
    virtual base::Result<void, std::string> show(const std::string& key, const std::string& title,
                                                 const std::string& body) = 0;
};

// Starts a program with an argument vector (never through a shell) and does not wait for it.
class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    virtual base::Result<void, std::string> start_detached(
        const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// Ends the application's event loop with an exit code. Callable from any thread.
class ApplicationExit {
  public:
    virtual ~ApplicationExit() = default;
    virtual void exit(int code) = 0;
};

}  // namespace pelmaris::shell
