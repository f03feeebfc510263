/*
 * Runs a DesktopShell against fake window, tray, notifier and exit objects and an in-memory host,
 * and checks what reaches each of them. A test puts its starting point into the shared state,
 * calls one entry point of the shell and then reads what the fakes recorded. Work that the shell
 * starts on the runtime finishes later on another thread, so those tests wait with a deadline and
 * read the exit code under its mutex. Coroutines that are run through block_on are finished when
 * it returns. Attaching is a separate step, because the shell must also cope with calls that come
 * before it.
 */
#include "core/shell/window_events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/host/memory_host.h"
#include "desktop_fakes.h"

namespace pelmaris::shell {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeExit;
using testing::FakeNotifier;
using testing::FakeTray;
using testing::FakeWindow;

class WindowEventsTest : public ::testing::Test {
  protected:
    // Members are built in the order of their declaration, not of this list: memory, runtime,
    // state and sink must stay declared above desktop, which is handed all four here.
    WindowEventsTest() : runtime(2), desktop(state, sink, memory, runtime.executor()) {}

    // Not done in the constructor, so that a test can call the shell first and see what it does
    // without a window, tray or notifier.
    void attach() { desktop.attach({&window, &tray, &notifier, &exit, nullptr}); }
    // Puts a channel into the sink's slot so that pushes have somewhere to go; the fixture keeps
    // its own pointer to count the packets. Tests that do not look at pushes leave this out.
    void subscribe() {
        channel = memory.open_channel(1);
        (void)sink.write([&](StateSinkSlot& slot) { slot.ui_channel = channel; });
    }
    // Sets only the field that the shell reads to decide whether it is in voice; no join takes
    // place and no hook is called.
    void enter_voice_room(std::string room) {
        (void)state.write([&](AppState& s) { s.current_voice_room = std::move(room); });
    }

