/*
 * Fills buffers of several sizes and alignments with a known pattern, prepares them for writing
 * and counts the bytes that changed.
 */
#include "core/base/fresh_pages.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

namespace pelmaris::base {
namespace {

// Preparing pages must never change what the buffer holds, whatever its size or alignment.
TEST(FreshPages, PreparingKeepsEveryByte) {
    const std::size_t sizes[] = {0, 100, kPrefaultBytes - 1, kPrefaultBytes, 600 * 1024 + 17};
    for (const std::size_t size : sizes) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4095}}) {
            // The extra byte keeps the allocation non-empty at size 0, offset 0.
            auto block = std::make_unique<char[]>(size + offset + 1);
            char* data = block.get() + offset;
            // 31 is odd, so the pattern runs through all 256 byte values before repeating. It
            // starts at 7, so zeroing the first byte would show.
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + 7);
            prefault_for_writing(data, size);
            std::size_t changed = 0;
            for (std::size_t i = 0; i < size; ++i) {
                if (data[i] != static_cast<char>(i * 31 + 7)) ++changed;
            }
            EXPECT_EQ(changed, 0u) << "size " << size << ", offset " << offset;
        }
    }
}

}  // namespace
}  // namespace pelmaris::base
