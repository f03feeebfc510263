#include "core/selftest/large_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace pelmaris::selftest {
namespace {

// Every byte asked for is there and writable, whatever the size; prefaulting changes none.
TEST(LargeBuffer, HoldsEveryByteAskedForAndPrefaultingKeepsThem) {
    for (const std::size_t capacity :
         {std::size_t{2}, std::size_t{4097}, std::size_t{2 * 1024 * 1024 + 1},
          std::size_t{17 * 1024 * 1024}}) {
        auto buffer = LargeBuffer::map(capacity);
        ASSERT_TRUE(buffer.ok()) << buffer.error();
        ASSERT_GE(buffer->capacity(), capacity);
        std::uint8_t* const data = buffer->data();
        data[0] = 0x11;
        data[capacity - 1] = 0x22;
        buffer->prefault(capacity);
        EXPECT_EQ(data[0], 0x11) << capacity;
        EXPECT_EQ(data[capacity - 1], 0x22) << capacity;
        std::memset(data, 0x5A, buffer->capacity());
        EXPECT_EQ(data[buffer->capacity() - 1], 0x5A) << capacity;
    }
}

TEST(LargeBuffer, AMoveHandsTheMemoryOverOnce) {
    auto made = LargeBuffer::map(4096);
    ASSERT_TRUE(made.ok()) << made.error();
    LargeBuffer first = std::move(made).value();
    first.data()[10] = 7;
    LargeBuffer second = std::move(first);
    EXPECT_EQ(first.data(), nullptr);
    EXPECT_EQ(first.capacity(), 0u);
    ASSERT_NE(second.data(), nullptr);
    EXPECT_EQ(second.data()[10], 7);
    first = std::move(second);
    EXPECT_EQ(first.data()[10], 7);
}

}  // namespace
}  // namespace pelmaris::selftest
