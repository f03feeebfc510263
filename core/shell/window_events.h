#pragma once
// The desktop around the interface: focus and close of the main window, restoring it (tray, a
// second start), the tray menu, the program's exit, and delivering queued notifications.
// Host-agnostic: the host attaches its window, tray and notifier through desktop_ports.h.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/bridge.h"
#include "core/shell/app_state.h"
#include "core/shell/desktop_ports.h"
#include "core/shell/state_channel.h"

namespace pelmaris::shell {

inline constexpr std::string_view kWindowRestoredEvent = "pencere-geri-geldi";
inline constexpr std::chrono::milliseconds kExitVoiceLeaveLimit{1500};

// Work that belongs to other command areas; each stays a no-op until its area sets it (before
// CoreApp::setup, on the main thread).
struct DesktopHooks {
    // Marks the viewed channel read with the state already write-locked; queues the ack.
    std::function<void(AppState&)> mark_active_channel_read;
    // Sends the taken read acknowledgements; started, not awaited.
    std::function<void(std::vector<PendingAck>)> start_read_acks;
    // Announces leaving the voice room as voice_leave does.
    std::function<boost::asio::awaitable<void>(std::string room_id)> leave_voice_room;
};

// The host's side, attached once on the main thread by its setup step.
struct DesktopPorts {
    MainWindow* window = nullptr;
    TrayMenu* tray = nullptr;
    Notifier* notifier = nullptr;
    ApplicationExit* application = nullptr;
    ProcessLauncher* launcher = nullptr;
};

class DesktopShell {
  public:
    DesktopShell(SharedAppState& state, StateSink& sink, host::Host& host,
                 boost::asio::any_io_executor runtime);

    DesktopHooks& hooks() { return hooks_; }
    void attach(DesktopPorts ports);
    // Until attach, queued notifications cannot be shown and are discarded.
    bool attached() const { return attached_.load(std::memory_order_acquire); }
    ProcessLauncher* launcher() const { return ports_.launcher; }

    void on_focus_changed(bool focused);
    // Hides the window to the tray; where the desktop has no tray, ends the program.
    void on_close_requested();
    void restore_main_window();
    void on_tray_menu_event(std::string_view id);
    void on_tray_left_click();
    void set_tray_texts(std::string_view ac, std::string_view cik);

    // Shows the queued notifications, flashes the window, hands the acks on. Any thread.
    void deliver_pending();

    // The one way out: leaves the voice room on the runtime (waiting at most
    // kExitVoiceLeaveLimit), then asks the host to end with 0. The tray's exit, a close with no
    // tray and the host's termination signals all come here; once under way, later requests
    // change nothing.
    void request_exit();
    // For an end the host was not asked for through request_exit (the desktop session's end, an
    // event loop quit some other way): leaves the voice room, waiting on this thread at most
    // kExitVoiceLeaveLimit. Nothing when an exit is under way (it leaves) or no room is set.
    // Never on the runtime's threads.
    void leave_voice_room_before_exit();

    // Leaves the voice room (at most `limit`), then ends the program with 0.
    boost::asio::awaitable<void> exit_from_tray(std::chrono::milliseconds limit);

  private:
    // Leaves the voice room, if any, waiting at most `limit`; its outcome does not matter.
    boost::asio::awaitable<void> leave_voice_room_on_exit(std::chrono::milliseconds limit);

    SharedAppState& state_;
    StateSink& sink_;
    host::Host& host_;
    boost::asio::any_io_executor runtime_;
    DesktopHooks hooks_;
    DesktopPorts ports_;
    std::atomic<bool> attached_{false};
    std::atomic<bool> exiting_{false};
};

}  // namespace pelmaris::shell
