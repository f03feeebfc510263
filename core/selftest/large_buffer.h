#pragma once
// Anonymous memory for the transport's large buffers. It asks the kernel for transparent huge
// pages, so filling megabytes costs a few page faults instead of one per 4 KiB page (on a
// virtual machine a fault can cost tens of microseconds), and it can fault in its start ahead
// of use. Where huge pages are off it is plain memory.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base/result.h"

namespace pelmaris::selftest {

class LargeBuffer {
  public:
    // At least `capacity` bytes, uninitialised as far as the caller is concerned.
    static base::Result<LargeBuffer, std::string> map(std::size_t capacity);

    LargeBuffer(LargeBuffer&& other) noexcept;
    LargeBuffer& operator=(LargeBuffer&& other) noexcept;
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer();

    std::uint8_t* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }

    // Faults in the first `bytes` now, so their first use later takes no page fault.
    void prefault(std::size_t bytes);

  private:
    LargeBuffer(std::uint8_t* data, std::size_t capacity) : data_(data), capacity_(capacity) {}
    std::uint8_t* data_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace pelmaris::selftest
