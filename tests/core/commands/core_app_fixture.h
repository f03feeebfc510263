#pragma once
// The assembled core (CoreApp on a memory host) against the test chat server, with calls whose
// answers are awaited with a time-out, and bounded waits on the state.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/app/core_app.h"
#include "core/base/block_on.h"
#include "core/host/memory_host.h"
#include "core/server/store.h"
#include "core/shell/app_state.h"
#include "core/shell/core_packet.h"
#include "proto/packets.pb.h"
#include "proto/state_mirror.pb.h"
#include "tests/core/gateway/session_fixture.h"
#include "tests/core/platform/refused_port.h"
#include "tests/core/platform/temp_directory.h"
#include "tests/testserver/test_server.h"

namespace pelmaris::commands::testing {

using namespace std::chrono_literals;

inline constexpr const char* kEmail = "ali@ornek.com";
inline constexpr const char* kPassword = "parola123";

using gateway::testing::eventually;

// The decoded reply of an envelope command.
struct Envelope {
    std::int32_t type = 0;
    std::string payload;
};

// Public members: table cases reach the fixture through lambdas.
class CoreAppFixture : public ::testing::Test {
  public:
    void SetUp() override {
        server.start();
        ali = server.model().add_account(
            {.email = kEmail, .password = kPassword, .handle = "ali", .username = "Ali"});
    }

    void TearDown() override {
        if (app) app->shutdown();
        server.stop();
    }

    app::CoreAppOptions options() {
        app::CoreAppOptions out;
        // A fresh data directory for every core: each stands for a process of its own.
        out.data_directory = temp / ("veri" + std::to_string(++apps_made));
        out.token_key = platform::SecretKey{};
        out.worker_threads = 2;
        // Background work of its own would land among the requests and snapshots a test
        // counts: the history loader is started only by its own tests, and the periodic push
        // stays out of a test's time.
        out.load_history = false;
        out.state_push_interval = std::chrono::hours(1);
        return out;
    }

    // The core, set up, with the start-up counts applied (a fresh store holds no session, so
    // they end the automatic login) and a state channel subscribed.
    void start_app() {
        app.emplace(memory, options());
        ASSERT_TRUE(app->setup().ok());
        ASSERT_TRUE(eventually([&] { return state().auto_login.empty(); }));
        subscribe();
    }

    // The core without setup: no store and no periodic snapshot push.
    void start_app_without_setup() {
        app.emplace(memory, options());
        subscribe();
    }

    void subscribe() {
        channel = memory.open_channel(7);
        auto answer = call("subscribe_state", {{"channel", 7}});
        ASSERT_TRUE(answer.has_value());
    }

    // Dispatches one call and waits for its answer; none (and a failure) on a time-out.
    std::optional<host::Answer> call(const std::string& name, boost::json::object arguments) {
        auto pending = host::make_call(name, host::NamedArguments{std::move(arguments)});
        if (!app->dispatch_command(std::move(pending.call))) {
            ADD_FAILURE() << "unknown command " << name;
            return std::nullopt;
        }
        if (pending.answer.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << name << " did not answer";
            return std::nullopt;
        }
        return pending.answer.get();
    }

    // An envelope command's reply packet.
    Envelope envelope_of(const std::string& name, boost::json::object arguments) {
        auto answer = call(name, std::move(arguments));
        if (!answer) return {};
        const auto* raw = std::get_if<host::RawReply>(&*answer);
        if (!raw) {
            ADD_FAILURE() << name << " answered without bytes";
            return {};
        }
        auto packet = shell::decode_core_packet(raw->bytes);
        if (!packet) {
            ADD_FAILURE() << packet.error();
            return {};
        }
        return {packet->type, packet->payload};
    }

    // A value command's answer: the JSON value, or the rejection's text.
    std::variant<boost::json::value, std::string> value_of(const std::string& name,
                                                           boost::json::object arguments) {
        auto answer = call(name, std::move(arguments));
        if (!answer) return std::string("<no answer>");
        if (const auto* json = std::get_if<host::JsonReply>(&*answer)) return json->value;
        if (const auto* rejection = std::get_if<host::Rejection>(&*answer)) return rejection->text;
        return std::string("<bytes>");
    }

