/*
 * Exercises how the interface receives Core state: handlers and publishers share a sink slot
 * holding the current page's channel, and tests read what that channel got. Command tests build a
 * call through the fixture, run the handler, then take the reply from the pending call, in that
 * order, because the reply exists once the handler has resolved it. One-shot cases use channels
 * from the in-memory host. Timed cases run the push loop on a runtime with a channel that can be
 * waited on, so they block on events rather than sleep for guessed intervals.
 */
#include "core/shell/state_channel.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <condition_variable>
#include <mutex>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/host/memory_host.h"
#include "core/shell/dispatcher.h"
#include "proto/packets.pb.h"

namespace pelmaris::shell {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Each test gets a fresh state, sink and host, so poisoning a lock or leaving a channel in the
// slot cannot leak into the next one.
class StateChannelTest : public ::testing::Test {
  protected:
    SharedAppState state;
    StateSink sink;
    host::MemoryHost memory;

    // Builds what a handler receives. The order matters: make_call needs the body before it is
    // moved into the command, and the resolver exists only once pending is filled. Arguments are
    // then read from the moved-in body. The command name must be a known one, since its spec is
    // dereferenced. The caller keeps pending to read the reply.
    CommandCall call(std::string_view command, host::CallBody body, host::PendingCall& pending) {
        pending = host::make_call(std::string(command), body);
        CommandCall out{find_command(command), {}, std::move(body), {}, pending.call.resolver};
        auto args = read_arguments(*out.spec, out.body, memory);
        EXPECT_TRUE(args.ok());
        if (args.ok()) out.args = std::move(args).value();
        return out;
    }

    // A reply of another kind fails the test but yields empty bytes, so the caller carries on.
    // Empty bytes are also the success answer, which is why the expectation inside is what tells
    // the two apart.
    Bytes raw_answer(host::PendingCall& pending) {
        auto answer = pending.answer.get();
        const auto* raw = std::get_if<host::RawReply>(&answer);
        EXPECT_NE(raw, nullptr);
        return raw ? raw->bytes : Bytes{};
    }

    Bytes handle(host::CallBody body) {
        host::PendingCall pending;
        auto command = call("handle_core_packet", std::move(body), pending);
        handle_core_packet(command, state, sink);
        return raw_answer(pending);
    }

    // Unwraps two layers: the envelope, which must be of type 9, then the ErrorPacket in its
    // payload. It uses EXPECT because the ASSERT macros return void and cannot be used in a
    // function that returns a value.
    static pelmaris::ErrorPacket error_of(const Bytes& bytes) {
        auto packet = decode_core_packet(bytes);
        EXPECT_TRUE(packet.ok());
        EXPECT_EQ(packet->type, 9);
        pelmaris::ErrorPacket error;
        EXPECT_TRUE(error.ParseFromString(packet->payload));
        return error;
    }
};

TEST_F(StateChannelTest, PublishBeforeSubscribeDropsThePacket) {
    // With no channel in the slot, publishing counts as success, so Core can run before a page has
    // subscribed.
    EXPECT_TRUE(publish_packet(sink, "x", 0).ok());
    EXPECT_TRUE(push_state_mirror(sink, state).ok());
    auto channel = memory.open_channel(1);
    host::PendingCall pending;
    // The id in the JSON is that of the channel opened just above, which is how the subscription
    // finds it.
    auto command = call("subscribe_state",
                        host::NamedArguments{json::parse(R"({"channel":1})").as_object()}, pending);
    subscribe_state(command, state, sink);
    EXPECT_EQ(raw_answer(pending), "");
    // Only the first snapshot arrives: nothing published before was kept.
    const auto packets = channel->packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(decode_core_packet(packets[0])->type, 8);
}

// Subscribing sends one snapshot at once. The first channel therefore stays at 1, while the second
// gets its own first snapshot plus the later push, which makes 2.
TEST_F(StateChannelTest, SecondSubscriptionReplacesTheFirst) {
    auto first = memory.open_channel(1);
    auto second = memory.open_channel(2);
    for (int id : {1, 2}) {
        host::PendingCall pending;
        auto command =
            call("subscribe_state", host::NamedArguments{json::object{{"channel", id}}}, pending);
        subscribe_state(command, state, sink);
    }
    ASSERT_TRUE(push_state_mirror(sink, state).ok());
    EXPECT_EQ(first->packets().size(), 1u);
    EXPECT_EQ(second->packets().size(), 2u);
}

TEST_F(StateChannelTest, ClosedChannelFailsThePublish) {
    auto channel = memory.open_channel(1);
    // Writing the slot directly skips subscribe_state and its first snapshot, so the publish below
    // is the first send this channel sees.
    ASSERT_TRUE(sink.write([&](StateSinkSlot& slot) { slot.ui_channel = channel; }).ok());
    channel->close();
    const auto result = publish_packet(sink, "x", 8);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, CoreErrorKind::PUBLISH_FAILED);
    // The error carries the type of the packet that failed, here the 8 passed to publish_packet.
    EXPECT_EQ(result.error().source_type, 8u);
}

