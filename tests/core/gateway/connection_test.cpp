// The live connection: sending frames through the writer's lock (one whole frame at a time, in
// arrival order), the error texts of a failed send, a missing connection and a poisoned lock,
// and closing (tasks aborted first, the socket closed under the writer's lock).
#include "core/gateway/connection.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "core/base/block_on.h"
#include "core/base/runtime.h"
#include "core/base/timeout.h"
#include "tests/core/gateway/fake_frame_writer.h"

namespace pelmaris::gateway {
namespace {

namespace asio = boost::asio;
namespace json = base::json;
using namespace std::chrono_literals;
using testing::FakeConnection;

std::string local_text(const server::RestError& error) {
    const auto* local = std::get_if<server::Yerel>(&error);
    return local ? local->text : "<not Yerel: " + server::rest_error_debug(error) + ">";
}

json::value subscribe_data(const char* id) {
    json::object data;
    data["server_id"] = id;
    return data;
}

TEST(SendGatewayFrame, WritesOneTextFrameWithDataFirst) {
    FakeConnection fake;
    auto sent = base::block_on(
        send_gateway_frame(fake.conn.frame_writer, "subscribe", subscribe_data("42")));
    ASSERT_TRUE(sent.ok()) << server::rest_error_debug(sent.error());
    EXPECT_EQ(fake.log->snapshot_written(),
              std::vector<std::string>{R"({"d":{"server_id":"42"},"op":"subscribe"})"});
}

TEST(SendGatewayFrame, FailedWriteNamesTheCauseAndReleasesTheLock) {
    FakeConnection fake;
    fake.log->fail_with = "broken pipe";
    auto sent = base::block_on(send_gateway_frame(fake.conn.frame_writer, "ping", std::nullopt));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(local_text(sent.error()), "cerceve gonderilemedi: broken pipe");
    EXPECT_FALSE(fake.conn.frame_writer->mutex.is_locked());
}

// Many tasks on several threads send at once: every frame is written whole (its begin and end
// side by side) and none is lost.
TEST(SendGatewayFrame, ConcurrentSendsNeverInterleave) {
    FakeConnection fake;
    constexpr int kSenders = 64;
    std::vector<std::future<void>> done;
    {
        base::Runtime runtime(4);
        for (int i = 0; i < kSenders; ++i) {
            done.push_back(asio::co_spawn(
                runtime.executor(),
                [writer = fake.conn.frame_writer, i]() -> asio::awaitable<void> {
                    auto sent = co_await send_gateway_frame(writer, "n" + std::to_string(i),
                                                            json::value(i));
                    if (!sent.ok()) throw std::runtime_error("send failed");
                },
                asio::use_future));
        }
        for (auto& future : done) {
            ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
            future.get();
        }
    }
    const auto events = fake.log->snapshot_events();
    ASSERT_EQ(events.size(), 2u * kSenders);
    for (std::size_t i = 0; i < events.size(); i += 2) {
        ASSERT_EQ(events[i].rfind("begin ", 0), 0u) << events[i];
        EXPECT_EQ(events[i + 1], "end " + events[i].substr(6)) << "at " << i;
    }
    EXPECT_EQ(fake.log->snapshot_written().size(), std::size_t(kSenders));
}

// While the writer is busy, senders queue and are served in the order they arrived.
TEST(SendGatewayFrame, WaitingSendersAreServedInArrivalOrder) {
    FakeConnection fake;
    asio::io_context context;
    auto held = fake.conn.frame_writer->mutex.try_lock();
    ASSERT_TRUE(held.owns());
    for (const char* op : {"a", "b", "c", "d"}) {
        asio::co_spawn(context, send_gateway_frame(fake.conn.frame_writer, op, json::value(1)),
                       asio::detached);
        context.poll();  // each sender reaches the lock before the next one starts
    }
    EXPECT_TRUE(fake.log->snapshot_events().empty());
    held.release();
    context.run();
    EXPECT_EQ(fake.log->snapshot_written(),
              (std::vector<std::string>{R"({"d":1,"op":"a"})", R"({"d":1,"op":"b"})",
                                        R"({"d":1,"op":"c"})", R"({"d":1,"op":"d"})"}));
}

TEST(LiveConnection, ErrorTextsWithoutConnectionAndWithPoisonedLock) {
    GatewayState gw;
    auto missing = base::block_on(send_live_frame(gw, "message_create_send", json::value(1)));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(local_text(missing.error()), "gateway baglantisi yok");

    FakeConnection fake;
    ASSERT_TRUE(store_live_conn(gw, fake.conn).ok());
    gw.live_conn.poison();
    auto poisoned = base::block_on(send_live_frame(gw, "message_create_send", json::value(1)));
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(local_text(poisoned.error()), "gateway kilidi zehirlendi");
    EXPECT_TRUE(fake.log->snapshot_events().empty());

    // Taking the old connection out reads a poisoned lock as none; storing a new one fails.
    EXPECT_FALSE(take_live_conn(gw).has_value());
    auto stored = store_live_conn(gw, FakeConnection().conn);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(local_text(stored.error()), "gateway kilidi zehirlendi");
}

TEST(LiveConnection, SendsOnTheStoredConnectionAndTakingLeavesNone) {
    GatewayState gw;
    FakeConnection fake;
    ASSERT_TRUE(store_live_conn(gw, fake.conn).ok());
    auto sent = base::block_on(send_live_frame(gw, "subscribe", subscribe_data("7")));
    ASSERT_TRUE(sent.ok()) << server::rest_error_debug(sent.error());
    EXPECT_EQ(fake.log->snapshot_written().size(), 1u);

    auto taken = take_live_conn(gw);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->frame_writer, fake.conn.frame_writer);
    auto after = live_frame_writer(gw);
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(local_text(after.error()), "gateway baglantisi yok");
}

// A task that waits for ever until aborted, and reports how it ended.
asio::awaitable<void> wait_forever(std::shared_ptr<std::promise<std::string>> ended) {
    try {
        co_await base::sleep_for(24h);
        ended->set_value("woke");
    } catch (const boost::system::system_error& error) {
        ended->set_value(error.code() == asio::error::operation_aborted ? "aborted" : error.what());
        throw;
    }
}

TEST(CloseGateway, AbortsBothTasksThenClosesTheSocket) {
    base::Runtime runtime(2);
    FakeConnection fake;
    auto heartbeat_end = std::make_shared<std::promise<std::string>>();
    auto reader_end = std::make_shared<std::promise<std::string>>();
    auto heartbeat_ended = heartbeat_end->get_future();
    auto reader_ended = reader_end->get_future();
    fake.conn.task_handles->set(
        TaskHandle::spawn(runtime.executor(), wait_forever(heartbeat_end), "heartbeat"),
        TaskHandle::spawn(runtime.executor(), wait_forever(reader_end), "reader"));

    base::block_on(runtime.executor(), close_gateway(fake.conn));

    ASSERT_EQ(heartbeat_ended.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(reader_ended.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(heartbeat_ended.get(), "aborted");
    EXPECT_EQ(reader_ended.get(), "aborted");
    EXPECT_EQ(fake.log->snapshot_events(), std::vector<std::string>{"close"});
}

// The close waits its turn behind a frame being sent, so it never cuts a frame in half.
TEST(CloseGateway, WaitsForTheWriterLock) {
    FakeConnection fake;
    asio::io_context context;
    auto held = fake.conn.frame_writer->mutex.try_lock();
    asio::co_spawn(context, close_gateway(fake.conn), asio::detached);
    context.poll();
    EXPECT_TRUE(fake.log->snapshot_events().empty());
    held.release();
    context.run();
    EXPECT_EQ(fake.log->snapshot_events(), std::vector<std::string>{"close"});
}

// A coroutine function, not a capturing lambda: the lambda would die before its coroutine ran.
asio::awaitable<void> fulfil(std::promise<void>& ran) {
    ran.set_value();
    co_return;
}

TEST(TaskHandle, AbortAfterTheTaskEndedIsHarmless) {
    base::Runtime runtime(2);
    std::promise<void> ran;
    auto handle = TaskHandle::spawn(runtime.executor(), fulfil(ran), "kisa");
    ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    handle.abort();
    handle.abort();
    EXPECT_TRUE(handle.abort_requested());
    TaskHandle().abort();  // an empty handle does nothing
}

}  // namespace
}  // namespace pelmaris::gateway
