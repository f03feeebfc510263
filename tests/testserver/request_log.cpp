/*
 * Keeps requests in one list under a mutex and lets threads sleep until enough of them match.
 * append adds an entry and wakes the waiters, which count the whole list again each time. Readers
 * get copies, which stay valid while more requests arrive.
 */
#include "tests/testserver/request_log.h"

namespace pelmaris::testserver {

std::vector<LoggedRequest> RequestLog::all() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<LoggedRequest> RequestLog::matching(std::string_view method,
                                                std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<LoggedRequest> found;
    for (const auto& entry : entries_) {
        if ((method.empty() || entry.method() == method) && entry.path() == path) {
            found.push_back(entry);
        }
    }
    return found;
}

std::size_t RequestLog::count(std::string_view method, std::string_view path) const {
    // matching takes the lock itself, so it must not be held here.
    return matching(method, path).size();
}

std::size_t RequestLog::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Indexes are not reset: after requests 0 to 4 and a clear, the next one is 5. Waits count only
// what is still in the list.
void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t RequestLog::count_locked(const Predicate& predicate) const {
    if (!predicate) return entries_.size();
    std::size_t n = 0;
    for (const auto& entry : entries_) {
        if (predicate(entry)) ++n;
    }
    return n;
}

bool RequestLog::wait_for(std::size_t count, std::chrono::milliseconds limit,
                          const Predicate& predicate) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must not call back into this log.
    return changed_.wait_for(lock, limit, [&] { return count_locked(predicate) >= count; });
}

bool RequestLog::wait_for(std::string_view method, std::string_view path, std::size_t count,
                          std::chrono::milliseconds limit) const {
    const std::string wanted_method(method);
    const std::string wanted_path(path);
    return wait_for(count, limit, [&](const LoggedRequest& entry) {
        return (wanted_method.empty() || entry.method() == wanted_method) &&
               entry.path() == wanted_path;
    });
}

std::uint64_t RequestLog::append(HttpRequest request, std::optional<std::uint64_t> fault) {
    std::uint64_t index;
    {
        std::lock_guard lock(mutex_);
        index = next_index_++;
        entries_.push_back(LoggedRequest{index, std::move(request), fault});
    }
    // Notifying after the lock is released lets a woken thread take it at once.
    changed_.notify_all();
    return index;
}

}  // namespace pelmaris::testserver
