#pragma once
// A host kept in memory, for tests: records channel packets and events, and runs the
// main-thread queue when asked.

#include <deque>
#include <future>
#include <mutex>
#include <vector>

#include "core/host/bridge.h"

namespace pelmaris::host {

class MemoryChannel final : public Channel {
  public:
    explicit MemoryChannel(std::uint64_t id) : id_(id) {}
    bool send(Bytes bytes) override;
    std::uint64_t id() const override { return id_; }
    std::vector<Bytes> packets() const;
    void close();

  private:
    const std::uint64_t id_;
    mutable std::mutex mutex_;
    std::vector<Bytes> packets_;
    bool open_ = true;
};

struct RecordedEvent {
    std::string name;
    boost::json::value payload;
};

class MemoryHost final : public Host {
  public:
    std::shared_ptr<MemoryChannel> open_channel(std::uint64_t id);
    std::shared_ptr<Channel> channel(std::uint64_t id) override;
    void emit(std::string_view event, const boost::json::value& payload) override;
    void post_to_main(std::function<void()> work) override;

    // Runs queued main-thread work until the queue is empty; returns how many ran.
    std::size_t run_main();
    std::vector<RecordedEvent> events() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<MemoryChannel>> channels_;
    std::vector<RecordedEvent> events_;
    std::deque<std::function<void()>> main_queue_;
};

// A call whose answer can be awaited from a test.
struct PendingCall {
    Call call;
    std::future<Answer> answer;
};
PendingCall make_call(std::string command, CallBody body, Headers headers = {});

}  // namespace pelmaris::host
