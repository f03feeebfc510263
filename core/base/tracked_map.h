#pragma once
// A map or set that says which of its keys changed. Like Tracked, every way to change it gives it
// a new stamp, unique in the process; besides, each change of one key (edit(), insert(), erase())
// notes the key with its stamp in a short log, so that whoever derived something from the map at
// one of its stamps can ask which keys changed since and derive anew only what those keys feed.
// A whole assignment, clear() or a log that overflowed answers "any key may have changed".
// Reading goes through the const accessors, which mirror the container's own.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/base/tracked.h"

namespace pelmaris::base {

template <class Map, std::size_t kLogged = 64>
class TrackedMap : public detail::ReadsAsContainer<TrackedMap<Map, kLogged>> {
    static_assert(kLogged > 0);
    using Reads = detail::ReadsAsContainer<TrackedMap<Map, kLogged>>;

  public:
    using key_type = typename Map::key_type;
    using value_type = typename Map::value_type;
    using const_iterator = typename Map::const_iterator;
    using iterator = const_iterator;  // no change bypasses the log

    TrackedMap() = default;
    TrackedMap(Map value) : value_(std::move(value)) {}  // NOLINT: a tracked map reads as the map
    // A copy has a history of its own: stamps of the original mean nothing to it.
    TrackedMap(const TrackedMap& other) : Reads(), value_(other.value_) {}
    TrackedMap(TrackedMap&& other) noexcept : Reads(), value_(std::move(other.value_)) {
        other.restart();
    }
    TrackedMap& operator=(const TrackedMap& other) {
        if (this != &other) value_ = other.value_;
        restart();
        return *this;
    }
    TrackedMap& operator=(TrackedMap&& other) noexcept {
        value_ = std::move(other.value_);
        restart();
        if (this != &other) other.restart();
        return *this;
    }
    TrackedMap& operator=(Map value) {
        value_ = std::move(value);
        restart();
        return *this;
    }

    // --- Changes of one key ------------------------------------------------------------------

    // The key's value to change, default-made when absent: noted as changed whether or not the
    // caller changes it.
    template <class Key>
    auto& edit(const Key& key) {
        auto found = value_.find(key);
        if (found == value_.end()) found = value_.try_emplace(key_type(key)).first;
        note(key);
        return found->second;
    }
    // The key's value to change when present (noted as changed), else nullptr (nothing noted).
    template <class Key>
    auto* edit_if_present(const Key& key) {
        const auto found = value_.find(key);
        if (found == value_.end()) return static_cast<decltype(&found->second)>(nullptr);
        note(key);
        return &found->second;
    }
    // Whether the key was absent; a set's insert.
    template <class Key>
    bool insert(const Key& key) {
        const bool inserted = value_.insert(key_type(key)).second;
        if (inserted) note(key);
        return inserted;
    }
    // How many entries went (0 or 1).
    template <class Key>
    std::size_t erase(const Key& key) {
        const auto found = value_.find(key);
        if (found == value_.end()) return 0;
        note(key);
        value_.erase(found);
        return 1;
    }
    // Any key may have changed.
    void clear() {
        value_.clear();
        restart();
    }

    // --- What changed ------------------------------------------------------------------------

    std::uint64_t stamp() const noexcept { return stamp_; }

    // Calls visit(key) for each key changed after this map's stamp `since` (latest first, a key
    // as often as it changed) and returns true; returns false, visiting none, when it cannot
    // tell: `since` is no stamp this map gave since its history began (another map's, 0, or one
    // from before an assignment), or the log no longer reaches back to it.
    template <class Visit>
    bool each_change_since(std::uint64_t since, Visit&& visit) const {
        if (since != floor_) {
            // The logged stamps rise from the oldest entry on.
            std::size_t lo = 0;
            std::size_t hi = count_;
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (entry(mid).stamp < since) {
                    lo = mid + 1;
                } else {
                    hi = mid;
                }
            }
            if (lo == count_ || entry(lo).stamp != since) return false;
        }
        for (std::size_t i = count_; i-- > 0;) {
            const Entry& logged = entry(i);
            if (logged.stamp <= since) break;
            visit(static_cast<const key_type&>(logged.key));
        }
        return true;
    }

    // --- Reading -----------------------------------------------------------------------------

    const Map& get() const noexcept { return value_; }
    operator const Map&() const& noexcept { return value_; }  // NOLINT: reads as the map

    friend bool operator==(const TrackedMap& left, const TrackedMap& right) {
        return left.value_ == right.value_;
    }
    friend bool operator==(const TrackedMap& left, const Map& right) {
        return left.value_ == right;
    }

  private:
    struct Entry {
        std::uint64_t stamp = 0;
        key_type key{};
    };

    // The i-th entry from the oldest one kept.
    const Entry& entry(std::size_t i) const { return log_[(first_ + i) % kLogged]; }

    template <class Key>
    void note(const Key& key) {
        stamp_ = next_change_stamp();
        if (count_ == kLogged) {
            // The oldest entry goes: only who derived at its stamp or later can still be told.
            floor_ = log_[first_].stamp;
            first_ = (first_ + 1) % kLogged;
            --count_;
        }
        Entry& slot = log_[(first_ + count_) % kLogged];
        slot.stamp = stamp_;
        slot.key = key;  // keeps the slot's storage when it fits
        ++count_;
    }

    // A new history: any key may have changed.
    void restart() {
        stamp_ = next_change_stamp();
        floor_ = stamp_;
        first_ = 0;
        count_ = 0;
    }

    Map value_{};
    std::uint64_t stamp_ = next_change_stamp();
    // The stamp the log reaches back to: changes after it are all logged.
    std::uint64_t floor_ = stamp_;
    std::array<Entry, kLogged> log_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace pelmaris::base
