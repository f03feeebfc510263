#pragma once
// A value that says when it last changed. Every way to change it (edit(), assignment, being moved
// from) gives it a new stamp, unique in the process, so two equal stamps mean the very same value
// unchanged in between: what was derived from it then may be used again without looking at it.
// Reading needs no stamp and goes through the const accessors, which mirror the container's own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace pelmaris::base {

// A new stamp; never 0, never the same twice in one process.
inline std::uint64_t next_change_stamp() noexcept {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

namespace detail {

// The const accessors of a container held by a wrapper whose get() returns it: reading needs no
// stamp and mirrors the container's own.
template <class Wrapper>
class ReadsAsContainer {
  public:
    auto begin() const { return value().begin(); }
    auto end() const { return value().end(); }
    std::size_t size() const { return value().size(); }
    bool empty() const { return value().empty(); }
    template <class Key>
    auto find(const Key& key) const {
        return value().find(key);
    }
    template <class Key>
    bool contains(const Key& key) const {
        return value().contains(key);
    }
    template <class Key>
    std::size_t count(const Key& key) const {
        return value().count(key);
    }
    template <class Key>
    decltype(auto) at(const Key& key) const {
        return value().at(key);
    }

  private:
    const auto& value() const { return static_cast<const Wrapper&>(*this).get(); }
};

}  // namespace detail

template <class T>
class Tracked : public detail::ReadsAsContainer<Tracked<T>> {
    using Reads = detail::ReadsAsContainer<Tracked<T>>;

  public:
    Tracked() = default;
    Tracked(T value) : value_(std::move(value)) {}  // NOLINT: a tracked value reads as the value
    Tracked(const Tracked& other) : Reads(), value_(other.value_) {}
    Tracked(Tracked&& other) noexcept : Reads(), value_(std::move(other.value_)) {
        other.stamp_ = next_change_stamp();
    }
    Tracked& operator=(const Tracked& other) {
        value_ = other.value_;
        stamp_ = next_change_stamp();
        return *this;
    }
    Tracked& operator=(Tracked&& other) noexcept {
        value_ = std::move(other.value_);
        stamp_ = next_change_stamp();
        other.stamp_ = next_change_stamp();
        return *this;
    }
    Tracked& operator=(T value) {
        value_ = std::move(value);
        stamp_ = next_change_stamp();
        return *this;
    }

    // The value to change: stamped as changed whether or not the caller changes it.
    T& edit() noexcept {
        stamp_ = next_change_stamp();
        return value_;
    }
    std::uint64_t stamp() const noexcept { return stamp_; }

    const T& get() const noexcept { return value_; }
    operator const T&() const& noexcept { return value_; }  // NOLINT: reads as the value
    // Moving the value out is a change too.
    operator T() && {  // NOLINT: moves as the value
        stamp_ = next_change_stamp();
        return std::move(value_);
    }
    const T* operator->() const noexcept { return &value_; }

    decltype(auto) front() const { return value_.front(); }
    decltype(auto) back() const { return value_.back(); }
    template <class Key>
    decltype(auto) operator[](const Key& key) const {
        return value_[key];
    }

    friend bool operator==(const Tracked& left, const Tracked& right) {
        return left.value_ == right.value_;
    }
    friend bool operator==(const Tracked& left, const T& right) { return left.value_ == right; }

  private:
    T value_{};
    std::uint64_t stamp_ = next_change_stamp();
};

}  // namespace pelmaris::base
