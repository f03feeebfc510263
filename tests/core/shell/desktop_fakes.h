#pragma once
// Fakes of the desktop's ports for the window, tray and notification logic.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/shell/desktop_ports.h"

namespace pelmaris::shell::testing {

class FakeWindow final : public MainWindow {
  public:
    // Setting this or minimized to nullopt makes the window give no answer about its state.
    std::optional<bool> visible = true;
    std::optional<bool> minimized = false;
    std::vector<std::string> calls;

    std::optional<bool> is_visible() override { return visible; }
    std::optional<bool> is_minimized() override { return minimized; }
    void unminimize() override {
        calls.push_back("unminimize");
        // Tests whether a state is known, not whether it is true: an unknown state stays unknown
        // after the call.
        if (minimized) minimized = false;
    }
    void show() override {
        calls.push_back("show");
        visible = true;
    }
    void focus() override { calls.push_back("focus"); }
    void hide() override {
        calls.push_back("hide");
        visible = false;
    }
    void request_attention() override { calls.push_back("attention"); }
};

class FakeTray final : public TrayMenu {
  public:
    bool available = true;
    std::vector<std::pair<std::string, std::string>> texts;
    int failures = 0;  // the next this many writes fail
    // Counts failed writes as well. With failures at 2, three writes leave attempts at 3 and a
    // single entry in texts.
    int attempts = 0;
    bool is_available() override { return available; }
    base::Result<void, std::string> set_item_text(std::string_view id,
                                                  std::string_view text) override {
        ++attempts;
        if (failures > 0) {
            --failures;
            return base::err(std::string("menu gitti"));
        }
        texts.emplace_back(std::string(id), std::string(text));
        return {};
    }
};

// Records what was shown, and what a notification service that honours the key would have on
// the desktop: one notification per key, the newest.
class FakeNotifier final : public Notifier {
  public:
    std::vector<std::pair<std::string, std::string>> shown;
    // Two notifications under one key leave two entries in shown but one here, holding the later
    // title and body.
    std::map<std::string, std::pair<std::string, std::string>> on_desktop;
    std::string fail_title;  // a notification with this title fails
    base::Result<void, std::string> show(const std::string& key, const std::string& title,
                                         const std::string& body) override {
        // Covers calls to show() that overlap. The records are read without this lock, so a test
        // should read them once those calls are over.
        std::lock_guard lock(mutex_);
        if (title == fail_title) return base::err(std::string("servis yok"));
        shown.emplace_back(title, body);
        on_desktop[key] = {title, body};
        return {};
    }

  private:
    std::mutex mutex_;
};

class FakeLauncher final : public ProcessLauncher {
  public:
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    bool fail = false;
    base::Result<void, std::string> start_detached(
        const std::string& program, const std::vector<std::string>& arguments) override {
        // A refused start is not recorded, so an empty list means that nothing was launched, not
        // that nothing was tried.
        if (fail) return base::err(std::string("No such file or directory"));
        started.emplace_back(program, arguments);
        return {};
    }
};

class FakeExit final : public ApplicationExit {
  public:
    // Public, so that a test can hold it while reading code.
    std::mutex mutex;
    std::optional<int> code;
    void exit(int value) override {
        std::lock_guard lock(mutex);
        // The first exit wins: exit(3) followed by exit(0) leaves 3.
        if (!code) code = value;
    }
};

}  // namespace pelmaris::shell::testing