    host::MemoryHost memory;
    base::Runtime runtime;
    SharedAppState state;
    StateSink sink;
    DesktopShell desktop;
    FakeWindow window;
    FakeTray tray;
    FakeNotifier notifier;
    FakeExit exit;
    std::shared_ptr<host::MemoryChannel> channel;
};

TEST_F(WindowEventsTest, CloseRequestOnlyHidesTheWindowWhereThereIsATray) {
    attach();
    desktop.on_close_requested();
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    std::this_thread::sleep_for(50ms);  // an exit, had one been started, runs on the runtime
    // The exit code may be written from the runtime's thread, so it is read under the fake's
    // mutex.
    std::lock_guard lock(exit.mutex);
    EXPECT_FALSE(exit.code);
}

TEST_F(WindowEventsTest, CloseRequestWithoutATrayLeavesTheVoiceRoomAndEnds) {
    attach();
    // Changed after attaching on purpose: the shell has to ask for the tray when the close
    // arrives, not remember an answer from attach.
    tray.available = false;
    enter_voice_room("42");
    // Carries the room from the runtime's thread to this one. It also guards against a second
    // leave, since set_value throws when it is called twice on one promise.
    std::promise<std::string> left;
    desktop.hooks().leave_voice_room = [&](std::string room) -> asio::awaitable<void> {
        left.set_value(room);
        co_return;
    };
    desktop.on_close_requested();
    // Checked without waiting, so the window must be hidden before on_close_requested returns;
    // only the leave and the exit may come later.
    EXPECT_EQ(window.calls, std::vector<std::string>{"hide"});
    auto left_room = left.get_future();
    // The bounded wait comes first because get() alone would block forever if the hook were never
    // called.
    ASSERT_EQ(left_room.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(left_room.get(), "42");
    // The exit follows the leave on the runtime's thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::optional<int> code;
    // Sleeps before taking the lock, so the exit can store its code between two looks. If the
    // deadline passes, code stays empty and the comparison below fails instead of the test
    // hanging.
    while (!code && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(exit.mutex);
        code = exit.code;
    }
    EXPECT_EQ(code, 0);
}

// One state of the window before a restore. An empty visible or minimized means that the window
// could not tell. The event is expected only when visible is known to be false or minimized is
// known to be true, so an unknown answer counts as in sight.
struct RestoreCase {
    const char* name;
    std::optional<bool> visible;
    std::optional<bool> minimized;
    bool in_voice;
    // When there is an event, its value is the same as in_voice.
    std::optional<bool> expected_seste;  // none = no event
};

class RestoreTest : public WindowEventsTest, public ::testing::WithParamInterface<RestoreCase> {};

// The three window calls are made in every case, even for a window already in view; only the event
// depends on what the window reported before them.
TEST_P(RestoreTest, EventOnlyWhenTheWindowWasOutOfSight) {
    const auto& c = GetParam();
    attach();
    window.visible = c.visible;
    window.minimized = c.minimized;
    if (c.in_voice) enter_voice_room("77");
    desktop.restore_main_window();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    const auto events = memory.events();
    if (!c.expected_seste) {
        EXPECT_TRUE(events.empty());
        return;
    }
    // Stops here on a wrong count, since the next lines index into the list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "pencere-geri-geldi");
    EXPECT_EQ(events[0].payload, (boost::json::object{{"seste", *c.expected_seste}}));
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    ::testing::Values(RestoreCase{"Hidden", false, false, false, false},
                      RestoreCase{"HiddenInVoice", false, false, true, true},
                      RestoreCase{"Minimized", true, true, false, false},
                      RestoreCase{"MinimizedInVoice", true, true, true, true},
                      RestoreCase{"VisibleAndShown", true, false, true, std::nullopt},
                      RestoreCase{"VisibilityUnknownNotMinimized", std::nullopt, false, false,
                                  std::nullopt},
                      RestoreCase{"VisibilityUnknownMinimized", std::nullopt, true, false, false},
                      RestoreCase{"BothUnknown", std::nullopt, std::nullopt, false, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(WindowEventsTest, RestoreWithPoisonedStateSaysNotInVoice) {
    attach();
    enter_voice_room("5");
    window.visible = false;
    // Poisoned after the room is written: the state does hold a room, so the false below is the
    // fallback for a state that cannot be read. The restore and its event still happen.
    state.poison();
    desktop.restore_main_window();
    ASSERT_EQ(memory.events().size(), 1u);
    EXPECT_EQ(memory.events()[0].payload, (boost::json::object{{"seste", false}}));
}

TEST_F(WindowEventsTest, TrayMenuOpenRestoresAndOtherIdsDoNothing) {
    attach();
    // Out of sight, so that a restore leaves an event; the single event at the end then belongs to
    // the second id alone.
    window.visible = false;
    desktop.on_tray_menu_event("baska");
    EXPECT_TRUE(window.calls.empty());
    desktop.on_tray_menu_event("ac");
    EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(memory.events().size(), 1u);
}

TEST_F(WindowEventsTest, FocusSetsTheFlagMarksReadPushesAndDelivers) {
    attach();
    subscribe();
    std::vector<bool> marked_while_unfocused;
    // Records the flag as it stands when the hook runs. The values true and then false show that
    // the flag is set before the hook is called, and that the hook runs on both focus changes.
    desktop.hooks().mark_active_channel_read = [&](AppState& s) {
        marked_while_unfocused.push_back(s.window_unfocused);
    };
    (void)state.write([](AppState& s) { s.pending_notifications.push_back({"Ayse", "selam"}); });

    desktop.on_focus_changed(false);
    EXPECT_TRUE(state.read([](const AppState& s) { return s.window_unfocused; }).value());
    EXPECT_EQ(notifier.shown.size(), 1u);  // delivered on focus loss too
    // One push for each focus change: one packet after the loss, two after the gain.
    EXPECT_EQ(channel->packets().size(), 1u);

    desktop.on_focus_changed(true);
    EXPECT_FALSE(state.read([](const AppState& s) { return s.window_unfocused; }).value());
    EXPECT_EQ(marked_while_unfocused, (std::vector<bool>{true, false}));
    EXPECT_EQ(channel->packets().size(), 2u);
}

// The hook needs a readable state, so it is skipped when the state is poisoned. An exception that
// escaped on_focus_changed would fail the test as well.
TEST_F(WindowEventsTest, FocusWithPoisonedStateChangesNothingAndDoesNotThrow) {
    attach();
    bool marked = false;
    desktop.hooks().mark_active_channel_read = [&](AppState&) { marked = true; };
    state.poison();
    desktop.on_focus_changed(true);
    EXPECT_FALSE(marked);
}

TEST_F(WindowEventsTest, TrayTextsSetBothItemsInOrder) {
    attach();
    desktop.set_tray_texts("Open Pelmaris", "");
    // The empty text is passed on as it is, neither skipped nor replaced.
    EXPECT_EQ(tray.texts, (std::vector<std::pair<std::string, std::string>>{{"ac", "Open Pelmaris"},
                                                                            {"cik", ""}}));
}

TEST_F(WindowEventsTest, TrayTextsStopAfterAFailureAndBeforeTheTrayExists) {
    desktop.set_tray_texts("a", "b");  // not attached: logged, nothing set
    attach();
    // Only one call fails, so a second try would have succeeded and left attempts at 2 with one
    // text set. The count of 1 also shows that the call made before attaching never reached the
    // tray.
    tray.failures = 1;  // only the first item fails: the second must not be tried
    desktop.set_tray_texts("a", "b");
    EXPECT_EQ(tray.attempts, 1);
    EXPECT_TRUE(tray.texts.empty());
}

TEST_F(WindowEventsTest, DeliverShowsHiddenTextForEmptyBodiesAndFlashesTheWindow) {
    attach();
    (void)state.write([](AppState& s) {
        // Stands in for an empty body, as in the entry for Veli; bodies with text are shown
        // unchanged, markup included.
        s.hidden_text = "Yeni mesaj";
        // Each entry has its own third field, so none replaces another and all four are tried.
        s.pending_notifications = {{"Ali · genel", "merhaba", "c1"},
                                   {"Veli", "", "d1"},
                                   {"Bozuk", "x", "c2"},
                                   {"Son", "<b>kalin</b>", "c3"}};
    });
    // A notification that fails must not stop the ones after it: the last entry is still shown.
    notifier.fail_title = "Bozuk";
    desktop.deliver_pending();
    EXPECT_EQ(notifier.shown,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Ali · genel", "merhaba"}, {"Veli", "Yeni mesaj"}, {"Son", "<b>kalin</b>"}}));
    // The queue is emptied even though one entry failed, so that entry is not tried again on the
    // next delivery.
    EXPECT_TRUE(
        state.read([](const AppState& s) { return s.pending_notifications.empty(); }).value());
    // The flash is queued for the host's main loop and happens only when run_main works through
    // that queue; the result is the number of tasks it ran.
    EXPECT_EQ(memory.run_main(), 1u);
    EXPECT_EQ(window.calls, std::vector<std::string>{"attention"});
}

TEST_F(WindowEventsTest, ABurstInOneChannelKeepsOneNotificationOnTheDesktopForIt) {
    attach();
    // As the gateway reader delivers: after every frame, here 150 in one channel and a few in
    // a second one.
    for (int i = 1; i <= 150; ++i) {
        (void)state.write([&](AppState& s) {
            // Delivered one at a time, so no batch ever holds two entries of one channel. Keeping
            // a single notification therefore depends on the notifier replacing the earlier one
            // with the same key.
            s.pending_notifications.push_back(
                {"Ayse \u00B7 #genel", "mesaj " + std::to_string(i), "c1"});
            if (i % 50 == 0)
                s.pending_notifications.push_back({"Veli", "dm " + std::to_string(i), "d1"});
        });
        desktop.deliver_pending();
    }
    // 150 for the first channel plus one each at 50, 100 and 150 for the second gives 153 shown,
    // while only the last of each channel stays on the desktop.
    EXPECT_EQ(notifier.shown.size(), 153u);
    EXPECT_EQ(notifier.on_desktop,
              (std::map<std::string, std::pair<std::string, std::string>>{
                  {"c1", {"Ayse \u00B7 #genel", "mesaj 150"}}, {"d1", {"Veli", "dm 150"}}}));
}

TEST_F(WindowEventsTest, ABatchShowsOnlyEachChannelsNewestInTheOrderOfThoseNewest) {
    attach();
    (void)state.write([](AppState& s) {
        // The newest entry of c1 is the fourth and that of c2 is the second, so c2 comes out first
        // although c1 was queued before it; bodies 1 and 2 are never shown.
        s.pending_notifications = {
            {"Ali", "1", "c1"}, {"Veli", "x", "c2"}, {"Ali", "2", "c1"}, {"Ali", "3", "c1"}};
    });
    desktop.deliver_pending();
    EXPECT_EQ(notifier.shown,
              (std::vector<std::pair<std::string, std::string>>{{"Veli", "x"}, {"Ali", "3"}}));
    EXPECT_EQ(memory.run_main(), 1u);  // one flash for the batch
}

TEST_F(WindowEventsTest, DeliverHandsAcksToTheTaskWithoutAttention) {
    attach();
    std::vector<PendingAck> sent;
    // A plain call and not a coroutine: the acks have been handed over by the time deliver_pending
    // returns, which is why sent can be read right after it.
    desktop.hooks().start_read_acks = [&](std::vector<PendingAck> acks) { sent = std::move(acks); };
    (void)state.write([](AppState& s) { s.pending_acks = {{"1", "10"}, {"2", "20"}}; });
    desktop.deliver_pending();
    EXPECT_EQ(sent, (std::vector<PendingAck>{{"1", "10"}, {"2", "20"}}));
    // Acks alone queue nothing for the main loop, so the window does not flash.
    EXPECT_EQ(memory.run_main(), 0u);
    EXPECT_TRUE(window.calls.empty());
}

TEST_F(WindowEventsTest, DeliverBeforeAttachDiscardsAndPoisonedKeepsQueues) {
    (void)state.write([](AppState& s) { s.pending_notifications = {{"a", "b"}}; });
    desktop.deliver_pending();  // not attached yet: taken and discarded
    attach();
    // The first call already took the entry, so nothing is left to show now that a notifier
    // exists; old notifications do not appear late.
    desktop.deliver_pending();
    EXPECT_TRUE(notifier.shown.empty());

    (void)state.write([](AppState& s) { s.pending_notifications = {{"c", "d"}}; });
    // The queue cannot be taken from a poisoned state, so nothing reaches the notifier even though
    // the shell is attached.
    state.poison();
    desktop.deliver_pending();
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(WindowEventsTest, ExitOutsideVoiceEndsAtOnceWithoutLeaving) {
    attach();
    bool left = false;
    desktop.hooks().leave_voice_room = [&](std::string) -> asio::awaitable<void> {
        left = true;
        co_return;
    };
    // Returns only when the coroutine has ended, so the results can be read right away and without
    // the exit's mutex.
    base::block_on(runtime.executor(), desktop.exit_from_tray(kExitVoiceLeaveLimit));
    EXPECT_FALSE(left);
    EXPECT_EQ(exit.code, 0);
}

TEST_F(WindowEventsTest, ExitInVoiceLeavesTheRoomFirst) {
    attach();
    enter_voice_room("42");
    std::string left_room;
    desktop.hooks().leave_voice_room = [&](std::string room) -> asio::awaitable<void> {
        left_room = room;
        co_return;
    };
    base::block_on(runtime.executor(), desktop.exit_from_tray(kExitVoiceLeaveLimit));
    // The hook is given the room from the shared state, and the exit code is set in the same run.
    EXPECT_EQ(left_room, "42");
    EXPECT_EQ(exit.code, 0);
}

TEST_F(WindowEventsTest, ExitGivesUpOnAnUnansweredLeaveAndStillExits) {
    attach();
    enter_voice_room("42");
    desktop.hooks().leave_voice_room = [](std::string) -> asio::awaitable<void> {
        // An hour is far beyond any limit used here, so the leave counts as unanswered. A timer is
        // used instead of a blocking sleep so that the runtime's thread stays free.
        asio::steady_timer never(co_await asio::this_coro::executor, 1h);
        co_await never.async_wait(asio::use_awaitable);
    };
    // A short limit in place of the real one keeps the test quick. That block_on returns at all
    // shows that the exit stops waiting for the leave.
    base::block_on(runtime.executor(), desktop.exit_from_tray(20ms));
    EXPECT_EQ(exit.code, 0);
}

TEST_F(WindowEventsTest, ExitStillHappensWhenLeavingFails) {
    attach();
    enter_voice_room("42");
    desktop.hooks().leave_voice_room = [](std::string) -> asio::awaitable<void> {
        throw std::runtime_error("gateway yok");
        // Never reached, but needed: it makes the lambda a coroutine, so the exception comes out
        // where the leave is awaited and not at the call itself.
        co_return;
    };
    base::block_on(runtime.executor(), desktop.exit_from_tray(kExitVoiceLeaveLimit));
    EXPECT_EQ(exit.code, 0);
}

TEST_F(WindowEventsTest, RepeatedExitRequestsLeaveAndEndOnce) {
    attach();
    enter_voice_room("42");
    // Atomic because the hook counts on the runtime while the test reads the count from its own
    // thread.
    std::atomic<int> leaves{0};
    std::promise<void> released;
    auto release = released.get_future().share();
    desktop.hooks().leave_voice_room = [&](std::string) -> asio::awaitable<void> {
        ++leaves;
        // Held until every request is in, so a second exit would overlap the first.
        while (release.wait_for(0s) != std::future_status::ready) {
            // Waits on a timer between looks instead of blocking on release, so the runtime can
            // still run a second exit if one was started.
            asio::steady_timer tick(co_await asio::this_coro::executor, 2ms);
            co_await tick.async_wait(asio::use_awaitable);
        }
        (void)state.write([](AppState& s) { s.current_voice_room.reset(); });
    };
    // A signal, the tray's exit and a close with no tray, one after another.
    desktop.request_exit();
    desktop.on_tray_menu_event("cik");
    // Without a tray the close becomes an exit request too; with one it would only hide the window
    // and the test would cover two requests instead of three.
    tray.available = false;
    desktop.on_close_requested();
    released.set_value();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::lock_guard lock(exit.mutex);
        if (exit.code) break;
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);  // a second exit, had one been started, ends by now
    EXPECT_EQ(leaves.load(), 1);
    std::lock_guard lock(exit.mutex);
    EXPECT_EQ(exit.code, 0);
}

// leave_voice_room_before_exit is for an end that the shell did not start. It blocks until the
// leave is done or the limit has passed, and leaves ending the program to its caller.
TEST_F(WindowEventsTest, AnEndFromOutsideLeavesTheRoomBeforeItReturns) {
    struct Case {
        const char* name;
        std::optional<std::string> room;
        bool exit_under_way;
        bool leave_answers;
        std::optional<std::string> expected_leave;
    };
    const Case cases[] = {
        {"in a room", "42", false, true, "42"},
        {"not in a room", std::nullopt, false, true, std::nullopt},
        {"an exit already leaves", "42", true, true, std::nullopt},
        {"the server does not answer", "42", false, false, "42"},
    };
    for (const auto& c : cases) {
        // A new shell for each case, because an exit once requested stays in force and would
        // affect the cases after it. The window, tray, notifier and memory are shared, as nothing
        // here looks at them.
        base::Runtime own_runtime(1);
        SharedAppState own_state;
        StateSink own_sink;
        DesktopShell shell(own_state, own_sink, memory, own_runtime.executor());
        FakeExit own_exit;
        shell.attach({&window, &tray, &notifier, &own_exit, nullptr});
        (void)own_state.write([&](AppState& s) { s.current_voice_room = c.room; });
        std::optional<std::string> left;
        std::mutex left_mutex;
        shell.hooks().leave_voice_room = [&](std::string room) -> asio::awaitable<void> {
            {
                // The hook writes on the runtime while the test reads on its own thread, perhaps
                // with the leave still waiting.
                std::lock_guard lock(left_mutex);
                left = room;
            }
            if (!c.leave_answers) {
                asio::steady_timer never(co_await asio::this_coro::executor, 1h);
                co_await never.async_wait(asio::use_awaitable);
            }
        };
        if (c.exit_under_way) {
            // The exit's own leave never answers, so only its flag is in the way.
            shell.hooks().leave_voice_room = [&](std::string) -> asio::awaitable<void> {
                asio::steady_timer never(co_await asio::this_coro::executor, 1h);
                co_await never.async_wait(asio::use_awaitable);
            };
            shell.request_exit();
        }
        const auto started = std::chrono::steady_clock::now();
        shell.leave_voice_room_before_exit();
        const auto waited = std::chrono::steady_clock::now() - started;
        {
            std::lock_guard lock(left_mutex);
            EXPECT_EQ(left, c.expected_leave) << c.name;
        }
        // Bounded: a dead server does not hold the end (its leave would wait an hour).
        EXPECT_LT(waited, kExitVoiceLeaveLimit + 5s) << c.name;
        // With an exit under way the shell's own exit may have set the code by now, so there is
        // nothing to check in that case.
        if (!c.exit_under_way) {
            std::lock_guard lock(own_exit.mutex);
            EXPECT_FALSE(own_exit.code) << c.name << ": the host ends the program itself";
        }
        // Stopped while left, its mutex and the case are still alive, since a leave that is still
        // waiting holds references to them.
        own_runtime.stop();
    }
}

}  // namespace
}  // namespace pelmaris::shell
