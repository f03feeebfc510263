/*
 * Runs bootstrap_session against a test server and lets a test look at what it left behind. SetUp
 * must come first, as it starts the server, opens the store in a temporary directory, adds the
 * account and installs the hooks. login and restart_saved then run the session coroutine on the
 * runtime and wait for its result, while hook calls are counted in a locked record. TearDown
 * closes a connection that is still live before it stops the server and the runtime.
 */
#pragma once
// A session against the test chat server: the shared states, a store, a runtime, hooks that
// record what the session asked of the other areas, and waits bounded in time.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/gateway/session.h"
#include "core/platform/secret_store.h"
#include "core/server/store.h"
#include "tests/core/platform/temp_directory.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::gateway::testing {

// Polls until the condition holds; false when the limit passed first.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // limit of zero.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the session asked of the hooks, in order.
struct HookRecord {
    // Hooks can run on the runtime's threads while the test thread reads the counts, so access
    // goes through with().
    std::mutex mutex;
    std::vector<std::string> profiles_applied;  // profile ids
    int marks = 0;                              // mark_active_channel_read calls
    int deliveries = 0;                         // deliver_pending calls

    // The plain auto return type copies the result out while the lock is held. The callback must
    // not call with() again, since std::mutex is not recursive.
    template <class F>
    auto with(F f) {
        std::lock_guard guard(mutex);
        return f(*this);
    }
};

inline constexpr const char* kEmail = "ali@ornek.com";
inline constexpr const char* kPassword = "parola123";

class SessionFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        server.start();
        auto opened =
            server::store::Store::open(temp / "core.sqlite3", platform::random_secret_key());
        // A fatal failure leaves SetUp with the store empty and the hooks unset; GoogleTest then
        // skips the test body but still calls TearDown, which uses neither.
        ASSERT_TRUE(opened.ok()) << opened.error();
        store.emplace(std::move(*opened));
        ali = server.model().add_account(
            {.email = kEmail, .password = kPassword, .handle = "ali", .username = "Ali"});
        hooks.apply_my_profile = [this](shell::AppState& s, const server::UserProfile& profile) {
            s.my_profile = profile;
            record.with([&](HookRecord& r) { r.profiles_applied.push_back(profile.id); });
        };
        hooks.mark_active_channel_read = [this](shell::AppState&) {
            record.with([](HookRecord& r) { ++r.marks; });
        };
        hooks.deliver_pending = [this] { record.with([](HookRecord& r) { ++r.deliveries; }); };
        gw->push_state = [this] { (void)shell::push_state_mirror(sink, state); };
    }

    void TearDown() override {
        // Closing is itself a coroutine on the runtime, so it has to finish before runtime.stop().
        if (auto conn = take_live_conn(*gw)) run(close_gateway(std::move(*conn)));
        server.stop();
        runtime.stop();
    }

    // State and sink are passed as pointers into the fixture, and the store is dereferenced, so
    // this is valid only after SetUp has opened it.
    SessionHandles handles() {
        return SessionHandles{.state = &state,
                              .sink = &sink,
                              .store = *store,
                              .gateway = gw,
                              .executor = runtime.executor(),
                              .hooks = hooks};
    }

    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        // Blocks the calling thread until the coroutine ends, so call it from the test and not
        // from a task on the runtime.
        return base::block_on(runtime.executor(), std::move(operation));
    }

    base::Result<SessionStatus, server::RestError> login() {
        return run(bootstrap_session(LoginMode{kEmail, kPassword}, server.base_url(), handles()));
    }
    base::Result<SessionStatus, server::RestError> restart_saved() {
        return run(bootstrap_session(SavedMode{}, server.base_url(), handles()));
    }

    shell::AppState snapshot() {
        // The read yields nothing when the lock is poisoned. ASSERT macros need a void function,
        // so the failure is recorded and a default state returned.
        auto copy = state.read([](const shell::AppState& s) { return s; });
        if (!copy) {
            ADD_FAILURE() << "state lock poisoned";
            return {};
        }
        return *copy;
    }

    template <class F>
    void edit(F f) {
        // A failed write leaves only this helper; the calling test carries on.
        ASSERT_TRUE(state.write(f).ok());
    }

    bool has_live_conn() {
        // A state that cannot be read counts as having no connection.
        return gw->live_conn.read([](const std::optional<GatewayConn>& c) { return c.has_value(); })
            .value_or(false);
    }

    pelmaris::testing::TempDirectory temp;
    std::optional<server::store::Store> store;
    shell::SharedAppState state;
    shell::StateSink sink;
    SharedGatewayState gw = std::make_shared<GatewayState>();
    testserver::TestServer server;
    HookRecord record;
    SessionHooks hooks;
    std::string ali;
    // Last, so it stops first: the connection's tasks use everything above.
    base::Runtime runtime{2};
};

}  // namespace pelmaris::gateway::testing
