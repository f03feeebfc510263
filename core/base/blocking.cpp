#include "core/base/blocking.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace pelmaris::base {

namespace {
std::mutex jobs_mutex;
std::condition_variable jobs_done;
std::size_t jobs_in_flight = 0;
}  // namespace

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(4);
    return pool;
}

void name_blocking_thread() {
    // Told apart from the runtime's workers and the web engine's threads in profiles and in the
    // benchmarks' CPU per thread.
    thread_local bool named = false;
    if (named) return;
    named = true;
    pthread_setname_np(pthread_self(), "core-blocking");
}

void blocking_job_started() {
    std::lock_guard lock(jobs_mutex);
    ++jobs_in_flight;
}

void blocking_job_handed_back() {
    std::lock_guard lock(jobs_mutex);
    if (--jobs_in_flight == 0) jobs_done.notify_all();
}

bool wait_for_blocking_jobs(std::chrono::milliseconds limit) {
    std::unique_lock lock(jobs_mutex);
    return jobs_done.wait_for(lock, limit, [] { return jobs_in_flight == 0; });
}

}  // namespace pelmaris::base
