#pragma once
// Every HTTP request the test server received, in arrival order, for tests to read.
// A request is logged as soon as it has been read, before any fault or route acts on it,
// so a test can wait for a request the server is holding or will never answer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/testserver/http_message.h"

namespace pelmaris::testserver {

struct LoggedRequest {
    std::uint64_t index = 0;  // 0, 1, 2, ... in arrival order across all connections
    HttpRequest request;
    std::optional<std::uint64_t> fault;  // the id of the scripted fault that answered it, if any

    const std::string& method() const { return request.method; }
    const std::string& path() const { return request.path; }
    const std::string& body() const { return request.body; }
    std::optional<std::string> header(std::string_view name) const { return request.header(name); }
    bool has_authorization() const { return request.header("Authorization").has_value(); }
    std::optional<std::string> bearer_token() const { return request.bearer_token(); }
};

class RequestLog {
  public:
    using Predicate = std::function<bool(const LoggedRequest&)>;

    // A copy of every logged request.
    std::vector<LoggedRequest> all() const;
    // Requests with this method (empty = any) and raw path (without the query).
    std::vector<LoggedRequest> matching(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    std::size_t size() const;
    void clear();

    // Waits until at least `count` logged requests satisfy the predicate (all requests when
    // none is given). False when the time ran out first.
    bool wait_for(std::size_t count, std::chrono::milliseconds limit,
                  const Predicate& predicate = {}) const;
    bool wait_for(std::string_view method, std::string_view path, std::size_t count,
                  std::chrono::milliseconds limit) const;

    // Used by the server: appends a request and returns its index.
    std::uint64_t append(HttpRequest request, std::optional<std::uint64_t> fault);

  private:
    std::size_t count_locked(const Predicate& predicate) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<LoggedRequest> entries_;
    std::uint64_t next_index_ = 0;
};

}  // namespace pelmaris::testserver
