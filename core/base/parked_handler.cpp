#include "core/base/parked_handler.h"

#include <utility>
#include <vector>

namespace pelmaris::base {

boost::asio::execution_context::id ParkedHandlers::id;

ParkedHandlers::ParkedHandlers(boost::asio::execution_context& context)
    : boost::asio::execution_context::service(context) {}

bool ParkedHandlers::add(const std::shared_ptr<ParkedHandler>& handler) {
    std::lock_guard guard(mutex_);
    if (shut_down_) return false;
    parked_.emplace(handler.get(), handler);
    return true;
}

void ParkedHandlers::remove(const ParkedHandler* handler) {
    std::lock_guard guard(mutex_);
    parked_.erase(handler);
}

void ParkedHandlers::shutdown() {
    std::unordered_map<const ParkedHandler*, std::weak_ptr<ParkedHandler>> parked;
    {
        std::lock_guard guard(mutex_);
        shut_down_ = true;
        parked.swap(parked_);
    }
    // Dropping one handler destroys its coroutine, which may release or resume others: each is
    // held while it is dropped, and a handler already gone is skipped.
    for (auto& [key, weak] : parked) {
        if (auto handler = weak.lock()) handler->drop();
    }
}

ParkedHandler::~ParkedHandler() {
    if (registry_) registry_->remove(this);
}

std::function<void(boost::system::error_code)> ParkedHandler::take() {
    std::function<void(boost::system::error_code)> taken;
    ParkedHandlers* registry = nullptr;
    {
        std::lock_guard guard(mutex_);
        taken = std::exchange(post_, nullptr);
        registry = std::exchange(registry_, nullptr);
    }
    if (registry) registry->remove(this);
    return taken;
}

bool ParkedHandler::resume(boost::system::error_code ec) {
    auto post = take();
    if (!post) return false;
    post(ec);
    return true;
}

void ParkedHandler::drop() {
    // Destroyed here, outside the lock: the coroutine's destructors may come back to us.
    auto dropped = take();
}

}  // namespace pelmaris::base
