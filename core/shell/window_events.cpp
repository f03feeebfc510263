/*
 * Reacts to window, tray and exit events by changing the shared state, driving the window, tray
 * and notifier ports, and calling hooks for the work that belongs elsewhere. Port-dependent
 * handlers do nothing useful until attach has supplied the ports. A focus change updates the
 * state, delivers what is pending and then pushes a new mirror. Exits requested here go through
 * request_exit, whose coroutine leaves the voice room before ending the application;
 * leave_voice_room_before_exit does the same leave as a blocking call, and exiting_ keeps it from
 * repeating one already under way.
 */
#include "core/shell/window_events.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include "core/base/log.h"
#include "core/base/timeout.h"
#include "core/shell/guards.h"
#include "core/shell/notifications.h"

namespace pelmaris::shell {

namespace asio = boost::asio;

DesktopShell::DesktopShell(SharedAppState& state, StateSink& sink, host::Host& host,
                           asio::any_io_executor runtime)
    : state_(state), sink_(sink), host_(host), runtime_(std::move(runtime)) {}

void DesktopShell::attach(DesktopPorts ports) {
    ports_ = ports;
    // The release store comes after ports_ is written, so a thread that sees the flag through an
    // acquire load also sees the ports.
    attached_.store(true, std::memory_order_release);
}

void DesktopShell::on_focus_changed(bool focused) {
    (void)state_.write([&](AppState& s) {
        // Set before the hook runs and within the same write, so the hook already sees the new
        // focus. It runs on losing focus as well as on gaining it.
        s.window_unfocused = !focused;
        if (hooks_.mark_active_channel_read) hooks_.mark_active_channel_read(s);
    });
    deliver_pending();
    (void)push_state_mirror(sink_, state_);
}

void DesktopShell::on_close_requested() {
    if (!ports_.window) return;
    // Closing hides: the program lives on in the tray.
    ports_.window->hide();
    // Without a tray nothing on screen could bring the window back or end the program, so
    // closing ends it, leaving the voice room first as the tray's exit does.
    if (!ports_.tray || !ports_.tray->is_available()) request_exit();
}

void DesktopShell::restore_main_window() {
    MainWindow* window = ports_.window;
    if (!window) return;
    // Visibility is sampled before the calls below, which would change the answer. If it can't be
    // read, the minimized state decides, and if that is unknown too, the window counts as in sight
    // and no event is sent.
    bool out_of_sight = false;
    const auto visible = window->is_visible();
    if (visible && !*visible) {
        out_of_sight = true;
    } else {
        out_of_sight = window->is_minimized().value_or(false);
    }
    window->unminimize();
    window->show();
    window->focus();
    if (!out_of_sight) return;
    const bool in_voice = require_voice_room(state_).ok();
    boost::json::object payload;
    payload["seste"] = in_voice;
    host_.emit(kWindowRestoredEvent, payload);
}

void DesktopShell::on_tray_menu_event(std::string_view id) {
    if (id == "ac") {
        restore_main_window();
    } else if (id == "cik") {
        request_exit();
    }
}

void DesktopShell::on_tray_left_click() {
    restore_main_window();
}

void DesktopShell::set_tray_texts(std::string_view ac, std::string_view cik) {
    if (!ports_.tray) {
        base::log_line("[tepsi] menu metni yazilamadi: tepsi henuz kurulmadi");
        return;
    }
    auto written = ports_.tray->set_item_text("ac", ac);
    // The second text is written only if the first succeeded, so the single check below reports
    // whichever failed.
    if (written) written = ports_.tray->set_item_text("cik", cik);
    if (!written) base::log_linef("[tepsi] menu metni yazilamadi: {}", written.error());
}

void DesktopShell::deliver_pending() {
    auto taken = take_pending(state_);
    if (!taken) return;
    if (taken->notifications.empty() && taken->acks.empty()) return;
    if (!attached()) return;

    if (!taken->notifications.empty()) {
        const std::string hidden =
            state_.read([](const AppState& s) { return s.hidden_text; }).value_or(std::string{});
        for (const auto& pending : latest_per_channel(std::move(taken->notifications))) {
            // An entry with an empty body shows the state's hidden_text instead, or an empty body
            // if that read failed.
            const std::string& body = pending.body.empty() ? hidden : pending.body;
            if (!ports_.notifier) continue;
            auto shown = ports_.notifier->show(pending.channel_id, pending.title, body);
            if (!shown) base::log_linef("[core] bildirim atilamadi: {}", shown.error());
        }
        if (MainWindow* window = ports_.window) {
            // Window calls belong on the main thread, whatever thread delivers.
            host_.post_to_main([window] { window->request_attention(); });
        }
    }
    if (!taken->acks.empty() && hooks_.start_read_acks) {
        hooks_.start_read_acks(std::move(taken->acks));
    }
}

void DesktopShell::request_exit() {
    // The first request wins: a second click while the leave is still running starts nothing.
    if (exiting_.exchange(true)) return;
    // On a strand: the leave races a timer.
    asio::co_spawn(asio::make_strand(runtime_), exit_from_tray(kExitVoiceLeaveLimit),
                   asio::detached);
}

void DesktopShell::leave_voice_room_before_exit() {
    // With exiting_ set, exit_from_tray already handles the leave. Otherwise this blocks the
    // caller, which therefore must not be the only thread running runtime_.
    if (exiting_.load() || !require_voice_room(state_)) return;
    auto left = asio::co_spawn(asio::make_strand(runtime_),
                               leave_voice_room_on_exit(kExitVoiceLeaveLimit), asio::use_future);
    // The leave bounds itself; the margin only covers a runtime that no longer runs its tasks.
    (void)left.wait_for(kExitVoiceLeaveLimit + std::chrono::milliseconds(500));
}

asio::awaitable<void> DesktopShell::exit_from_tray(std::chrono::milliseconds limit) {
    co_await leave_voice_room_on_exit(limit);
    if (ports_.application) ports_.application->exit(0);
}

asio::awaitable<void> DesktopShell::leave_voice_room_on_exit(std::chrono::milliseconds limit) {
    auto room = require_voice_room(state_);
    if (!room || !hooks_.leave_voice_room) co_return;
    // The announcement's own outcome does not matter: the program ends either way.
    bool in_time = true;
    try {
        // A leave that throws keeps in_time true, so only a real timeout is logged.
        in_time = co_await base::with_timeout(hooks_.leave_voice_room(*room), limit);
    } catch (const std::exception&) {
    }
    if (!in_time) base::log_line("[tepsi] cikista ses odasindan ayrilma zaman asimina ugradi");
}

}  // namespace pelmaris::shell
