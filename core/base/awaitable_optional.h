#pragma once
// Asio's co_spawn and awaitable operators need a default-constructible result, which
// Result<T, E> is not; block_on and with_timeout carry such results in an optional instead.

#include <boost/asio/awaitable.hpp>
#include <optional>

namespace pelmaris::base::detail {

template <class T>
boost::asio::awaitable<std::optional<T>> as_optional(boost::asio::awaitable<T> operation) {
    co_return co_await std::move(operation);
}

}  // namespace pelmaris::base::detail
