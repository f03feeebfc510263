/*
 * Carries either a success value or an error back to the caller without throwing. A failure is
 * built with err(), whose Err wrapper picks the error constructor, so the two outcomes stay
 * distinct even when T and E are the same type. The main template keeps both in one variant, with
 * index 0 for the value; the void form needs only an optional error. Callers test ok() before
 * reading either side.
 */
#pragma once
// A value or an error, for failures that are expected and travel as values.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace pelmaris::base {

template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
    // Decaying lets the error be stored by value: err("x") makes an Err<const char*>, which a
    // Result whose E is std::string then accepts.
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires std::is_constructible_v<E, U&&>
    Result(Err<U>&& failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    template <class U>
        requires std::is_constructible_v<E, const U&>
    Result(const Err<U>& failure) : state_(std::in_place_index<1>, failure.error) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    // The cast only reuses the check in checked_value(), which writes nothing, so it holds for
    // const objects too.
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(checked_value()); }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    template <class U>
    T value_or(U&& fallback) const& {
        // Copies the stored value and leaves the Result intact; the fallback is converted to T
        // only on failure.
        return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    T& checked_value() {
        // With NDEBUG the assert vanishes and std::get throws std::bad_variant_access instead.
        assert(ok());
        return std::get<0>(state_);
    }
    E& checked_error() {
        assert(!ok());
        return std::get<1>(state_);
    }

    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // A default-made Result means success.
    Result() = default;
    template <class U>
        requires std::is_constructible_v<E, U&&>
    Result(Err<U>&& failure) : error_(std::move(failure.error)) {}
    template <class U>
        requires std::is_constructible_v<E, const U&>
    Result(const Err<U>& failure) : error_(failure.error) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    E& error() & {
        assert(!ok());
        return *error_;
    }
    const E& error() const& {
        assert(!ok());
        return *error_;
    }
    E&& error() && {
        assert(!ok());
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

}  // namespace pelmaris::base