    static pelmaris::ErrorPacket error_of(const Envelope& reply) {
        pelmaris::ErrorPacket error;
        EXPECT_EQ(reply.type, 9);
        EXPECT_TRUE(error.ParseFromString(reply.payload));
        return error;
    }

    static pelmaris::GatewayStatus status_of(const Envelope& reply) {
        pelmaris::GatewayStatus status;
        EXPECT_EQ(reply.type, 17);
        EXPECT_TRUE(status.ParseFromString(reply.payload));
        return status;
    }

    Envelope login(const std::string& email = kEmail, const std::string& password = kPassword) {
        return envelope_of("gateway_connect", {{"baseUrl", server.base_url()},
                                               {"mode", "login"},
                                               {"email", email},
                                               {"password", password}});
    }

    shell::AppState state() {
        auto copy = app->state().read([](const shell::AppState& s) { return s; });
        if (!copy) {
            ADD_FAILURE() << "state lock poisoned";
            return {};
        }
        return *copy;
    }

    template <class F>
    void edit(F f) {
        ASSERT_TRUE(app->state().write(f).ok());
    }

    const server::store::Store& store() {
        if (!app->store()) throw std::logic_error("store not open");
        return *app->store();
    }

    std::optional<server::store::SavedSession> saved_row(const std::string& base_url) {
        auto row = base::block_on(store().load_session(base_url));
        if (!row.ok()) return std::nullopt;
        return *row;
    }

    // A saved session for the test server with a fresh token pair of the user.
    server::store::SavedSession seed_saved_session(const std::string& base_url) {
        const auto pair = server.model().issue_tokens(ali);
        server::store::SavedSession row{.sunucu = base_url,
                                        .user_id = ali,
                                        .username = "Ali",
                                        .token = pair.access_token,
                                        .refresh_token = pair.refresh_token,
                                        .server_id = "",
                                        .channel_id = ""};
        auto saved = base::block_on(store().save_session(row));
        EXPECT_TRUE(saved.ok());
        return row;
    }

    // Whether ali's newest gateway stream is subscribed to the server.
    bool subscribed(const std::string& server_id) {
        const auto streams = server.gateway().streams_of(ali);
        return !streams.empty() &&
               server.gateway().subscriptions(streams.back()).contains(server_id);
    }

    bool live_connection() {
        return app->gateway()
            .live_conn.read([](const auto& conn) { return conn.has_value(); })
            .value_or(false);
    }

    std::size_t pushed_packets() { return channel ? channel->packets().size() : 0; }

    // The auto_login of every snapshot pushed so far, oldest first.
    std::vector<std::string> pushed_auto_logins() {
        std::vector<std::string> values;
        if (!channel) return values;
        for (const auto& bytes : channel->packets()) {
            auto packet = shell::decode_core_packet(bytes);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) values.push_back(mirror.auto_login());
        }
        return values;
    }

    // The newest snapshot pushed to the interface.
    std::optional<pelmaris::StateMirror> last_mirror() {
        if (!channel) return std::nullopt;
        const auto packets = channel->packets();
        for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
            auto packet = shell::decode_core_packet(*it);
            if (!packet || packet->type != 8) continue;
            pelmaris::StateMirror mirror;
            if (mirror.ParseFromString(packet->payload)) return mirror;
        }
        return std::nullopt;
    }

    // Dispatches one call without waiting for its answer.
    std::future<host::Answer> start_call(const std::string& name, boost::json::object arguments) {
        auto pending = host::make_call(name, host::NamedArguments{std::move(arguments)});
        EXPECT_TRUE(app->dispatch_command(std::move(pending.call)));
        return std::move(pending.answer);
    }

    // A base URL where nothing listens.
    static std::string unreachable_base_url() { return pelmaris::testing::refused_base_url(); }

    pelmaris::testing::TempDirectory temp;
    testserver::TestServer server;
    host::MemoryHost memory;
    std::shared_ptr<host::MemoryChannel> channel;
    std::string ali;
    int apps_made = 0;
    // Last, so it stops first: its tasks use everything above.
    std::optional<app::CoreApp> app;
};

}  // namespace pelmaris::commands::testing
