#pragma once
// The asynchronous runtime: an io_context driven by a pool of worker threads.
// Blocking work (SQLite, files) never runs here; see blocking.h.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace pelmaris::base {

class Runtime {
public:
    // The workers of a runtime made with worker_threads 0. Its tasks wait on sockets and timers
    // and hand files and the database to the blocking pool, so one worker keeps up; with more,
    // every handler posted from one task to the next wakes another idle worker, which costs more
    // than the handler (a message event's core work took twice the CPU with eight).
    static constexpr std::size_t kDefaultWorkers = 1;

    explicit Runtime(std::size_t worker_threads = 0);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& context() { return context_; }
    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Stops the workers and joins them; pending tasks are dropped. Idempotent.
    void stop();

private:
    boost::asio::io_context context_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::vector<std::thread> workers_;
};

}  // namespace pelmaris::base
