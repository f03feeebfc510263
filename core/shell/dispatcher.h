#pragma once
// dispatch_command: every call from the interface enters here. Main-thread commands run to their
// end inside the call; every other command becomes a detached task on the runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/bridge.h"
#include "core/shell/arguments.h"
#include "core/shell/command_table.h"

namespace pelmaris::shell {

// One call after its arguments were read.
struct CommandCall {
    const CommandSpec* spec = nullptr;
    Arguments args;
    host::CallBody body;  // as sent; raw-body commands check its kind themselves
    host::Headers headers;
    std::shared_ptr<host::Resolver> resolver;
};

using MainHandler = std::function<void(CommandCall&)>;
using TaskHandler = std::function<boost::asio::awaitable<void>(CommandCall)>;

class Dispatcher {
  public:
    Dispatcher(host::Host& host, boost::asio::any_io_executor runtime);

    // Registers a command's body; the name must be a row of the table with the same RunOn.
    void on_main(std::string_view name, MainHandler handler);
    void on_task(std::string_view name, TaskHandler handler);

    // False when the name is no command; the host then rejects the call itself.
    bool dispatch_command(host::Call call);

    // Rows with no body registered yet; they answer that they are not built.
    std::vector<std::string_view> unbuilt_commands() const;

  private:
    void run_main(CommandCall call);
    void run_task(CommandCall call);

    host::Host& host_;
    boost::asio::any_io_executor runtime_;
    std::map<std::string_view, MainHandler> main_handlers_;
    std::map<std::string_view, TaskHandler> task_handlers_;
};

// The host's own rejection of an unknown command.
std::string unknown_command_text(std::string_view name);

// Answers a call with a local failure in the form of its row: an error packet (code 1,
// "{label} cozulemedi: {detail}", the row's packet type as source) for envelope and raw-byte
// commands, a rejection "{label}: {detail}" for value commands.
void answer_local_failure(const CommandSpec& spec, host::Resolver& resolver, std::string_view label,
                          std::string_view detail);

}  // namespace pelmaris::shell
