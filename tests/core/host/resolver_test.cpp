/*
 * Exercises the in-memory host by playing both sides of a call: the resolver end supplies an
 * answer and the paired `answer` end reads what arrived. The main rule under test is that a call
 * gets exactly one answer, whether it is answered twice, dropped or raced. Channels and the main
 * queue are then checked for order.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/host/memory_host.h"

namespace pelmaris::host {
namespace {

TEST(Resolver, OnlyTheFirstAnswerCounts) {
    auto pending = make_call("x", NamedArguments{});
    EXPECT_TRUE(pending.call.resolver->resolve_json(boost::json::value(true)));
    EXPECT_FALSE(pending.call.resolver->reject("late"));
    EXPECT_FALSE(pending.call.resolver->resolve_bytes("late"));
    const auto answer = pending.answer.get();
    ASSERT_TRUE(std::holds_alternative<JsonReply>(answer));
    EXPECT_EQ(std::get<JsonReply>(answer).value, boost::json::value(true));
}

TEST(Resolver, DroppedCallIsRejectedNotLeftHanging) {
    auto pending = make_call("x", NamedArguments{});
    // Without an answer sent on destruction, the `get()` below would block forever.
    pending.call.resolver.reset();
    const auto answer = pending.answer.get();
    ASSERT_TRUE(std::holds_alternative<Rejection>(answer));
    EXPECT_EQ(std::get<Rejection>(answer).text, "komut yanitlanamadi");
}

TEST(Resolver, RacingAnswersDeliverExactlyOne) {
    std::atomic<int> delivered = 0;
    auto resolver = std::make_shared<Resolver>([&](Answer) { ++delivered; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back(
            [resolver, i] { resolver->resolve_bytes(std::string(1, char('a' + i))); });
    }
    for (auto& thread : threads) thread.join();
    // The joined threads have released their copies, so this destroys the resolver. A count of 1
    // therefore also shows that destruction adds no rejection after an answer.
    resolver.reset();
    EXPECT_EQ(delivered.load(), 1);
}

TEST(MemoryHost, ChannelsKeepOrderAndRefuseAfterClose) {
    MemoryHost host;
    EXPECT_EQ(host.channel(3), nullptr);
    auto channel = host.open_channel(3);
    ASSERT_EQ(host.channel(3), channel);
    EXPECT_TRUE(channel->send("1"));
    EXPECT_TRUE(channel->send("2"));
    channel->close();
    EXPECT_FALSE(channel->send("3"));
    EXPECT_EQ(channel->packets(), (std::vector<Bytes>{"1", "2"}));
}

TEST(MemoryHost, MainQueueRunsInOrderIncludingWorkPostedWhileRunning) {
    MemoryHost host;
    std::vector<int> order;
    host.post_to_main([&] {
        order.push_back(1);
        host.post_to_main([&] { order.push_back(3); });
    });
    host.post_to_main([&] { order.push_back(2); });
    // Two tasks are queued up front and the first adds one more behind the second, giving 3.
    EXPECT_EQ(host.run_main(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace pelmaris::host