TEST_F(StateChannelTest, PoisonedLocksAreReportedNotCrashed) {
    // The sink stays healthy here, so the failures below come from the state lock alone. The push
    // returns an error value, while the command answers with an error packet of code 3.
    state.poison();
    const auto pushed = push_state_mirror(sink, state);
    ASSERT_FALSE(pushed.ok());
    EXPECT_EQ(pushed.error().kind, CoreErrorKind::STATE_POISONED);
    memory.open_channel(1);
    host::PendingCall pending;
    auto command =
        call("subscribe_state", host::NamedArguments{json::object{{"channel", 1}}}, pending);
    subscribe_state(command, state, sink);
    const auto error = error_of(raw_answer(pending));
    EXPECT_EQ(error.code(), 3);
    EXPECT_EQ(error.message(), "uygulama durumu okunamadi (kilit zehirlendi)");

    // A separate sink checks the other lock: publish_packet takes no state, so this failure can
    // only come from the sink.
    StateSink poisoned_sink;
    poisoned_sink.poison();
    EXPECT_EQ(publish_packet(poisoned_sink, "x", 4).error().kind, CoreErrorKind::STATE_POISONED);
}

TEST_F(StateChannelTest, PushLoopStopsOnItsFirstFailure) {
    state.poison();
    // Returns by itself: a loop that kept going would hang this test.
    base::block_on(run_state_push_loop(sink, state, 1ms));
    SUCCEED();
}

// A page's channel that tells a waiting test about every push, including the ones it refused
// after the page went away.
class WatchedChannel final : public host::Channel {
  public:
    explicit WatchedChannel(std::uint64_t id) : id_(id) {}
    // Counts the attempt before looking at open_, so refused pushes are counted too. A closed
    // channel drops the bytes but still wakes the waiters, otherwise wait_for_refused would not
    // notice them until its timeout.
    bool send(Bytes bytes) override {
        std::lock_guard lock(mutex_);
        ++attempts_;
        if (open_) packets_.push_back(std::move(bytes));
        changed_.notify_all();
        return open_;
    }
    std::uint64_t id() const override { return id_; }
    // Counts the pushes from now on that find the channel closed.
    void close() {
        // Closing and resetting the count under one lock leaves no gap: a push is either delivered
        // before and wiped from the count, or refused after and counted.
        std::lock_guard lock(mutex_);
        open_ = false;
        attempts_ = 0;
    }
    std::size_t packets() const {
        std::lock_guard lock(mutex_);
        return packets_.size();
    }
    // Waits (bounded) until this many packets arrived, or this many pushes came after close().
    bool wait_for_packets(std::size_t count) { return wait([&] { return packets_.size() >= count; }); }
    // Meaningful only after close(). Until then attempts_ also counts the pushes that were
    // delivered.
    bool wait_for_refused(std::size_t count) { return wait([&] { return attempts_ >= count; }); }

  private:
    template <class Done>
    bool wait(Done done) {
        // The condition is tested with the mutex held, so it reads the fields directly; calling
        // packets() from it would lock the same mutex twice. A condition that already holds
        // returns at once, and after 20 seconds the result is whatever the condition says then.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, done);
    }

    const std::uint64_t id_;
    // Mutable so that the const packets() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> packets_;
    std::size_t attempts_ = 0;
    bool open_ = true;
};

// The loop uses the inherited sink and state while the test body runs. TearDown stops the runtime
// first, and as a member of the derived class it is also destroyed before them.
class PushLoopTest : public StateChannelTest {
  protected:
    base::Runtime runtime{2};

    // Detached, so nobody waits for the loop or sees its end; tests judge it by what reaches the
    // channel.
    void start_loop() {
        boost::asio::co_spawn(runtime.executor(), run_state_push_loop(sink, state, 5ms),
                              boost::asio::detached);
    }
    // Puts the channel straight into the slot without a first snapshot, so the packets a test
    // counts come from the loop. The slot shares ownership with the test, which can go on watching
    // a channel after it was replaced.
    void subscribe(std::shared_ptr<WatchedChannel> channel) {
        ASSERT_TRUE(sink.write([&](StateSinkSlot& slot) { slot.ui_channel = channel; }).ok());
    }
    void TearDown() override { runtime.stop(); }
};

