#include "core/selftest/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pelmaris::selftest {

namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t value, std::size_t step) {
    return (value + step - 1) / step * step;
}

}  // namespace

base::Result<LargeBuffer, std::string> LargeBuffer::map(std::size_t capacity) {
    const std::size_t size = round_up(capacity == 0 ? 1 : capacity, kHugePage);
    // One huge page more than needed, so the buffer can start on a huge-page boundary.
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return base::err(std::string(std::strerror(errno)));
    auto* const first = static_cast<std::uint8_t*>(raw);
    auto* const start =
        first + (kHugePage - reinterpret_cast<std::uintptr_t>(first) % kHugePage) % kHugePage;
    if (start > first) ::munmap(first, static_cast<std::size_t>(start - first));
    auto* const end = start + size;
    if (first + size + kHugePage > end) {
        ::munmap(end, static_cast<std::size_t>(first + size + kHugePage - end));
    }
    // A hint only: without huge pages the buffer works the same, just with more faults.
    (void)::madvise(start, size, MADV_HUGEPAGE);
    return LargeBuffer(start, size);
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

LargeBuffer::~LargeBuffer() {
    if (data_) ::munmap(data_, capacity_);
}

void LargeBuffer::prefault(std::size_t bytes) {
    bytes = round_up(std::min(bytes, capacity_), kPage);
    if (bytes == 0 || ::madvise(data_, bytes, MADV_POPULATE_WRITE) == 0) return;
    // Kernels before 5.14 lack MADV_POPULATE_WRITE: touch every page instead. The memory is
    // fresh, so writing a zero changes nothing.
    for (std::size_t offset = 0; offset < bytes; offset += kPage) {
        *static_cast<volatile std::uint8_t*>(data_ + offset) = 0;
    }
}

}  // namespace pelmaris::selftest
