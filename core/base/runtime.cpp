#include "core/base/runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>

#include "core/base/blocking.h"
#include "core/base/log.h"

namespace pelmaris::base {

Runtime::Runtime(std::size_t worker_threads)
    : work_(std::make_unique<
            boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          context_.get_executor())) {
    if (worker_threads == 0) worker_threads = kDefaultWorkers;
    workers_.reserve(worker_threads);
    for (std::size_t i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] {
            // Named apart from the web engine's and the window's threads, for profilers and the
            // benchmarks' CPU per thread.
            pthread_setname_np(pthread_self(), "core-runtime");
            for (;;) {
                try {
                    context_.run();
                    return;
                } catch (const std::exception& e) {
                    // A task that throws must not take the runtime down with it.
                    log_linef("[core] gorev hatasi: {}", e.what());
                }
            }
        });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
    // A blocking job still running posts its result here when done; the context must outlive that.
    if (!wait_for_blocking_jobs(std::chrono::seconds(10)))
        log_line("[core] engelleyen isler beklenirken sure doldu");
}

}  // namespace pelmaris::base