TEST_F(PushLoopTest, SubscribedChannelReceivesPeriodicSnapshots) {
    auto channel = std::make_shared<WatchedChannel>(1);
    subscribe(channel);
    start_loop();
    ASSERT_TRUE(channel->wait_for_packets(3)) << channel->packets() << " packets";
}

TEST_F(PushLoopTest, LoopOutlivesAReloadThatClosedTheChannel) {
    auto old_page = std::make_shared<WatchedChannel>(1);
    subscribe(old_page);
    start_loop();
    ASSERT_TRUE(old_page->wait_for_packets(1));
    // The reload: the old page's channel is gone, and ticks pass before the new page subscribes.
    old_page->close();
    // Two refusals are needed: the first could be the loop's last act, the second proves that it
    // ticked again. A refused send is thus survivable, unlike the poisoned state that ends the
    // loop.
    ASSERT_TRUE(old_page->wait_for_refused(2));
    auto new_page = std::make_shared<WatchedChannel>(2);
    subscribe(new_page);
    EXPECT_TRUE(new_page->wait_for_packets(2)) << new_page->packets() << " packets";
}

TEST_F(StateChannelTest, PingIsAnsweredWithAStampedPing) {
    // The request carries timestamp 0, so a timestamp above 0 in the reply cannot be an echo.
    const auto reply = decode_core_packet(handle(host::RawBody{encode_core_packet(1, "", 0)}));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply->type, 1);
    EXPECT_TRUE(reply->payload.empty());
    EXPECT_GT(reply->timestamp, 0u);
}

// An empty message means the text is not compared, for cases where only the code and source type
// are pinned.
struct ErrorCase {
    std::string name;
    host::CallBody body;
    int code;
    std::string message;
    std::uint32_t source_type;
};

TEST_F(StateChannelTest, BadPacketsGetTheirErrorPackets) {
    // The source type is the packet's own once the envelope could be read, and 0 when it could
    // not. The bad payload announces 5 bytes for field 1 but holds 2. Its literal is split because
    // a hex escape would otherwise swallow the letters "ab" as further digits. The truncated
    // envelope is a lone field tag with no value after it.
    const ErrorCase cases[] = {
        {"json body", host::NamedArguments{}, 1,
         "zarf cozulemedi: ham bayt bekleniyordu, JSON govde geldi", 0},
        {"type 2", host::RawBody{encode_core_packet(2, "", 5)}, 2,
         "Core bu paket tipini karsilamiyor: 2", 2},
        {"bad message payload",
         host::RawBody{encode_core_packet(4,
                                          "\x0a\x05"
                                          "ab",
                                          5)},
         1, "", 4},
        {"truncated envelope", host::RawBody{std::string("\x08", 1)}, 1, "", 0},
    };
    for (const auto& c : cases) {
        const auto error = error_of(handle(c.body));
        EXPECT_EQ(error.code(), c.code) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
        EXPECT_EQ(error.sourcetype(), c.source_type) << c.name;
    }
    // Repeats the bad payload to check the part of its text that is fixed, since the table leaves
    // that message uncompared.
    EXPECT_NE(error_of(handle(host::RawBody{encode_core_packet(4,
                                                               "\x0a\x05"
                                                               "ab",
                                                               5)}))
                  .message()
                  .find("mesaj cozulemedi: "),
              std::string::npos);
}

TEST_F(StateChannelTest, KeptMessageIsCachedAndPushedBack) {
    auto channel = memory.open_channel(1);
    ASSERT_TRUE(sink.write([&](StateSinkSlot& slot) { slot.ui_channel = channel; }).ok());
    const Message message{"m1", "new-channel", "u1", "merhaba", 1234, 3};
    // An empty answer is the success reply; a failure would come back as a type 9 packet.
    EXPECT_EQ(handle(host::RawBody{encode_core_packet(4, encode_message(message), 1)}), "");
    // The lambda returns a copy, so the checks below run outside the read. The lookup throws if
    // the handler did not create an entry for this channel.
    const auto cached =
        state.read([](const AppState& s) { return s.message_cache.at("new-channel"); });
    ASSERT_EQ(cached.value().size(), 1u);
    EXPECT_EQ(cached.value()[0], message);
    const auto packets = channel->packets();
    ASSERT_EQ(packets.size(), 1u);  // the stored message only, no snapshot
    const auto pushed = decode_core_packet(packets[0]);
    // The message goes in as type 4 and comes back as type 5, with its fields unchanged.
    EXPECT_EQ(pushed->type, 5);
    EXPECT_EQ(decode_message(pushed->payload).value(), message);
}

}  // namespace
}  // namespace pelmaris::shell
