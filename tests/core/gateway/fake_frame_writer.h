#pragma once
// A FrameWriter for tests: records what it is given, can fail on demand, and lets other tasks run
// in the middle of every write, so a missing writer lock shows up as interleaved records.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/gateway/connection.h"

namespace pelmaris::gateway::testing {

class FakeFrameWriter : public FrameWriter {
  public:
    struct Log {
        std::mutex mutex;
        // "begin <text>" and "end <text>" per write, "close" per close.
        std::vector<std::string> events;
        std::vector<std::string> written;
        std::optional<std::string> fail_with;

        std::vector<std::string> snapshot_events() {
            std::lock_guard guard(mutex);
            return events;
        }
        std::vector<std::string> snapshot_written() {
            std::lock_guard guard(mutex);
            return written;
        }
    };

    explicit FakeFrameWriter(std::shared_ptr<Log> log) : log_(std::move(log)) {}

    boost::asio::awaitable<base::Result<void, std::string>> write_text(std::string text) override {
        std::optional<std::string> failure;
        {
            std::lock_guard guard(log_->mutex);
            log_->events.push_back("begin " + text);
            failure = log_->fail_with;
        }
        // A real socket write suspends; so does this one, twice.
        for (int i = 0; i < 2; ++i) {
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
        }
        std::lock_guard guard(log_->mutex);
        log_->events.push_back("end " + text);
        if (failure) co_return base::err(*failure);
        log_->written.push_back(std::move(text));
        co_return base::Result<void, std::string>();
    }

    boost::asio::awaitable<void> close() override {
        std::lock_guard guard(log_->mutex);
        log_->events.push_back("close");
        co_return;
    }

  private:
    std::shared_ptr<Log> log_;
};

// A connection around a fake writer and its log.
struct FakeConnection {
    std::shared_ptr<FakeFrameWriter::Log> log = std::make_shared<FakeFrameWriter::Log>();
    GatewayConn conn = make_gateway_conn(std::make_unique<FakeFrameWriter>(log));
};

}  // namespace pelmaris::gateway::testing
