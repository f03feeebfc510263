#pragma once
// The core as one object, whatever hosts it: the runtime, the managed states, the dispatcher with
// every command registered, and the setup steps that need no window (data directory, store,
// background tasks). The Qt desktop program and the loopback web host each own one.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/notifier.h"
#include "core/base/result.h"
#include "core/gateway/connection.h"
#include "core/host/bridge.h"
#include "core/platform/secret_store.h"
#include "core/shell/app_state.h"
#include "core/shell/state_channel.h"

namespace pelmaris::base {
class Runtime;
}
namespace pelmaris::server::store {
class Store;
}
namespace pelmaris::shell {
class Dispatcher;
class DesktopShell;
}  // namespace pelmaris::shell
namespace pelmaris::commands {
class ReadAckSender;
}

namespace pelmaris::app {

class MessageCacheWork;

struct CoreAppOptions {
    // Where core.sqlite3 and the image cache live; default: the user's data directory.
    std::optional<std::filesystem::path> data_directory;
    // The key that seals saved tokens; default: the desktop secret store, else a key file.
    std::optional<platform::SecretKey> token_key;
    // The desktop secret store asked before the key file when no token_key is given; default:
    // the session's own. Tests give one that is away or never answers.
    std::shared_ptr<platform::SecretStore> desktop_key_store;
    // Runtime worker threads; 0 = the runtime's default.
    std::size_t worker_threads = 0;
    // The pause between the history loader's checks of the active channel.
    std::chrono::milliseconds history_poll_pause{150};
    // Whether setup starts the history loader; tests of other areas leave it off so that its
    // requests and snapshots do not mix with theirs.
    bool load_history = true;
    // The pause between the periodic snapshot pushes.
    std::chrono::milliseconds state_push_interval{std::chrono::seconds(5)};
};

// Why setup stopped: the text to stop with and, when no store can be written in the data
// directory (read-only, full) or its store cannot be used now (locked), that folder and the
// reason, for the user to see.
struct SetupFailure {
    std::string text;
    std::filesystem::path unwritable_folder;
    std::string reason;
};

class CoreApp {
  public:
    CoreApp(host::Host& host, CoreAppOptions options = {});
    ~CoreApp();
    CoreApp(const CoreApp&) = delete;
    CoreApp& operator=(const CoreApp&) = delete;

    // The window-independent steps of the setup hook, in order: data directory, store, the
    // background tasks. Call once, on the main thread. A damaged store file is set aside for a
    // fresh one (the snapshot then says so); only a data directory that takes no store, or a
    // sound store that cannot be used now (locked by another program), stops setup.
    base::Result<void, SetupFailure> setup();

    // One call from the interface. False when the name is no command: the host then rejects the
    // call with unknown_command_text.
    bool dispatch_command(host::Call call);

    // Stops the runtime; pending tasks are dropped. Called by the destructor too.
    void shutdown();

    host::Host& host() { return host_; }
    base::Runtime& runtime() { return *runtime_; }
    shell::SharedAppState& state() { return state_; }
    shell::StateSink& sink() { return sink_; }
    // The gateway connection, session lock and start-up flags shared by every command and task.
    gateway::GatewayState& gateway() { return *gateway_; }
    const gateway::SharedGatewayState& shared_gateway() const { return gateway_; }
    shell::Dispatcher& dispatcher() { return *dispatcher_; }
    // Window, tray and notification logic; the host attaches its desktop to it.
    shell::DesktopShell& desktop() { return *desktop_; }
    // The store once setup() opened it.
    const server::store::Store* store() const { return store_.get(); }
    const std::filesystem::path& data_directory() const { return data_directory_; }

  private:
    void register_commands();

    host::Host& host_;
    CoreAppOptions options_;
    std::unique_ptr<base::Runtime> runtime_;
    shell::SharedAppState state_;
    shell::StateSink sink_;
    gateway::SharedGatewayState gateway_;
    std::unique_ptr<shell::Dispatcher> dispatcher_;
    std::unique_ptr<shell::DesktopShell> desktop_;
    std::unique_ptr<server::store::Store> store_;
    std::unique_ptr<MessageCacheWork> cache_work_;
    // Sends the read acknowledgements, one round at a time.
    std::shared_ptr<commands::ReadAckSender> read_acks_;
    // Wakes the history loader when the user picks a channel or a server.
    std::shared_ptr<base::Notifier> history_wake_ = std::make_shared<base::Notifier>();
    std::filesystem::path data_directory_;
};

}  // namespace pelmaris::app
