#pragma once
// Waiting from ordinary code for a coroutine to finish: for main(), tools and tests.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <type_traits>

#include "core/base/awaitable_optional.h"

namespace pelmaris::base {

// Runs the coroutine on the executor (whose threads must be running) and waits for its result.
template <class T>
T block_on(boost::asio::any_io_executor executor, boost::asio::awaitable<T> operation) {
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(executor, std::move(operation), boost::asio::use_future).get();
    } else {
        auto future = boost::asio::co_spawn(executor, detail::as_optional(std::move(operation)),
                                            boost::asio::use_future);
        return std::move(*future.get());
    }
}

// Runs the coroutine on a private io_context on this thread until it finishes.
template <class T>
T block_on(boost::asio::awaitable<T> operation) {
    boost::asio::io_context context;
    if constexpr (std::is_void_v<T>) {
        auto future = boost::asio::co_spawn(context, std::move(operation), boost::asio::use_future);
        context.run();
        future.get();
    } else {
        auto future = boost::asio::co_spawn(context, detail::as_optional(std::move(operation)),
                                            boost::asio::use_future);
        context.run();
        return std::move(*future.get());
    }
}

}  // namespace pelmaris::base
