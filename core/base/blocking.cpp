#include "core/base/blocking.h"

namespace pelmaris::base {

boost::asio::thread_pool& blocking_pool() {
    static boost::asio::thread_pool pool(4);
    return pool;
}

}  // namespace pelmaris::base
