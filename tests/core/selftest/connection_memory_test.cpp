#include "core/selftest/connection_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace pelmaris::selftest {
namespace {

// A size of its own, so regions kept by other tests of this program do not fit it.
constexpr ConnectionMemory::Layout kLayout{4, 2048, 16 * 1024, 7 * 1024 * 1024 + 12345};

std::shared_ptr<ConnectionMemory> take() {
    auto memory = ConnectionMemory::take(kLayout);
    EXPECT_TRUE(memory.ok()) << (memory.ok() ? "" : memory.error());
    return memory.ok() ? std::move(memory).value() : nullptr;
}

TEST(ConnectionMemory, ItsPartsHaveTheirSizesAndDoNotOverlap) {
    auto memory = take();
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->receiver().slots(), kLayout.slots);
    ASSERT_EQ(memory->batch().size(), kLayout.batch_bytes);
    ASSERT_EQ(memory->stream().size(), kLayout.stream_bytes);
    // Every byte of each part is writable on its own.
    std::fill(memory->batch().begin(), memory->batch().end(), std::uint8_t{1});
    std::fill(memory->stream().begin(), memory->stream().end(), std::uint8_t{2});
    EXPECT_EQ(memory->batch().back(), 1);
    EXPECT_EQ(memory->stream().front(), 2);
}

// The regions of finished connections serve the next ones, but no more than two are kept. A
// fresh region reads as zeros; a kept one still holds what its last connection wrote.
TEST(ConnectionMemory, AtMostTwoFinishedRegionsAreKeptForLaterConnections) {
    constexpr std::uint8_t kMark = 0x7E;
    {
        std::vector<std::shared_ptr<ConnectionMemory>> first{take(), take(), take()};
        for (const auto& memory : first) {
            ASSERT_TRUE(memory);
            memory->stream().front() = kMark;
        }
    }
    std::vector<std::shared_ptr<ConnectionMemory>> second{take(), take(), take()};
    int reused = 0;
    for (const auto& memory : second) {
        ASSERT_TRUE(memory);
        reused += memory->stream().front() == kMark ? 1 : 0;
    }
    EXPECT_EQ(reused, 2);
}

}  // namespace
}  // namespace pelmaris::selftest
