#pragma once
// The loopback web host: one CoreApp behind an HTTP and WebSocket server on 127.0.0.1, so that
// browsers and test tools drive the real core. Everything lives under a random path token;
// requests from another origin are refused. Commands that run "on the main thread" run on one
// dedicated thread, in order.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/host/bridge.h"
#include "core/platform/secret_store.h"

namespace pelmaris::webhost {

// The default interface folder, fixed at build time.
std::filesystem::path default_assets_directory();

struct WebHostOptions {
    std::optional<std::filesystem::path> data_directory;
    std::uint16_t port = 0;  // 0: any free port
    // The server base URL the interface uses; empty keeps the interface's configured one.
    std::string server_url;
    std::filesystem::path assets_directory = default_assets_directory();
    // The key that seals saved tokens; default as in the desktop program.
    std::optional<platform::SecretKey> token_key;
    std::size_t worker_threads = 0;
};

class WebHost final : public host::Host {
  public:
    explicit WebHost(WebHostOptions options);
    ~WebHost() override;
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    // Runs the core's setup on the main thread, then listens. The error is the text to stop with.
    base::Result<void, std::string> start();
    // "http://127.0.0.1:<port>/<token>/".
    std::string url() const;
    // Ends serving and the core. Idempotent; any thread.
    void stop();
    // Blocks until stop(), SIGTERM/SIGINT/SIGHUP (when watched) or the tray's exit; gives the exit
    // code (0 unless the core asked for another).
    int wait();
    // As wait(), giving up after `limit` (no value then).
    std::optional<int> wait_for(std::chrono::milliseconds limit);
    // Makes SIGTERM, SIGINT and SIGHUP stop the host; a second signal, or a stop that hangs,
    // ends the process by the signal.
    void stop_on_signals();

    std::shared_ptr<host::Channel> channel(std::uint64_t id) override;
    void emit(std::string_view event, const boost::json::value& payload) override;
    void post_to_main(std::function<void()> work) override;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace pelmaris::webhost
