#include "core/app/core_app.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/base/runtime.h"
#include "core/platform/data_directory.h"
#include "core/server/store.h"
#include "core/shell/desktop_commands.h"
#include "core/shell/dispatcher.h"
#include "core/shell/shell_commands.h"
#include "core/shell/window_events.h"

namespace pelmaris::app {

namespace asio = boost::asio;
using shell::AppState;
using shell::DesktopShell;
using shell::Dispatcher;
using shell::push_state_mirror;
using shell::run_state_push_loop;

CoreApp::CoreApp(host::Host& host, CoreAppOptions options)
    : host_(host),
      options_(std::move(options)),
      runtime_(std::make_unique<base::Runtime>(options_.worker_threads)),
      gateway_(std::make_shared<gateway::GatewayState>()) {
    dispatcher_ = std::make_unique<Dispatcher>(host_, runtime_->executor());
    desktop_ = std::make_unique<DesktopShell>(state_, sink_, host_, runtime_->executor());
    register_commands();
}

CoreApp::~CoreApp() {
    shutdown();
}

void CoreApp::shutdown() {
    if (runtime_) runtime_->stop();
}

void CoreApp::register_commands() {
    shell::register_shell_commands(*dispatcher_, state_, sink_);
    shell::register_desktop_commands(*dispatcher_, state_, *desktop_);
}

base::Result<void, std::string> CoreApp::setup() {
    if (options_.data_directory) {
        data_directory_ = *options_.data_directory;
    } else {
        auto resolved = platform::data_directory();
        if (!resolved)
            return base::err(fmt::format("veri dizini bulunamadi: {}", resolved.error()));
        data_directory_ = std::move(resolved).value();
    }
    if (auto created = platform::create_private_directories(data_directory_); !created) {
        return base::err(fmt::format("veri dizini acilamadi: {}", created.error()));
    }
    // An older build may have left the directory open to others; it holds the session keys.
    std::error_code narrowed;
    std::filesystem::permissions(data_directory_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, narrowed);
    if (narrowed) return base::err(fmt::format("veri dizini acilamadi: {}", narrowed.message()));

    platform::SecretKey key{};
    if (options_.token_key) {
        key = *options_.token_key;
    } else {
        auto obtained = platform::obtain_token_key(data_directory_);
        if (!obtained) return base::err(std::move(obtained).error());
        key = *obtained;
    }
    if (!store_) {
        auto opened =
            server::store::Store::open(data_directory_ / server::store::kDatabaseFileName, key);
        if (!opened) return base::err(std::move(opened).error());
        store_ = std::make_unique<server::store::Store>(std::move(opened).value());
    }

    // The background tasks live as long as the runtime; none is awaited or restarted.
    asio::co_spawn(
        runtime_->executor(),
        [this]() -> asio::awaitable<void> {
            auto counts = co_await server::store::read_store_counts(*store_);
            if (!counts) co_return;
            auto applied = state_.write([&](AppState& s) {
                s.persisted_messages = counts->persisted_messages;
                s.has_saved_session = counts->has_saved_session;
                // Nothing saved: no automatic login will run, so the login screen shows at once.
                if (!counts->has_saved_session) s.auto_login.clear();
            });
            if (applied) (void)push_state_mirror(sink_, state_);
        },
        asio::detached);
    asio::co_spawn(runtime_->executor(), run_state_push_loop(sink_, state_), asio::detached);
    return {};
}

bool CoreApp::dispatch_command(host::Call call) {
    return dispatcher_->dispatch_command(std::move(call));
}

}  // namespace pelmaris::app
