#pragma once
// A coroutine's completion handler kept in a queue of ours (a Notifier's waiters, an AsyncMutex's
// queue) instead of in the io_context. It still belongs to the execution context it resumes on:
// when that context shuts down, every handler still parked is destroyed with the context's other
// pending work. Otherwise a coroutine parked on an object it keeps alive itself (a task waiting
// on the closed signal of the connection it holds) would never be freed.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pelmaris::base {

class ParkedHandler;

// The handlers parked on one execution context, dropped when it shuts down.
class ParkedHandlers : public boost::asio::execution_context::service {
  public:
    static boost::asio::execution_context::id id;
    explicit ParkedHandlers(boost::asio::execution_context& context);

    // False once the context has shut down: the caller keeps the handler alone.
    bool add(const std::shared_ptr<ParkedHandler>& handler);
    void remove(const ParkedHandler* handler);

  private:
    void shutdown() override;

    std::mutex mutex_;
    bool shut_down_ = false;
    std::unordered_map<const ParkedHandler*, std::weak_ptr<ParkedHandler>> parked_;
};

class ParkedHandler {
  public:
    ParkedHandler() = default;
    ParkedHandler(const ParkedHandler&) = delete;
    ParkedHandler& operator=(const ParkedHandler&) = delete;
    ~ParkedHandler();

    // Parks a completion handler of signature void(error_code) until resume() or the shutdown
    // of its executor's context.
    template <class Handler>
    static std::shared_ptr<ParkedHandler> park(Handler handler) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto& context = boost::asio::query(
            executor, boost::asio::execution::context_as_t<boost::asio::execution_context&>());
        // std::function needs a copyable target; the handler itself is move-only.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto parked = std::make_shared<ParkedHandler>();
        parked->post_ = [executor, shared](boost::system::error_code ec) {
            boost::asio::post(executor, [shared, ec] { (*shared)(ec); });
        };
        auto& registry = boost::asio::use_service<ParkedHandlers>(context);
        if (registry.add(parked)) parked->registry_ = &registry;
        return parked;
    }

    // Posts the handler to its executor with `ec`. False when it was resumed or dropped before.
    bool resume(boost::system::error_code ec = {});
    // Destroys the handler without running it.
    void drop();

  private:
    std::function<void(boost::system::error_code)> take();

    std::mutex mutex_;
    std::function<void(boost::system::error_code)> post_;
    ParkedHandlers* registry_ = nullptr;
};

}  // namespace pelmaris::base
