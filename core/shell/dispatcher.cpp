/*
 * Takes each named call from its table row to the handler registered for it, and turns failures on
 * the way into an answer through the call's resolver. A row with no handler is still accepted, but
 * answered as not built. Both run paths read the arguments first, so bad arguments are reported
 * even when no handler exists. A main-thread handler runs inside the dispatch call, while a task
 * can outlive it and so owns its handler and call.
 */
#include "core/shell/dispatcher.h"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <stdexcept>

#include "core/base/log.h"
#include "core/shell/core_packet.h"

namespace pelmaris::shell {

namespace {
constexpr std::string_view not_built = "bu surumde henuz yok";
}  // namespace

Dispatcher::Dispatcher(host::Host& host, boost::asio::any_io_executor runtime)
    : host_(host), runtime_(std::move(runtime)) {}

void Dispatcher::on_main(std::string_view name, MainHandler handler) {
    const auto* spec = find_command(name);
    if (!spec || spec->run != RunOn::MainThread) {
        throw std::logic_error(fmt::format("{} is no main-thread command", name));
    }
    // The key is the row's own name, not the caller's view, so the map does not depend on how long
    // the caller's string lives. Registering a name again replaces its handler.
    main_handlers_[spec->name] = std::move(handler);
}

void Dispatcher::on_task(std::string_view name, TaskHandler handler) {
    const auto* spec = find_command(name);
    if (!spec || spec->run != RunOn::Task) {
        throw std::logic_error(fmt::format("{} is no task command", name));
    }
    task_handlers_[spec->name] = std::move(handler);
}

std::vector<std::string_view> Dispatcher::unbuilt_commands() const {
    std::vector<std::string_view> names;
    for (const auto& spec : command_table()) {
        if (!main_handlers_.contains(spec.name) && !task_handlers_.contains(spec.name)) {
            names.push_back(spec.name);
        }
    }
    return names;
}

bool Dispatcher::dispatch_command(host::Call call) {
    const auto* spec = find_command(call.command);
    if (!spec) return false;
    CommandCall command{
        spec, {}, std::move(call.body), std::move(call.headers), std::move(call.resolver)};
    if (spec->run == RunOn::MainThread) {
        run_main(std::move(command));
    } else {
        run_task(std::move(command));
    }
    return true;
}

void Dispatcher::run_main(CommandCall call) {
    auto arguments = read_arguments(*call.spec, call.body, host_);
    if (!arguments) {
        // A reader error is a plain rejection whatever the row's reply kind, unlike failures sent
        // through answer_local_failure.
        call.resolver->reject(std::move(arguments).error());
        return;
    }
    call.args = std::move(arguments).value();
    const auto handler = main_handlers_.find(call.spec->name);
    if (handler == main_handlers_.end()) {
        answer_local_failure(*call.spec, *call.resolver, call.spec->name, not_built);
        return;
    }
    try {
        handler->second(call);
    } catch (const std::exception& e) {
        base::log_linef("[core] {} komutu hata verdi: {}", call.spec->name, e.what());
        answer_local_failure(*call.spec, *call.resolver, call.spec->name, e.what());
    }
}

void Dispatcher::run_task(CommandCall call) {
    const auto handler = task_handlers_.find(call.spec->name);
    // An empty handler stands for a command with none registered; the task reports that once its
    // arguments are read.
    TaskHandler body = handler == task_handlers_.end() ? TaskHandler{} : handler->second;
    // Each task on a strand of its own: commands race requests against timers (awaitable
    // operators), which is unsafe on the multi-threaded runtime without one.
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime_),
        [this, body = std::move(body),
         call = std::move(call)]() mutable -> boost::asio::awaitable<void> {
            // The argument reader runs inside the task, before the command's body.
            auto arguments = read_arguments(*call.spec, call.body, host_);
            if (!arguments) {
                call.resolver->reject(std::move(arguments).error());
                co_return;
            }
            call.args = std::move(arguments).value();
            // The row and the resolver are taken out before the call is moved into the body,
            // because both are needed afterwards to report a failure.
            const CommandSpec& spec = *call.spec;
            auto resolver = call.resolver;
            if (!body) {
                answer_local_failure(spec, *resolver, spec.name, not_built);
                co_return;
            }
            std::string failure;
            try {
                co_await body(std::move(call));
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // A body that returned normally but never answered counts as a failure too, so the
            // call does not stay open.
            if (!failure.empty() || !resolver->answered()) {
                if (failure.empty()) failure = "yanit verilmedi";
                base::log_linef("[core] {} komutu hata verdi: {}", spec.name, failure);
                answer_local_failure(spec, *resolver, spec.name, failure);
            }
        },
        boost::asio::detached);
}

void answer_local_failure(const CommandSpec& spec, host::Resolver& resolver, std::string_view label,
                          std::string_view detail) {
    if (spec.reply == ReplyKind::Value) {
        resolver.reject(fmt::format("{}: {}", label, detail));
        return;
    }
    // A negative packet type becomes 0 before the unsigned cast; -1 would otherwise turn into
    // 4294967295.
    const auto source = static_cast<std::uint32_t>(std::max(spec.packet_type, 0));
    resolver.resolve_bytes(encode_error_packet(
        CoreError::decode_failed(std::string(label), std::string(detail), source)));
}

std::string unknown_command_text(std::string_view name) {
    return fmt::format("bilinmeyen komut: {}", name);
}

}  // namespace pelmaris::shell
